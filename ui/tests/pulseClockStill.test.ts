import { afterEach, describe, expect, it, vi } from 'vitest';
import { PULSE_SAMPLE_MS, startPulseClock } from '../app/pulsePhase';

describe('the dots clock under less motion', () => {
  afterEach(() => {
    vi.useRealTimers();
    delete document.documentElement.dataset.painting;
    delete document.documentElement.dataset.motion;
    document.body.innerHTML = '';
  });

  it('painted in software with less motion, sets every dot to full once and keeps no timer; motion back, it ticks again', async () => {
    vi.useFakeTimers();
    const root = document.documentElement;
    root.dataset.painting = 'software';
    root.dataset.motion = 'reduce';
    document.body.innerHTML = `<span id="a" class="animate-pulse"></span>
      <div class="animations-held"><span id="held" class="animate-pulse" style="opacity: 0.5"></span></div>`;
    const opacity = (id: string) => document.getElementById(id)!.style.opacity;
    let t = 8 * PULSE_SAMPLE_MS;
    const stop = startPulseClock(document, () => t);
    try {
      expect([opacity('a'), opacity('held')]).toEqual(['1', '1']);
      expect(vi.getTimerCount()).toBe(0);

      delete root.dataset.motion;
      await Promise.resolve(); // the attribute's observer
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(PULSE_SAMPLE_MS);
      expect(opacity('a')).toBe('0.5');

      root.dataset.motion = 'reduce';
      await Promise.resolve();
      t = 0;
      expect([opacity('a'), vi.getTimerCount()]).toEqual(['1', 0]);
    } finally {
      stop();
    }
  });
});

import { fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../common/bridge';
import { HIDDEN_CLASS, usePauseWhileHidden } from '../app/hooks/usePauseWhileHidden';
import { LauncherApp } from '../app/LauncherApp';
import { alignPulses, PULSE_SAMPLE_MS, startPulseClock } from '../app/pulsePhase';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>(), {
    AuthModal: () => null,
  }),
);

afterEach(() => vi.unstubAllGlobals());

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('animations that nobody sees are held', () => {
  it('while the page is hidden, and no longer once it shows or the screen goes', () => {
    const root = document.documentElement;
    const { unmount } = renderHook(() => usePauseWhileHidden());
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(true);
    expect(root).toHaveClass(HIDDEN_CLASS);
    setHidden(false);
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(true);
    unmount();
    expect(root).not.toHaveClass(HIDDEN_CLASS);
    setHidden(false);
  });

  it('beneath a dialog: the title bar and main area hold, the dialog itself does not', () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    render(<LauncherApp bridge={createBridge(undefined)} />);
    const held = () => document.querySelector('.animations-held');
    expect(held()).toBeNull();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(held()).toContainElement(screen.getByTitle('Скопировать IP сервера'));
    expect(held()).not.toContainElement(screen.getByTestId('console-body'));
    // Only the console's flood of frames is worth not drawing the screen beneath (without a GPU).
    expect(held()).toHaveClass('under-console');
    // The console's own close button; the title bar's comes first.
    fireEvent.click(screen.getAllByTitle('Закрыть').at(-1)!);
    expect(held()).toBeNull();
    fireEvent.click(screen.getByTitle('Настройки памяти и Java'));
    expect(held()).not.toBeNull();
    expect(held()).not.toHaveClass('under-console');
  });
});

describe('live dots pulse in one phase', () => {
  type Fake = { animationName: string; playState: string; startTime: number };
  function fakeAnimations(list: Fake[]) {
    Object.defineProperty(document, 'getAnimations', { value: () => list, configurable: true });
    return () => delete (document as { getAnimations?: unknown }).getAnimations;
  }
  function start(name: string) {
    const e = new Event('animationstart', { bubbles: true });
    Object.defineProperty(e, 'animationName', { value: name });
    document.body.dispatchEvent(e);
  }

  it('a starting pulse puts every running pulse on one clock; spinners and held pulses keep theirs', () => {
    const smooth = { animationName: 'pulse', playState: 'running', startTime: 1234 };
    const sampled = { animationName: 'pulse', playState: 'running', startTime: 40 };
    const held = { animationName: 'pulse', playState: 'paused', startTime: 50 };
    const spin = { animationName: 'spin', playState: 'running', startTime: 777 };
    const restore = fakeAnimations([smooth, sampled, held, spin]);
    const stop = alignPulses(document);
    try {
      start('spin');
      expect([smooth.startTime, sampled.startTime]).toEqual([1234, 40]);
      start('pulse');
      expect([smooth.startTime, sampled.startTime, held.startTime, spin.startTime]).toEqual([0, 0, 50, 777]);
      stop();
      sampled.startTime = 99;
      start('pulse');
      expect(sampled.startTime).toBe(99);
    } finally {
      stop();
      restore();
    }
  });

  it('a pulse born beneath a dialog joins the others when the dialog closes', () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
    );
    const late = { animationName: 'pulse', playState: 'running', startTime: 321 };
    const restore = fakeAnimations([late]);
    try {
      render(<LauncherApp bridge={createBridge(undefined)} />);
      fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
      late.startTime = 321;
      fireEvent.click(screen.getAllByTitle('Закрыть').at(-1)!);
      expect(document.querySelector('.animations-held')).toBeNull();
      expect(late.startTime).toBe(0);
    } finally {
      restore();
    }
  });
});

describe('under software painting one timer drives the dots', () => {
  afterEach(() => {
    vi.useRealTimers();
    delete document.documentElement.dataset.painting;
    document.body.innerHTML = '';
  });

  it('every live dot takes the same sample of the curve; held dots keep theirs; composited painting is left alone', () => {
    vi.useFakeTimers();
    document.body.innerHTML = `
      <span id="a" class="animate-pulse"></span>
      <div id="screen" class="animations-held"><span id="held" class="animate-pulse"></span></div>`;
    const dot = (id: string) => document.getElementById(id)!.style.opacity;
    let t = 0;
    const stopComposited = startPulseClock(document, () => t);
    vi.advanceTimersByTime(1000);
    expect(dot('a')).toBe('');
    stopComposited();

    document.documentElement.dataset.painting = 'software';
    const stop = startPulseClock(document, () => t);
    try {
      // [time, opacity of the live dots]: full at the start of the 2 s period, half at its middle.
      const table: [number, string][] = [
        [0, '1'],
        [4 * PULSE_SAMPLE_MS, '0.75'],
        [8 * PULSE_SAMPLE_MS + 10, '0.5'],
        [12 * PULSE_SAMPLE_MS, '0.75'],
        [2000, '1'],
      ];
      for (const [at, opacity] of table) {
        t = at;
        vi.advanceTimersByTime(PULSE_SAMPLE_MS);
        expect([at, dot('a')]).toEqual([at, opacity]);
        expect(dot('held')).toBe('');
      }
      // A dot that appears, and one released by the dialog, join at the next sample.
      const late = document.createElement('span');
      late.className = 'animate-pulse';
      document.body.append(late);
      document.getElementById('screen')!.classList.remove('animations-held');
      t = 8 * PULSE_SAMPLE_MS;
      vi.advanceTimersByTime(PULSE_SAMPLE_MS);
      expect([dot('a'), dot('held'), late.style.opacity]).toEqual(['0.5', '0.5', '0.5']);
    } finally {
      stop();
    }
    t = 0;
    vi.advanceTimersByTime(1000);
    expect(dot('a')).toBe('0.5');
  });

  it('a plain filled dot takes the sample as its fill: its own colour, re-read when its classes change', () => {
    vi.useFakeTimers();
    document.head.insertAdjacentHTML(
      'beforeend',
      `<style id="fills">.green { background-color: rgb(52, 211, 153) } .amber { background-color: rgba(251, 191, 36, 0.8) }</style>`,
    );
    document.documentElement.dataset.painting = 'software';
    document.body.innerHTML = `
      <span id="plain" class="animate-pulse green"></span>
      <span id="nested" class="animate-pulse green"><i></i></span>`;
    const plain = document.getElementById('plain')!;
    const nested = document.getElementById('nested')!;
    let t = 8 * PULSE_SAMPLE_MS;
    const stop = startPulseClock(document, () => t);
    try {
      expect([plain.style.backgroundColor, plain.style.opacity]).toEqual(['rgba(52, 211, 153, 0.5)', '']);
      // Something inside the dot would not fade with its fill: that one keeps opacity.
      expect([nested.style.backgroundColor, nested.style.opacity]).toEqual(['', '0.5']);
      plain.className = 'animate-pulse amber';
      t = 4 * PULSE_SAMPLE_MS;
      vi.advanceTimersByTime(PULSE_SAMPLE_MS);
      expect([plain.style.backgroundColor, plain.style.opacity]).toEqual(['rgba(251, 191, 36, 0.6)', '']);
    } finally {
      stop();
      document.getElementById('fills')!.remove();
    }
  });
});

import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SkinPanel } from '../account/SkinPanel';
import { followReducedMotion, REDUCED_MOTION_QUERY, useReducedMotion } from '../common/motion';
import { PULSE_SAMPLE_MS, startPulseClock } from '../app/pulsePhase';

vi.mock('../account/skinViewer', () => ({
  VIEWER_WIDTH: 270,
  VIEWER_HEIGHT: 380,
  createPreviewViewer: vi.fn(),
}));
import { createPreviewViewer, type PreviewViewer } from '../account/skinViewer';

const root = document.documentElement;
let undo = () => {};

/** The system's "reduce motion" wish, as the page's media query reports it; `set` changes it live. */
function systemWish(matches: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  const matchMedia = vi.fn(() => query);
  Object.defineProperty(document.defaultView!, 'matchMedia', { value: matchMedia, configurable: true });
  return {
    matchMedia,
    set(next: boolean) {
      query.matches = next;
      act(() => listeners.forEach((l) => l()));
    },
  };
}

afterEach(() => {
  undo();
  undo = () => {};
  delete root.dataset.motion;
  delete root.dataset.painting;
  vi.useRealTimers();
});

describe('the switch for less motion', () => {
  it('follows the system wish as it changes, and the components that read it follow too', () => {
    const wish = systemWish(false);
    undo = followReducedMotion();
    expect(wish.matchMedia).toHaveBeenCalledWith(REDUCED_MOTION_QUERY);
    const { result } = renderHook(() => useReducedMotion());
    expect([root.dataset.motion, result.current]).toEqual([undefined, false]);
    wish.set(true);
    expect([root.dataset.motion, result.current]).toEqual(['reduce', true]);
    wish.set(false);
    expect([root.dataset.motion, result.current]).toEqual([undefined, false]);
  });

  it('stays on when the host forced it before start, whatever the system says', () => {
    root.dataset.motion = 'reduce';
    const wish = systemWish(false);
    undo = followReducedMotion();
    wish.set(false);
    expect(root.dataset.motion).toBe('reduce');
  });

  it('holds the software-painted dots at full strength', () => {
    vi.useFakeTimers();
    root.dataset.painting = 'software';
    root.dataset.motion = 'reduce';
    document.body.innerHTML = '<span id="dot" class="animate-pulse"></span>';
    const stop = startPulseClock(document, () => 8 * PULSE_SAMPLE_MS); // the curve's lowest point
    try {
      vi.advanceTimersByTime(PULSE_SAMPLE_MS);
      expect(document.getElementById('dot')!.style.opacity).toBe('1');
    } finally {
      stop();
      document.body.innerHTML = '';
    }
  });
});

describe('the wardrobe model with less motion', () => {
  function renderWardrobe() {
    const viewer = {
      setAnimation: vi.fn(),
      loadSkin: vi.fn(async () => {}),
      loadCape: vi.fn(),
      removeCape: vi.fn(),
      dispose: vi.fn(),
    };
    vi.mocked(createPreviewViewer).mockReset();
    vi.mocked(createPreviewViewer).mockImplementation(async () => viewer as unknown as PreviewViewer);
    render(
      <SkinPanel
        user={{ id: 'u1', username: 'Steve', status: 'ACTIVE', skinModel: 'slim' }}
        backendUrl="http://127.0.0.1:3001"
        token="t"
        onSkinUpdated={() => {}}
        onCapeUpdated={() => {}}
      />,
    );
    return viewer;
  }

  it('stands still from the start until an animation button is pressed', async () => {
    systemWish(true);
    undo = followReducedMotion();
    const viewer = renderWardrobe();
    await waitFor(() => expect(createPreviewViewer).toHaveBeenCalled());
    await act(async () => {});
    expect(viewer.setAnimation).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Шаг'));
    expect(viewer.setAnimation).toHaveBeenLastCalledWith('walk');
  });

  it('stops and resumes the idle it started when the switch changes, but keeps an animation the player chose', async () => {
    const wish = systemWish(false);
    undo = followReducedMotion();
    const viewer = renderWardrobe();
    await waitFor(() => expect(viewer.setAnimation).toHaveBeenCalledWith('idle'));
    wish.set(true);
    expect(viewer.setAnimation).toHaveBeenLastCalledWith(null);
    wish.set(false);
    expect(viewer.setAnimation).toHaveBeenLastCalledWith('idle');
    fireEvent.click(screen.getByText('Бег'));
    wish.set(true);
    expect(viewer.setAnimation).toHaveBeenLastCalledWith('run');
  });

  it('names the player and the arm model for screen readers', async () => {
    renderWardrobe();
    expect(screen.getByRole('img', { name: '3D-модель скина: Steve, модель Slim 3px (Alex)' })).toBeInTheDocument();
  });
});

import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SkinPanel } from '../account/SkinPanel';
import { setResting } from '../common/wake';

vi.mock('../account/skinViewer', () => ({
  VIEWER_WIDTH: 270,
  VIEWER_HEIGHT: 380,
  createPreviewViewer: vi.fn(),
}));
import { createPreviewViewer, type PreviewViewer } from '../account/skinViewer';

afterEach(() => {
  act(() => setResting(false));
  vi.unstubAllGlobals();
});

/** Each viewer the panel builds, on its canvas; fetches find nothing. */
function standInViewers() {
  const made: { canvas: HTMLCanvasElement; dispose: ReturnType<typeof vi.fn> }[] = [];
  vi.mocked(createPreviewViewer).mockImplementation(async (canvas) => {
    const dispose = vi.fn();
    made.push({ canvas, dispose });
    return {
      setAnimation: vi.fn(),
      loadSkin: vi.fn(async () => {}),
      loadCape: vi.fn(),
      removeCape: vi.fn(),
      dispose,
    } as unknown as PreviewViewer;
  });
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{}', { status: 404 })),
  );
  return made;
}

/** Lets pending promise callbacks run (a build that would start has started by then). */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const steve = { id: 'u1', username: 'Steve', status: 'ACTIVE', skinUrl: '/s.png', skinModel: 'classic', capeUrl: null };

const panel = (held?: boolean) => (
  <SkinPanel
    user={steve}
    token="tok"
    backendUrl="http://127.0.0.1:3001"
    onSkinUpdated={vi.fn()}
    onCapeUpdated={vi.fn()}
    held={held}
  />
);

describe('the wardrobe while the window rests', () => {
  it('lets its viewer and canvas go, and on return builds a viewer on a fresh canvas', async () => {
    const made = standInViewers();
    render(panel());
    await waitFor(() => expect(made).toHaveLength(1));
    const first = made[0].canvas;
    expect(screen.getByTestId('skin-canvas')).toBe(first);

    act(() => setResting(true));
    expect(made[0].dispose).toHaveBeenCalledTimes(1);
    // The canvas that held the context is out of the page, and no viewer is built while resting.
    expect(first.isConnected).toBe(false);
    expect(made).toHaveLength(1);

    act(() => setResting(false));
    await waitFor(() => expect(made).toHaveLength(2));
    const shown = screen.getByTestId('skin-canvas');
    expect(made[1].canvas).toBe(shown);
    expect(shown).not.toBe(first);
    expect(made[1].dispose).not.toHaveBeenCalled();
  });
});

describe('the wardrobe beneath a dialog that covers the window', () => {
  it('builds no viewer until the dialog closes, and keeps the one it built when another opens', async () => {
    const made = standInViewers();
    const { rerender } = render(panel(true));
    await settle();
    expect(made).toHaveLength(0);

    rerender(panel(false));
    await waitFor(() => expect(made).toHaveLength(1));
    expect(made[0].canvas).toBe(screen.getByTestId('skin-canvas'));

    rerender(panel(true));
    await settle();
    expect(made).toHaveLength(1);
    expect(made[0].dispose).not.toHaveBeenCalled();
  });

  it('gives up a build under way when a dialog opens, and builds once it closes', async () => {
    const made = standInViewers();
    const asked: AbortSignal[] = [];
    let release = () => {};
    const loaded = new Promise<void>((r) => (release = r));
    const build = vi.mocked(createPreviewViewer).getMockImplementation()!;
    vi.mocked(createPreviewViewer).mockImplementation(async (canvas, url, signal) => {
      asked.push(signal!);
      await loaded;
      signal!.throwIfAborted();
      return build(canvas, url, signal);
    });
    const failed = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { rerender } = render(panel(false));
    await waitFor(() => expect(asked).toHaveLength(1));

    rerender(panel(true));
    expect(asked[0].aborted).toBe(true);
    release();
    await settle();
    expect(made).toHaveLength(0);
    expect(failed).not.toHaveBeenCalled();

    rerender(panel(false));
    await waitFor(() => expect(made).toHaveLength(1));
    expect(asked[1].aborted).toBe(false);
    failed.mockRestore();
  });
});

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

describe('the wardrobe while the window rests', () => {
  it('lets its viewer and canvas go, and on return builds a viewer on a fresh canvas', async () => {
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
    render(
      <SkinPanel
        user={{ id: 'u1', username: 'Steve', status: 'ACTIVE', skinUrl: '/s.png', skinModel: 'classic', capeUrl: null }}
        token="tok"
        backendUrl="http://127.0.0.1:3001"
        onSkinUpdated={vi.fn()}
        onCapeUpdated={vi.fn()}
      />,
    );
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

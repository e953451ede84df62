// The wardrobe's 3D model: skinview3d behind a small surface, loaded only when the panel first shows so the
// main screen's first paint does not wait for three.js.
import type { SkinViewer } from 'skinview3d';
import { paintedInSoftware } from '../common/page';
import type { SkinModel } from './skinTextures';
import OWN_SKIN_URL from '../assets/default-skin.png';

export type AnimationKind = 'idle' | 'walk' | 'run';

export interface PreviewViewer {
  /** Throws when the viewer refuses the animation; null stands the model still. */
  setAnimation(kind: AnimationKind | null): void;
  /** Resolves once the texture shows; a load overtaken by a newer one resolves without showing. */
  loadSkin(url: string, model: SkinModel | 'auto-detect'): Promise<void>;
  loadCape(url: string): Promise<void>;
  removeCape(): void;
  dispose(): void;
}

export const VIEWER_WIDTH = 270;
export const VIEWER_HEIGHT = 380;
export const ANIMATION_SPEED: Record<AnimationKind, number> = { idle: 0.8, walk: 0.85, run: 0.85 };

// skinview3d redraws on every animation frame; a gently breathing figure needs far fewer, and software
// rendering pays for each one. Dragging gets every frame so rotation stays smooth.
export const IDLE_FRAME_MS = 1000 / 30;
// Painted in software every frame costs a slice of a core (about 1.4 % each a second here), so the idle
// figure breathes at half that rate; the animation's steps follow the clock, so it moves no slower.
export const SOFTWARE_IDLE_FRAME_MS = 1000 / 15;
/** How often a held model looks whether the dialog over it has gone. */
export const HELD_CHECK_MS = 250;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`texture did not load: ${url}`));
    img.src = url;
  });
}

/**
 * Draws at most one frame per `frameMs` (every frame while `eager`), never while the page is hidden, and
 * none while `held` (a dialog covers the model: each frame would only make the window redraw beneath it).
 * A model that stands still (not `moving`) draws once after each `invalidate` and then asks for nothing;
 * until `ready` (nothing to show yet) it draws nothing at all.
 */
function startFrameLoop(
  frameMs: number,
  draw: (dt: number) => void,
  eager: () => boolean,
  held: () => boolean,
  moving: () => boolean,
  ready: () => boolean,
) {
  const raf =
    typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame.bind(window)
      : (cb: FrameRequestCallback) => window.setTimeout(() => cb(performance.now()), 16);
  const caf =
    typeof window.cancelAnimationFrame === 'function' ? window.cancelAnimationFrame.bind(window) : window.clearTimeout;
  let timer: number | undefined;
  let frame: number | undefined;
  let last = performance.now();
  let running = false;
  // A change waits to be drawn (a texture, an animation chosen or stopped, the camera moved).
  let dirty = true;
  const wanted = () => ready() && (dirty || moving());

  // A held model asks for no display frame until it is released: each one would wake the page's renderer.
  const waitWhileHeld = () => {
    timer = window.setTimeout(() => {
      timer = undefined;
      if (!running || !wanted()) return;
      if (held()) waitWhileHeld();
      else frame = raf(tick);
    }, HELD_CHECK_MS);
  };

  const tick = (now: number) => {
    frame = undefined;
    if (!running || !wanted()) return;
    if (held()) {
      waitWhileHeld();
      return;
    }
    // A moving model shows a change with its next step; a still one at once.
    if (!eager() && (moving() || !dirty) && now - last < frameMs - 4) {
      frame = raf(tick);
      return;
    }
    // A long gap (a busy machine, a hidden page, a model that stood still) must not make the figure jump.
    const dt = Math.min(Math.max(now - last, 0) / 1000, 0.1);
    last = now;
    dirty = false;
    draw(dt);
    schedule();
  };
  const schedule = () => {
    if (!running || timer !== undefined || frame !== undefined || !wanted()) return;
    // Sleep through most of the gap, then let the display's frames pick the moment.
    const wait = eager() || (dirty && !moving()) ? 0 : last + frameMs - 20 - performance.now();
    if (wait <= 1) {
      frame = raf(tick);
      return;
    }
    timer = window.setTimeout(() => {
      timer = undefined;
      if (running) frame = raf(tick);
    }, wait);
  };
  const stop = () => {
    running = false;
    if (timer !== undefined) window.clearTimeout(timer);
    if (frame !== undefined) caf(frame);
    timer = frame = undefined;
  };
  const resume = () => {
    if (running || document.hidden) return;
    running = true;
    last = performance.now();
    schedule();
  };
  const onVisibility = () => (document.hidden ? stop() : resume());
  document.addEventListener('visibilitychange', onVisibility);
  resume();
  return {
    /** Draw the next frame as soon as possible (a drag just started). */
    wake() {
      if (!running) return;
      if (timer !== undefined) window.clearTimeout(timer);
      timer = undefined;
      schedule();
    },
    /** Something on the model changed: draw it once, even standing still. */
    invalidate() {
      dirty = true;
      this.wake();
    },
    dispose() {
      document.removeEventListener('visibilitychange', onVisibility);
      stop();
    },
  };
}

/**
 * Creates the model on `canvas` with field of view 70, zoom 0.82, rotate and zoom on, pan off, and starts
 * showing `skinUrl` (arm model read off the texture). Rejects when the viewer cannot be made at all (no
 * WebGL), or with the signal's reason when `signal` aborts before the WebGL context is made; a skin that fails
 * to load only reaches the console.
 */
export async function createPreviewViewer(
  canvas: HTMLCanvasElement,
  skinUrl: string,
  signal?: AbortSignal,
): Promise<PreviewViewer> {
  // The main screen paints first; parsing three.js would otherwise hold up that first frame.
  await new Promise<void>((resolve) =>
    typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame(() => window.setTimeout(resolve, 0))
      : window.setTimeout(resolve, 0),
  );
  signal?.throwIfAborted();
  const sv = await import('skinview3d');
  // The context is the costly part (painted in software, some 20 MB of the web process): none for a build
  // given up while three.js loaded.
  signal?.throwIfAborted();
  // Our own frame loop drives it: the library's loop stays paused.
  const viewer: SkinViewer = new sv.SkinViewer({
    canvas,
    width: VIEWER_WIDTH,
    height: VIEWER_HEIGHT,
    renderPaused: true,
    // Painted in software, a frame drawn into a buffer that is not kept did not reach the screen once the model
    // had stood still: a new skin or the other arm model showed only when dragged.
    preserveDrawingBuffer: paintedInSoftware(),
  });
  try {
    if (paintedInSoftware()) {
      // Without a GPU the anti-aliasing pass costs as much as the model itself. Drawn straight to the canvas,
      // left in the same (linear) colours the pass would have written.
      viewer.fxaaPass.enabled = false;
      viewer.renderer.outputColorSpace = 'srgb-linear';
    }
    viewer.fov = 70;
    viewer.zoom = 0.82;
    viewer.controls.enableRotate = true;
    viewer.controls.enableZoom = true;
    viewer.controls.enablePan = false;
  } catch (e) {
    viewer.dispose();
    throw e;
  }

  let dragging = false;
  // Until a skin or cape is on the model there is nothing to draw (the texture is still loading, or it
  // could not be fetched at all): the loop waits as it does beneath a dialog.
  let textured = false;
  const loop = startFrameLoop(
    paintedInSoftware() ? SOFTWARE_IDLE_FRAME_MS : IDLE_FRAME_MS,
    (dt) => {
      viewer.animation?.update(viewer.playerObject, dt);
      viewer.controls.update();
      viewer.render();
    },
    () => dragging,
    // The main screen marks itself while a dialog covers the whole window.
    () => canvas.closest('.animations-held') !== null,
    () => dragging || viewer.animation !== null,
    () => textured,
  );
  const onStart = () => {
    dragging = true;
    loop.wake();
  };
  const onEnd = () => {
    dragging = false;
  };
  // A turn or zoom of the camera (also the wheel, with no drag) is drawn even on a model standing still.
  const onChange = () => loop.invalidate();
  viewer.controls.addEventListener('start', onStart);
  viewer.controls.addEventListener('end', onEnd);
  viewer.controls.addEventListener('change', onChange);

  // Loads overlap (a local preview, then the stored file; a reload on a model switch): the newest wins.
  let skinLoad = 0;
  let capeLoad = 0;
  let disposed = false;
  let skinShown = false;
  // Offline, or with a dead skin address, the model wears the launcher's own skin instead of staying empty.
  const wearOwnSkin = async (mine: number, model: SkinModel | 'auto-detect') => {
    try {
      const image = await loadImage(OWN_SKIN_URL);
      if (mine !== skinLoad || disposed || skinShown) return;
      viewer.loadSkin(image, { model: model === 'classic' ? 'default' : model });
      skinShown = textured = true;
      loop.invalidate();
    } catch (e) {
      console.warn('Own skin load error', e);
    }
  };
  const handle: PreviewViewer = {
    setAnimation(kind) {
      loop.invalidate();
      if (kind === null) {
        viewer.animation = null;
        return;
      }
      const animation =
        kind === 'walk'
          ? new sv.WalkingAnimation()
          : kind === 'run'
            ? new sv.RunningAnimation()
            : new sv.IdleAnimation();
      animation.speed = ANIMATION_SPEED[kind];
      viewer.animation = animation;
      loop.wake();
    },
    async loadSkin(url, model) {
      const mine = ++skinLoad;
      let image: HTMLImageElement;
      try {
        image = await loadImage(url);
      } catch (e) {
        if (mine === skinLoad && !disposed && !skinShown) void wearOwnSkin(mine, model);
        throw e;
      }
      if (mine !== skinLoad || disposed) return;
      viewer.loadSkin(image, { model: model === 'classic' ? 'default' : model });
      skinShown = textured = true;
      loop.invalidate();
    },
    async loadCape(url) {
      const mine = ++capeLoad;
      const image = await loadImage(url);
      if (mine !== capeLoad || disposed) return;
      viewer.loadCape(image);
      textured = true;
      loop.invalidate();
    },
    removeCape() {
      capeLoad++;
      viewer.resetCape();
      loop.invalidate();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      loop.dispose();
      viewer.controls.removeEventListener('start', onStart);
      viewer.controls.removeEventListener('end', onEnd);
      viewer.controls.removeEventListener('change', onChange);
      // Disposing leaves the canvas its context, and the engine keeps that context's buffers and compiled
      // shaders for as long as the canvas lives; the panel lets its canvas go with the viewer.
      viewer.renderer.forceContextLoss();
      viewer.dispose();
    },
  };
  handle.loadSkin(skinUrl, 'auto-detect').catch((e) => console.warn('Skin load error', e));
  return handle;
}

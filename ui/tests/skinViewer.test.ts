import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPreviewViewer } from '../account/skinViewer';
import OWN_SKIN from '../assets/default-skin.png';

// A stand-in for skinview3d that records what the wardrobe asks of it.
const made: FakeSkinViewer[] = [];
class FakeSkinViewer {
  options: Record<string, unknown>;
  fov = 50;
  zoom = 0.9;
  animation: { speed: number; update: ReturnType<typeof vi.fn>; kind: string } | null = null;
  playerObject = {};
  controls = {
    enableRotate: false,
    enableZoom: false,
    enablePan: true,
    update: vi.fn(),
    addEventListener: vi.fn(),
    removeEventListener: vi.fn(),
  };
  fxaaPass = { enabled: true };
  renderer = { outputColorSpace: 'srgb', forceContextLoss: () => undefined };
  render = vi.fn();
  loadSkin = vi.fn();
  loadCape = vi.fn();
  resetCape = vi.fn();
  dispose = vi.fn();
  constructor(options: Record<string, unknown>) {
    this.options = options;
    made.push(this);
  }
}
const animation = (kind: string) =>
  class {
    speed = 1;
    kind = kind;
    update = vi.fn();
  };
vi.mock('skinview3d', () => ({
  SkinViewer: FakeSkinViewer,
  IdleAnimation: animation('idle'),
  WalkingAnimation: animation('walk'),
  RunningAnimation: animation('run'),
}));

// Images load when the test says so.
const images: FakeImage[] = [];
class FakeImage {
  crossOrigin: string | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  src = '';
  constructor() {
    images.push(this);
  }
}
const imageFor = (src: string) => images.find((i) => i.src === src)!;
const flush = () => new Promise((r) => setTimeout(r, 0));

let hidden = false;
beforeEach(() => {
  made.length = 0;
  images.length = 0;
  hidden = false;
  vi.stubGlobal('Image', FakeImage);
  Object.defineProperty(document, 'hidden', { get: () => hidden, configurable: true });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('preview viewer', () => {
  it('is made 270 x 380 with fov 70, zoom 0.82, rotate and zoom but no pan, and shows the first skin', async () => {
    const canvas = document.createElement('canvas');
    const handle = await createPreviewViewer(canvas, 'http://b/first.png');
    const v = made[0];
    expect(v.options).toMatchObject({ canvas, width: 270, height: 380 });
    expect([v.fov, v.zoom, v.controls.enableRotate, v.controls.enableZoom, v.controls.enablePan]).toEqual([
      70,
      0.82,
      true,
      true,
      false,
    ]);
    imageFor('http://b/first.png').onload!();
    await flush();
    expect(v.loadSkin).toHaveBeenCalledWith(imageFor('http://b/first.png'), { model: 'auto-detect' });
    expect(imageFor('http://b/first.png').crossOrigin).toBe('anonymous');
    handle.dispose();
    expect(v.dispose).toHaveBeenCalledTimes(1);
  });

  it('a build given up before three.js has loaded makes no WebGL context', async () => {
    const build = new AbortController();
    const building = createPreviewViewer(document.createElement('canvas'), 'http://b/skin.png', build.signal);
    build.abort();
    await expect(building).rejects.toThrow();
    expect(made).toHaveLength(0);
    expect(images).toHaveLength(0);
  });

  it.each([
    ['software', false, 'srgb-linear'],
    ['composited', true, 'srgb'],
  ])('painted in %s: anti-aliasing pass %s, output colours %s', async (painting, fxaa, colours) => {
    document.documentElement.dataset.painting = painting;
    try {
      const handle = await createPreviewViewer(document.createElement('canvas'), 'http://b/skin.png');
      expect([made[0].fxaaPass.enabled, made[0].renderer.outputColorSpace]).toEqual([fxaa, colours]);
      handle.dispose();
    } finally {
      delete document.documentElement.dataset.painting;
    }
  });

  it.each([
    ['idle', 0.8],
    ['walk', 0.85],
    ['run', 0.85],
  ] as const)('%s animation runs at %s', async (kind, speed) => {
    const handle = await createPreviewViewer(document.createElement('canvas'), 'http://b/s.png');
    handle.setAnimation(kind);
    expect(made[0].animation).toMatchObject({ kind, speed });
    handle.dispose();
  });

  it('the newest load wins, whatever order the files arrive in; a removed cape stays removed', async () => {
    const handle = await createPreviewViewer(document.createElement('canvas'), 'http://b/first.png');
    const v = made[0];
    const older = handle.loadSkin('blob:local', 'slim');
    const newer = handle.loadSkin('http://b/stored.png', 'classic');
    imageFor('http://b/stored.png').onload!();
    imageFor('blob:local').onload!();
    imageFor('http://b/first.png').onload!();
    await Promise.all([older, newer]);
    expect(v.loadSkin.mock.calls).toEqual([[imageFor('http://b/stored.png'), { model: 'default' }]]);

    const cape = handle.loadCape('http://b/cape.png');
    handle.removeCape();
    imageFor('http://b/cape.png').onload!();
    await cape;
    expect(v.loadCape).not.toHaveBeenCalled();
    expect(v.resetCape).toHaveBeenCalledTimes(1);

    const failing = handle.loadCape('http://b/missing.png');
    imageFor('http://b/missing.png').onerror!();
    await expect(failing).rejects.toThrow('http://b/missing.png');
    handle.dispose();
  });

  it.each([
    ['composited', 50, 62],
    ['software', 25, 31],
  ])(
    'painted %s: draws %i to %i frames in 2 s, and none while the page is hidden or after disposal',
    async (painting, least, most) => {
      vi.useFakeTimers({
        toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
      });
      document.documentElement.dataset.painting = painting;
      const pending = createPreviewViewer(document.createElement('canvas'), 'http://b/s.png');
      await vi.advanceTimersByTimeAsync(20); // it waits for the page's first frame
      const handle = await pending;
      delete document.documentElement.dataset.painting;
      handle.setAnimation('idle');
      const v = made[0];
      imageFor('http://b/s.png').onload!();
      await vi.advanceTimersByTimeAsync(0);
      vi.advanceTimersByTime(2000);
      const drawn = v.render.mock.calls.length;
      expect(drawn).toBeGreaterThanOrEqual(least);
      expect(drawn).toBeLessThanOrEqual(most);
      expect(v.animation!.update).toHaveBeenCalledTimes(drawn);

      hidden = true;
      document.dispatchEvent(new Event('visibilitychange'));
      vi.advanceTimersByTime(2000);
      expect(v.render.mock.calls.length).toBe(drawn);

      hidden = false;
      document.dispatchEvent(new Event('visibilitychange'));
      vi.advanceTimersByTime(500);
      expect(v.render.mock.calls.length).toBeGreaterThan(drawn);
      // The step after a long pause is clamped, so the figure does not jump.
      for (const [, dt] of v.animation!.update.mock.calls) expect(dt).toBeLessThanOrEqual(0.1);

      handle.dispose();
      const final = v.render.mock.calls.length;
      vi.advanceTimersByTime(1000);
      expect(v.render.mock.calls.length).toBe(final);
    },
  );

  it('draws nothing and asks for no display frame while a dialog covers the main screen, and goes on once it closes', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    const screen = document.createElement('div');
    const canvas = document.createElement('canvas');
    screen.appendChild(canvas);
    document.body.appendChild(screen);
    const pending = createPreviewViewer(canvas, 'http://b/s.png');
    await vi.advanceTimersByTimeAsync(20);
    const handle = await pending;
    handle.setAnimation('idle');
    const v = made[0];
    imageFor('http://b/s.png').onload!();
    await vi.advanceTimersByTimeAsync(500);
    expect(v.render.mock.calls.length).toBeGreaterThan(0);

    screen.className = 'contents animations-held';
    vi.advanceTimersByTime(100); // a frame already asked for may still come
    const held = v.render.mock.calls.length;
    const asked = frames.mock.calls.length;
    vi.advanceTimersByTime(3000);
    expect(v.render.mock.calls.length).toBe(held);
    expect(frames.mock.calls.length).toBe(asked);

    screen.className = 'contents';
    vi.advanceTimersByTime(500);
    expect(v.render.mock.calls.length).toBeGreaterThan(held);
    for (const [, dt] of v.animation?.update.mock.calls ?? []) expect(dt).toBeLessThanOrEqual(0.1);
    handle.dispose();
    screen.remove();
  });

  it('draws nothing until a skin or a cape is on the model, and stays still when the skin never comes', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    const pending = createPreviewViewer(document.createElement('canvas'), 'http://b/s.png');
    await vi.advanceTimersByTimeAsync(20);
    const handle = await pending;
    handle.setAnimation('idle');
    const v = made[0];
    imageFor('http://b/s.png').onerror!();
    await vi.advanceTimersByTimeAsync(3000);
    expect(v.render).not.toHaveBeenCalled();

    const cape = handle.loadCape('http://b/cape.png');
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.render).not.toHaveBeenCalled();
    imageFor('http://b/cape.png').onload!();
    await cape;
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.render.mock.calls.length).toBeGreaterThan(20);
    handle.dispose();
  });

  it('a model standing still draws once per change and asks for no display frame in between', async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    const pending = createPreviewViewer(document.createElement('canvas'), 'http://b/s.png');
    await vi.advanceTimersByTimeAsync(20);
    const handle = await pending;
    const v = made[0];
    imageFor('http://b/s.png').onload!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.render).toHaveBeenCalledTimes(1);
    const asked = frames.mock.calls.length;
    vi.advanceTimersByTime(3000);
    expect([v.render.mock.calls.length, frames.mock.calls.length]).toEqual([1, asked]);

    // The camera turned (a drag or the wheel): one frame for it.
    const change = v.controls.addEventListener.mock.calls.find(([name]) => name === 'change')![1] as () => void;
    change();
    vi.advanceTimersByTime(1000);
    expect(v.render).toHaveBeenCalledTimes(2);
    handle.removeCape();
    vi.advanceTimersByTime(1000);
    expect(v.render).toHaveBeenCalledTimes(3);

    // An animation chosen moves it on every frame again; stopped, it stands after one more.
    handle.setAnimation('walk');
    vi.advanceTimersByTime(1000);
    const moving = v.render.mock.calls.length;
    expect(moving).toBeGreaterThan(10);
    handle.setAnimation(null);
    vi.advanceTimersByTime(1000);
    const stood = v.render.mock.calls.length;
    expect(stood).toBeLessThanOrEqual(moving + 2);
    vi.advanceTimersByTime(2000);
    expect(v.render.mock.calls.length).toBe(stood);
    handle.dispose();
  });

  // When the skin cannot be had (offline, a dead address) the model wears the launcher's own skin rather than
  // leave the box empty; a skin already on show is kept when a later one fails.
  it("a first skin that fails to load is replaced by the launcher's own; a later failure keeps what is shown", async () => {
    vi.useFakeTimers({
      toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
    const pending = createPreviewViewer(document.createElement('canvas'), 'http://b/unreachable.png');
    await vi.advanceTimersByTimeAsync(20);
    const handle = await pending;
    const v = made[0];
    imageFor('http://b/unreachable.png').onerror!();
    await vi.advanceTimersByTimeAsync(0);
    expect(OWN_SKIN).toMatch(/default-skin.*\.png$/);
    imageFor(OWN_SKIN).onload!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(v.loadSkin.mock.calls).toEqual([[imageFor(OWN_SKIN), { model: 'auto-detect' }]]);
    // Standing still (no animation chosen), it is drawn once.
    expect(v.render).toHaveBeenCalledTimes(1);

    const later = handle.loadSkin('http://b/gone.png', 'slim');
    imageFor('http://b/gone.png').onerror!();
    await expect(later).rejects.toThrow('http://b/gone.png');
    expect(images.filter((i) => i.src === OWN_SKIN)).toHaveLength(1);
    expect(v.loadSkin).toHaveBeenCalledTimes(1);
    handle.dispose();
  });
});

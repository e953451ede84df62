import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { createBridge, type ElectronApi, type ShellInternals } from '../common/bridge';
import { DEFAULT_BACKEND_URL, DEFAULT_GAME_SERVER } from '../common/config';
import { REQUEST_TIMEOUT_MS } from '../common/http';
import type { LaunchRequest, UiSettings } from '../common/types';

function fakeShell(replies: Record<string, unknown> = {}) {
  const listeners: Record<string, Array<(p: unknown) => void>> = {};
  let maximized = false;
  const internals: ShellInternals = {
    invoke: vi.fn(async (command: string) => {
      if (!(command in replies)) return null;
      const reply = replies[command];
      if (reply instanceof Rejection) throw reply.text;
      return reply;
    }),
    listen: vi.fn((event: string, cb: (p: unknown) => void) => {
      (listeners[event] ??= []).push(cb);
    }),
    window: {
      minimize: vi.fn(async () => undefined),
      maximize: vi.fn(async () => {
        maximized = true;
      }),
      unmaximize: vi.fn(async () => {
        maximized = false;
      }),
      isMaximized: vi.fn(async () => maximized),
      close: vi.fn(async () => undefined),
      startDragging: vi.fn(async () => undefined),
    },
  };
  const emit = (event: string, payload: unknown) => listeners[event]?.forEach((cb) => cb(payload));
  return { internals, emit, listeners };
}

/** A host command that fails with this text (the host rejects with a plain string). */
class Rejection {
  constructor(readonly text: string) {}
}

function fakeElectron(): ElectronApi {
  return {
    minimize: vi.fn(),
    maximize: vi.fn(),
    close: vi.fn(),
    getSettings: vi.fn(async () => ({ marker: 'electron' }) as unknown as UiSettings),
    saveSettings: vi.fn(),
    detectJava: vi.fn(async () => '/opt/java'),
    openExternal: vi.fn(),
    openGameDir: vi.fn(),
    launchGame: vi.fn(async () => undefined),
    onProgress: vi.fn(() => 'unsubscribe-progress'),
    onLog: vi.fn(),
    onGameStatus: vi.fn(),
  };
}

const settings: UiSettings = {
  ramMb: 6144,
  javaPath: '/usr/bin/java',
  backendUrl: 'http://127.0.0.1:3001',
  autoConnectServer: 'mc.example.org:25565',
  fullscreen: true,
  profile: 'apex',
  resolution: { width: 1280, height: 720 },
};

const request: LaunchRequest = {
  user: { id: '42', username: 'Steve', accessToken: 'tok' },
  ramMb: 3072,
  javaPath: '',
  backendUrl: 'http://127.0.0.1:3001',
  profile: 'scout',
};

describe('environment flags and precedence', () => {
  it.each([
    ['internal object only', { __TARNHOLD_INTERNALS__: fakeShell().internals }, true, false],
    ['public marker only', { __TARNHOLD__: {} }, true, false],
    ['alternative host only', { electronAPI: fakeElectron() }, false, true],
    ['both hosts', { __TARNHOLD_INTERNALS__: fakeShell().internals, electronAPI: fakeElectron() }, true, true],
    ['plain browser', {}, false, false],
  ])('%s', (_name, win, desktop, electron) => {
    const bridge = createBridge(win);
    expect(bridge.isDesktopShell()).toBe(desktop);
    expect(bridge.isElectron()).toBe(electron);
  });

  it('flags without a window are both false', () => {
    const bridge = createBridge(undefined);
    expect([bridge.isDesktopShell(), bridge.isElectron()]).toEqual([false, false]);
  });

  it('with both hosts present every operation takes the desktop-shell route', async () => {
    const { internals } = fakeShell({ get_settings: { ram_mb: 8192 } });
    const electron = fakeElectron();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals, electronAPI: electron });

    expect((await bridge.getSettings())?.ramMb).toBe(8192);
    await bridge.launchGame(request);
    await bridge.minimize();
    await bridge.onLog(() => {});

    expect(internals.invoke).toHaveBeenCalledWith('get_settings', {});
    expect(internals.invoke).toHaveBeenCalledWith('launch_minecraft', expect.anything());
    expect(internals.window.minimize).toHaveBeenCalled();
    expect(internals.listen).toHaveBeenCalledWith('game:log', expect.any(Function));
    expect(electron.getSettings).not.toHaveBeenCalled();
    expect(electron.launchGame).not.toHaveBeenCalled();
    expect(electron.minimize).not.toHaveBeenCalled();
    expect(electron.onLog).not.toHaveBeenCalled();
  });

  it('the flags are fixed when the bridge is made', () => {
    const win: Record<string, unknown> = {};
    const bridge = createBridge(win);
    win.__TARNHOLD_INTERNALS__ = fakeShell().internals;
    expect(bridge.isDesktopShell()).toBe(false);
  });
});

describe('desktop shell: reading settings', () => {
  const defaults = {
    ramMb: 4096,
    javaPath: '',
    backendUrl: DEFAULT_BACKEND_URL,
    autoConnectServer: DEFAULT_GAME_SERVER,
    fullscreen: false,
    profile: 'vanguard',
    resolution: { width: 1280, height: 720 },
  };

  it.each([
    ['all fields missing', {}, defaults],
    [
      'zero, empty and false values take the defaults',
      { ram_mb: 0, java_path: '', backend_url: '', auto_connect_server: '', fullscreen: false, profile: '' },
      defaults,
    ],
    [
      'stored values are kept',
      {
        ram_mb: 6144,
        java_path: '/usr/bin/java',
        backend_url: 'http://127.0.0.1:3001',
        auto_connect_server: 'mc.example.org:25565',
        fullscreen: true,
        profile: 'apex',
      },
      settings,
    ],
    ['unknown keys are dropped', { ram_mb: 3072, extra: 1 }, { ...defaults, ramMb: 3072 }],
  ])('%s', async (_name, stored, expected) => {
    const { internals } = fakeShell({ get_settings: stored });
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    expect(await bridge.getSettings()).toEqual(expected);
    expect(internals.invoke).toHaveBeenCalledWith('get_settings', {});
  });

  it.each([
    ['a failed command', new Rejection('settings file unreadable')],
    ['a null reply', null],
    ['a text reply', 'ram_mb=4096'],
    ['a list reply', [1, 2]],
  ])('%s gives null, never a rejection', async (_name, reply) => {
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: fakeShell({ get_settings: reply }).internals });
    await expect(bridge.getSettings()).resolves.toBeNull();
  });
});

describe('desktop shell: saving settings and launching', () => {
  it('saves exactly the six stored fields with the save defaults', async () => {
    const { internals } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await bridge.saveSettings({ ...settings, javaPath: '', profile: '', backendUrl: '', extra: 'x' } as UiSettings);
    expect(internals.invoke).toHaveBeenCalledWith('save_settings', {
      settings: {
        ram_mb: 6144,
        java_path: '',
        backend_url: DEFAULT_BACKEND_URL,
        auto_connect_server: 'mc.example.org:25565',
        fullscreen: true,
        profile: 'vanguard',
      },
    });
  });

  it('fills missing values on save, keeps memory as given', async () => {
    const { internals } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await bridge.saveSettings({ ramMb: 0 } as UiSettings);
    expect(internals.invoke).toHaveBeenCalledWith('save_settings', {
      settings: {
        ram_mb: 0,
        java_path: '',
        backend_url: DEFAULT_BACKEND_URL,
        auto_connect_server: DEFAULT_GAME_SERVER,
        fullscreen: false,
        profile: 'vanguard',
      },
    });
  });

  it('maps the launch request to all seven launch fields', async () => {
    const { internals } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await bridge.launchGame({ ...request, profile: '' });
    expect(internals.invoke).toHaveBeenCalledWith('launch_minecraft', {
      params: {
        username: 'Steve',
        uuid: '42',
        access_token: 'tok',
        ram_mb: 3072,
        java_path: '',
        backend_url: 'http://127.0.0.1:3001',
        profile: 'vanguard',
      },
    });
  });

  it('passes the host error text on as the rejection, unchanged', async () => {
    const bridge = createBridge({
      __TARNHOLD_INTERNALS__: fakeShell({
        launch_minecraft: new Rejection('Java 17 not found'),
        save_settings: new Rejection('disk full'),
      }).internals,
    });
    await expect(bridge.launchGame(request)).rejects.toBe('Java 17 not found');
    await expect(bridge.saveSettings(settings)).rejects.toBe('disk full');
  });

  it('names the remaining commands and argument keys exactly', async () => {
    const { internals } = fakeShell({ detect_java: '/usr/lib/jvm/bin/java', dev_login: { token: 't' } });
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    expect(await bridge.detectJava()).toBe('/usr/lib/jvm/bin/java');
    expect(await bridge.devLogin('http://127.0.0.1:9')).toEqual({ token: 't' });
    await bridge.openExternal('https://t.me/x');
    await bridge.openGameDir();
    expect(vi.mocked(internals.invoke).mock.calls).toEqual([
      ['detect_java', {}],
      ['dev_login', { backendUrl: 'http://127.0.0.1:9' }],
      ['open_external_url', { url: 'https://t.me/x' }],
      ['open_game_dir', {}],
    ]);
  });
});

describe('desktop shell: window and events', () => {
  it('maximize toggles between maximized and restored', async () => {
    const { internals } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await bridge.maximize();
    expect(internals.window.maximize).toHaveBeenCalledTimes(1);
    expect(internals.window.unmaximize).not.toHaveBeenCalled();
    await bridge.maximize();
    expect(internals.window.unmaximize).toHaveBeenCalledTimes(1);
    expect(internals.window.maximize).toHaveBeenCalledTimes(1);
  });

  it('window buttons and dragging use the shell window operations', async () => {
    const { internals } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await bridge.minimize();
    await bridge.close();
    await bridge.startDragging();
    expect(internals.window.minimize).toHaveBeenCalledTimes(1);
    expect(internals.window.close).toHaveBeenCalledTimes(1);
    expect(internals.window.startDragging).toHaveBeenCalledTimes(1);
    expect(internals.invoke).not.toHaveBeenCalled();
  });

  it('subscriptions hand over the payload only, one listener per call', async () => {
    const { internals, emit } = fakeShell();
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    const progress = vi.fn();
    const log = vi.fn();
    const status = vi.fn();
    expect(await bridge.onProgress(progress)).toBeUndefined();
    await bridge.onLog(log);
    await bridge.onLog(log);
    await bridge.onGameStatus(status);

    emit('game:progress', { step: 'Java', progress: 12, currentFile: 'jre.tar.gz' });
    emit('game:log', '> line');
    emit('game:status', 'RUNNING');

    expect(progress).toHaveBeenCalledWith({ step: 'Java', progress: 12, currentFile: 'jre.tar.gz' });
    expect(log.mock.calls).toEqual([['> line'], ['> line']]);
    expect(status).toHaveBeenCalledWith('RUNNING');
  });

  it('tells the shell that the page listens and that its lines were cleared; elsewhere nothing happens', async () => {
    const { internals } = fakeShell();
    const page = { listening: vi.fn(async () => null), linesCleared: vi.fn(async () => null) };
    await createBridge({ __TARNHOLD_INTERNALS__: { ...internals, page } }).pageListening();
    await createBridge({ __TARNHOLD_INTERNALS__: { ...internals, page } }).linesCleared();
    expect(page.listening).toHaveBeenCalledTimes(1);
    expect(page.linesCleared).toHaveBeenCalledTimes(1);
    expect(internals.invoke).not.toHaveBeenCalled();
    // A shell without them, another host, no host: resolved, nothing thrown.
    for (const win of [{ __TARNHOLD_INTERNALS__: internals }, { electronAPI: fakeElectron() }, undefined]) {
      await expect(createBridge(win).pageListening()).resolves.toBeUndefined();
      await expect(createBridge(win).linesCleared()).resolves.toBeUndefined();
    }
  });
});

describe('alternative desktop host', () => {
  it('forwards the camel-case objects and passes results through unchanged', async () => {
    const api = fakeElectron();
    const bridge = createBridge({ electronAPI: api });
    expect(await bridge.getSettings()).toEqual({ marker: 'electron' });
    await bridge.saveSettings(settings);
    await bridge.launchGame(request);
    expect(await bridge.detectJava()).toBe('/opt/java');
    const cb = () => {};
    expect(await bridge.onProgress(cb)).toBe('unsubscribe-progress');
    await bridge.maximize();
    await bridge.startDragging();
    expect(api.saveSettings).toHaveBeenCalledWith(settings);
    expect(api.launchGame).toHaveBeenCalledWith(request);
    expect(api.onProgress).toHaveBeenCalledWith(cb);
    expect(api.maximize).toHaveBeenCalledTimes(1);
  });

  it('passes failures through unchanged', async () => {
    const api = fakeElectron();
    api.launchGame = vi.fn(async () => {
      throw new Error('electron says no');
    });
    await expect(createBridge({ electronAPI: api }).launchGame(request)).rejects.toThrow('electron says no');
  });
});

describe('plain browser', () => {
  it('falls back to neutral values and browser facilities', async () => {
    const open = vi.fn();
    const bridge = createBridge({ open });
    const listener = vi.fn();

    expect(await bridge.getSettings()).toBeNull();
    expect(await bridge.detectJava()).toBe('java');
    await expect(bridge.launchGame(request)).resolves.toBeUndefined();
    await expect(bridge.minimize()).resolves.toBeUndefined();
    await expect(bridge.maximize()).resolves.toBeUndefined();
    await expect(bridge.close()).resolves.toBeUndefined();
    await expect(bridge.startDragging()).resolves.toBeUndefined();
    await expect(bridge.saveSettings(settings)).resolves.toBeUndefined();
    await expect(bridge.onLog(listener)).resolves.toBeUndefined();
    await bridge.openExternal('https://t.me/TarnholdBot?start=AB12');

    expect(open).toHaveBeenCalledWith('https://t.me/TarnholdBot?start=AB12', '_blank', 'noopener,noreferrer');
    expect(listener).not.toHaveBeenCalled();
  });

  it('opens only web addresses', async () => {
    const open = vi.fn();
    const bridge = createBridge({ open });
    await bridge.openExternal('javascript:alert(1)');
    await bridge.openExternal('file:///etc/passwd');
    expect(open).not.toHaveBeenCalled();
  });

  describe('devLogin against a real HTTP peer', () => {
    let server: Server;
    let base = '';
    const seen: Array<{ method?: string; url?: string; type?: string; body: string }> = [];
    const held: Array<{ end: () => void }> = [];

    beforeAll(async () => {
      server = createServer((req: IncomingMessage, res) => {
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          seen.push({ method: req.method, url: req.url, type: req.headers['content-type'], body });
          if (req.url?.startsWith('/silent')) {
            held.push(res); // answered only when the suite ends
          } else if (req.url?.startsWith('/broken')) {
            res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>oops</html>');
          } else {
            res.writeHead(403, { 'Content-Type': 'application/json' }).end('{"error":"Dev login disabled"}');
          }
        });
      });
      await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    });
    afterAll(() => {
      held.forEach((res) => res.end());
      server.closeAllConnections();
      return new Promise<void>((r) => server.close(() => r()));
    });

    it('posts an empty JSON object and resolves with the reply even on an error status', async () => {
      const bridge = createBridge({});
      await expect(bridge.devLogin(base)).resolves.toEqual({ error: 'Dev login disabled' });
      expect(seen.at(-1)).toEqual({
        method: 'POST',
        url: '/api/auth/dev-login',
        type: 'application/json',
        body: '{}',
      });
    });

    it('gives up on a backend that holds the request past the time limit', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        const outcome = createBridge({})
          .devLogin(`${base}/silent`)
          .then(
            () => 'resolved',
            () => 'rejected',
          );
        await vi.waitUntil(() => held.length === 1, { timeout: 10_000 });
        await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
        expect(await outcome).toBe('rejected');
      } finally {
        vi.useRealTimers();
      }
    });

    it('rejects when the reply is not JSON or nobody answers', async () => {
      const bridge = createBridge({ electronAPI: fakeElectron() });
      await expect(bridge.devLogin(`${base}/broken`)).rejects.toBeDefined();
      await expect(bridge.devLogin('http://127.0.0.1:1')).rejects.toBeDefined();
    });
  });
});

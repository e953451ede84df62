import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtinSettings, DEFAULT_BACKEND_URL, FALLBACK_STATUS_URL } from '../common/config';
import { REQUEST_TIMEOUT_MS } from '../common/http';
import { LauncherApp } from '../app/LauncherApp';
import { playState } from '../app/PlayButton';
import type { AuthModalProps } from '../account/AuthModal';
import type { UiSettings, UserRecord } from '../common/types';
import { fakeBridge } from './support/fakeBridge';
import { settle as flush } from './support/settle';
import { stubFetch, type Reply } from './support/stubFetch';

const authModal = vi.hoisted(() => ({ props: [] as AuthModalProps[] }));
// The shell's own behaviour, without the requests of the panels it hosts (they have their own tests):
// the panels keep their empty places, the sign-in dialog records what it is given.
vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>(), {
    AuthModal: (props: AuthModalProps) => {
      authModal.props.push(props);
      return null;
    },
  }),
);

// ---- a stand-in host behind the bridge interface -------------------------------------------

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// ---- a stand-in backend behind fetch --------------------------------------------------------

const serverInfoUrl = (base: string) => `${base}/api/server/info`;

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await flush();
}

function signIn(user: Partial<UserRecord>, token = 'tok-1') {
  localStorage.setItem('token', token);
  localStorage.setItem('user', JSON.stringify({ id: '7', username: 'Steve', role: 'USER', ...user }));
}

const playButton = () =>
  screen
    .getAllByRole('button')
    .find((b) => /ИГРАТЬ|ОЖИДАЕТ ВАЙТЛИСТ|В ИГРЕ|ЗАГРУЗКА\.\.\.|ЗАПУСК\.\.\./.test(b.textContent ?? ''))!;

const storedSettings: UiSettings = {
  ...builtinSettings(),
  ramMb: 8192,
  javaPath: '/opt/jdk17/bin/java',
  fullscreen: true,
};

beforeEach(() => {
  vi.useFakeTimers({
    toFake: [
      'setTimeout',
      'clearTimeout',
      'setInterval',
      'clearInterval',
      'Date',
      'requestAnimationFrame',
      'cancelAnimationFrame',
    ],
  });
  authModal.props.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('start-up', () => {
  it('reads settings before subscribing, in order, once per mount', async () => {
    stubFetch(() => ({ status: 500 }));
    const gate = deferred<UiSettings | null>();
    const { bridge, order } = fakeBridge(gate.promise);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(order).toEqual(['getSettings']);
    gate.resolve(storedSettings);
    await flush();
    expect(order).toEqual(['getSettings', 'onProgress', 'onLog', 'onGameStatus', 'onGameCrashed', 'pageListening']);
    // The host hears that the page listens only once the rest signal is subscribed too.
    expect(bridge.onWindowRest.mock.invocationCallOrder[0]).toBeLessThan(
      bridge.pageListening.mock.invocationCallOrder[0],
    );
    // Re-renders (a poll reply, a new setting) never subscribe again.
    fireEvent.click(screen.getByTitle(/Сборка Scout/));
    await advance(10_000);
    expect(bridge.onLog).toHaveBeenCalledTimes(1);
    expect(bridge.pageListening).toHaveBeenCalledTimes(1);
  });

  it('unsubscribes on unmount; a remount subscribes again and shows each event once', async () => {
    stubFetch(() => ({ status: 500 }));
    const { bridge, emit } = fakeBridge();
    // A host that hands back removers gets them called. The stand-in keeps the old listeners anyway, as the
    // desktop shell does (it hands back nothing); the remount must still subscribe and show each line once.
    const removers = (['onProgress', 'onLog', 'onGameStatus'] as const).map((name) => {
      const remover = vi.fn();
      const subscribe = bridge[name].getMockImplementation()! as (cb: unknown) => Promise<void>;
      (bridge[name] as unknown as ReturnType<typeof vi.fn>).mockImplementationOnce(async (cb: unknown) => {
        await subscribe(cb);
        return remover;
      });
      return remover;
    });
    const first = render(<LauncherApp bridge={bridge} />);
    await flush();
    first.unmount();
    await flush();
    removers.forEach((r) => expect(r).toHaveBeenCalledTimes(1));

    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(bridge.onLog).toHaveBeenCalledTimes(2);
    await emit.log('only once');
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(within(screen.getByTestId('console-body')).getAllByText('only once')).toHaveLength(1);
  });

  it('restores the session from local storage; an unreadable user counts as a guest', async () => {
    stubFetch(() => ({ status: 500 }));
    localStorage.setItem('token', 'tok');
    localStorage.setItem('user', '{not json');
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    expect(screen.getByText('Гостевой режим')).toBeInTheDocument();
    expect(screen.getByText('Войдите для игры')).toBeInTheDocument();
  });
});

describe('the frame painted before the app loads', () => {
  // index.html carries a copy of the app's frame; a copy that drifts would jump when the app replaces it.
  it("is the app's own: background, title bar, logo and window buttons, no text", async () => {
    stubFetch(() => ({ status: 500 }));
    const html = readFileSync(resolve(__dirname, '../assets/index.html'), 'utf8');
    const frame = new DOMParser().parseFromString(html, 'text/html').getElementById('root')!.firstElementChild!;
    frame.querySelectorAll('[vite-ignore]').forEach((e) => e.removeAttribute('vite-ignore')); // the build drops it
    const app = render(<LauncherApp bridge={fakeBridge().bridge} />).container.firstElementChild!;

    const parts = (root: Element) => {
      const bar = root.querySelector('header')!;
      const [logoSide, buttons] = [bar.firstElementChild!, bar.lastElementChild!];
      return {
        root: root.className,
        barParent: bar.parentElement!.className,
        bar: bar.className,
        logoSide: logoSide.className,
        logo: logoSide.firstElementChild!.outerHTML,
        buttons: [buttons.className, ...[...buttons.children].map((b) => `${b.className}|${b.innerHTML}`)],
      };
    };
    expect(parts(frame)).toEqual(parts(app));
    expect(frame.textContent).toBe('');
    await flush();
  });
});

describe('server status poll', () => {
  it('asks at once and every 10 s; a reply replaces the server info whole', async () => {
    let reply: Reply = {
      body: { serverName: 'Tarnhold Prime', status: 'ONLINE', motd: 'Hi', onlinePlayers: 5, maxPlayers: 50 },
    };
    const calls = stubFetch(() => reply);
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    expect(calls.map((c) => c.url)).toEqual([serverInfoUrl(DEFAULT_BACKEND_URL)]);
    expect(screen.getByTestId('server-name')).toHaveTextContent('Tarnhold Prime');
    expect(screen.getByTestId('online')).toHaveTextContent('5 / 50');

    reply = { body: { status: 'MAINTENANCE', onlinePlayers: 3 } };
    await advance(10_000);
    expect(calls).toHaveLength(2);
    expect(screen.getByTestId('server-name')).toHaveTextContent('');
    expect(screen.getByTestId('server-status')).toHaveTextContent('MAINTENANCE');
    expect(screen.getByTestId('online')).toHaveTextContent('3 / 20');
    expect(screen.getByTestId('motd')).toHaveTextContent('');

    await advance(9_999);
    expect(calls).toHaveLength(2);
    await advance(1);
    expect(calls).toHaveLength(3);
  });

  it('keeps the last info on failures, tries the fallback only for the default backend domain', async () => {
    const base = { serverName: 'Tarnhold', status: 'ONLINE', motd: 'Добро пожаловать в Tarnhold!', onlinePlayers: 0 };
    let mainReply: Reply = { status: 503, body: { error: 'down' } };
    let fallbackReply: Reply = { throws: true };
    const calls = stubFetch((url) => (url === FALLBACK_STATUS_URL ? fallbackReply : mainReply));
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    // An error status changes nothing and does not go to the fallback.
    expect(calls.map((c) => c.url)).toEqual([serverInfoUrl(DEFAULT_BACKEND_URL)]);
    expect(screen.getByTestId('server-status')).toHaveTextContent(base.status);

    mainReply = { throws: true };
    await advance(10_000);
    expect(calls.map((c) => c.url).slice(1)).toEqual([serverInfoUrl(DEFAULT_BACKEND_URL), FALLBACK_STATUS_URL]);
    expect(screen.getByTestId('motd')).toHaveTextContent(base.motd);

    mainReply = { notJson: true };
    fallbackReply = { body: { serverName: 'Fallback', status: 'ONLINE', onlinePlayers: 9 } };
    await advance(10_000);
    expect(calls.at(-1)!.url).toBe(FALLBACK_STATUS_URL);
    expect(screen.getByTestId('server-name')).toHaveTextContent('Fallback');
  });

  it('gives up on a status request that gets no answer within the time limit, then tries the fallback', async () => {
    const calls = stubFetch((url, init) =>
      url === FALLBACK_STATUS_URL
        ? { body: { serverName: 'Fallback', status: 'ONLINE', onlinePlayers: 2 } }
        : new Promise<Reply>((_, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal!.reason))),
    );
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    expect(calls.map((c) => c.url)).toEqual([serverInfoUrl(DEFAULT_BACKEND_URL)]);
    await advance(REQUEST_TIMEOUT_MS - 1);
    expect(screen.getByTestId('server-name')).toHaveTextContent('Tarnhold');
    await advance(1);
    expect(calls.at(-1)!.url).toBe(FALLBACK_STATUS_URL);
    expect(screen.getByTestId('server-name')).toHaveTextContent('Fallback');
  });

  it('does not try the fallback for a backend outside the default domain', async () => {
    const calls = stubFetch(() => ({ throws: true }));
    const { bridge } = fakeBridge({ ...storedSettings, backendUrl: 'http://127.0.0.1:3001' });
    render(<LauncherApp bridge={bridge} />);
    await flush();
    const seen = calls.length;
    await advance(10_000);
    expect(calls.slice(seen).map((c) => c.url)).toEqual(['http://127.0.0.1:3001/api/server/info']);
  });

  it('moves from the built-in backend to the stored one', async () => {
    const calls = stubFetch(() => ({ body: { status: 'ONLINE' } }));
    const { bridge } = fakeBridge({ ...storedSettings, backendUrl: 'http://127.0.0.1:3001' });
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(calls.map((c) => c.url)).toEqual([
      serverInfoUrl(DEFAULT_BACKEND_URL),
      'http://127.0.0.1:3001/api/server/info',
    ]);
  });

  it('a differing connectServer updates the setting and saves all other values as they are', async () => {
    stubFetch(() => ({ body: { status: 'ONLINE', connectServer: 'mc.example.org:25570' } }));
    const { bridge } = fakeBridge(storedSettings);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(bridge.saveSettings).toHaveBeenCalledTimes(1);
    expect(bridge.saveSettings).toHaveBeenCalledWith({ ...storedSettings, autoConnectServer: 'mc.example.org:25570' });
    // Same address on the next tick: nothing more to save.
    await advance(10_000);
    expect(bridge.saveSettings).toHaveBeenCalledTimes(1);
  });

  it('a reply that comes before the stored settings never saves the built-in ones', async () => {
    stubFetch(() => ({ body: { status: 'ONLINE', connectServer: 'mc.example.org:25570' } }));
    const gate = deferred<UiSettings | null>();
    const { bridge } = fakeBridge(gate.promise);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(bridge.saveSettings).not.toHaveBeenCalled();

    gate.resolve(storedSettings);
    await flush();
    expect(bridge.saveSettings).toHaveBeenCalledTimes(1);
    expect(bridge.saveSettings).toHaveBeenCalledWith({ ...storedSettings, autoConnectServer: 'mc.example.org:25570' });
  });

  it('a connectServer from the fallback changes the setting in memory only', async () => {
    stubFetch((url) =>
      url === FALLBACK_STATUS_URL
        ? { body: { status: 'ONLINE', connectServer: 'mc.example.org:1' } }
        : { throws: true },
    );
    const { bridge } = fakeBridge(storedSettings);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    await advance(10_000);
    expect(bridge.saveSettings).not.toHaveBeenCalled();
    // The changed setting is what the next profile save carries.
    fireEvent.click(screen.getByTitle(/Сборка Scout/));
    expect(bridge.saveSettings).toHaveBeenLastCalledWith(
      expect.objectContaining({ autoConnectServer: 'mc.example.org:1', profile: 'scout', ramMb: 3072 }),
    );
  });
});

describe('account status poll', () => {
  it('asks every 5 s while not approved, ignores failures and equal statuses, stops on "ACTIVE"', async () => {
    signIn({ status: 'PENDING_TELEGRAM', telegramVerificationCode: 'AB12' });
    const meReplies: Reply[] = [
      { throws: true },
      { status: 401, body: { error: 'no' } },
      { body: { status: 'PENDING_TELEGRAM', username: 'Renamed' } },
      { body: { status: 'ACTIVE', skinUrl: '/skins/7.png' } },
    ];
    const calls = stubFetch((url) => (url.endsWith('/api/user/me') ? meReplies.shift()! : { status: 500 }));
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    const meCalls = () => calls.filter((c) => c.url.endsWith('/api/user/me'));
    expect(meCalls()).toHaveLength(0);
    expect(playButton()).toHaveTextContent('ОЖИДАЕТ ВАЙТЛИСТ');

    await advance(15_000);
    expect(meCalls()).toHaveLength(3);
    expect(meCalls()[0].url).toBe(`${DEFAULT_BACKEND_URL}/api/user/me`);
    expect(meCalls()[0].init?.headers).toEqual({ Authorization: 'Bearer tok-1' });
    // Equal status: other keys are not taken over.
    expect(screen.getByText('Steve')).toBeInTheDocument();
    expect(screen.getByText('Ожидает подтверждения')).toBeInTheDocument();

    await advance(5_000);
    expect(screen.getByText('Вайтлист активен')).toBeInTheDocument();
    expect(playButton()).toHaveTextContent('ИГРАТЬ');
    expect(playButton()).toBeEnabled();
    expect(screen.queryByText('Вайтлист на проверке')).toBeNull();
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual({
      id: '7',
      username: 'Steve',
      role: 'USER',
      status: 'ACTIVE',
      telegramVerificationCode: 'AB12',
      skinUrl: '/skins/7.png',
    });

    await advance(20_000);
    expect(meCalls()).toHaveLength(4);
  });

  it('does not poll for an approved user or a guest', async () => {
    signIn({ status: 'ACTIVE' });
    const calls = stubFetch(() => ({ status: 500 }));
    const { unmount } = render(<LauncherApp bridge={fakeBridge().bridge} />);
    await advance(12_000);
    unmount();
    localStorage.clear();
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await advance(12_000);
    expect(calls.filter((c) => c.url.endsWith('/api/user/me'))).toHaveLength(0);
  });

  it('a reply that arrives after sign-out does not bring the user back', async () => {
    signIn({ status: 'PENDING' });
    const me = deferred<Reply>();
    stubFetch((url) => (url.endsWith('/api/user/me') ? me.promise : { status: 500 }));
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await advance(5_000);
    fireEvent.click(screen.getByTitle('Выйти из аккаунта'));
    me.resolve({ body: { status: 'ACTIVE' } });
    await flush();
    expect(screen.getByText('Гостевой режим')).toBeInTheDocument();
    expect(localStorage.getItem('user')).toBeNull();
  });
});

describe('Play', () => {
  it.each([
    [{ status: 'PENDING_TELEGRAM' }, 'RUNNING', 'ОЖИДАЕТ ВАЙТЛИСТ', false],
    [{ status: 'ACTIVE' }, 'RUNNING', 'В ИГРЕ', false],
    [{ status: 'ACTIVE' }, 'DOWNLOADING', 'ЗАГРУЗКА...', false],
    [{ status: 'ACTIVE' }, 'STARTING', 'ЗАПУСК...', false],
    [{ status: 'ACTIVE' }, 'IDLE', 'ИГРАТЬ', true],
    [{ status: 'PENDING' }, 'IDLE', 'ИГРАТЬ', true],
    [{ status: 'BANNED' }, 'IDLE', 'ИГРАТЬ', true],
    [null, 'IDLE', 'ИГРАТЬ', true],
    [null, 'SOMETHING', 'ИГРАТЬ', true],
  ])('user %j, game %s: %s', (user, status, label, enabled) => {
    expect(playState(user as UserRecord | null, status)).toMatchObject({ label, enabled });
  });

  it('follows the host status events on screen', async () => {
    signIn({ status: 'ACTIVE' });
    stubFetch(() => ({ status: 500 }));
    const { bridge, emit } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    await flush();
    await emit.status('RUNNING');
    expect(playButton()).toHaveTextContent('В ИГРЕ');
    expect(playButton()).toBeDisabled();
    await emit.status('IDLE');
    expect(playButton()).toHaveTextContent('ИГРАТЬ');
    expect(screen.getByTitle(/Сборка Apex/)).toBeInTheDocument();
  });

  it('a guest gets the sign-in dialog and nothing starts', async () => {
    stubFetch(() => ({ status: 500 }));
    const { bridge } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(authModal.props.at(-1)!.isOpen).toBe(false);
    fireEvent.click(playButton());
    await flush();
    expect(bridge.launchGame).not.toHaveBeenCalled();
    expect(authModal.props.at(-1)!.isOpen).toBe(true);
    expect(playButton()).toHaveTextContent('ИГРАТЬ');
  });

  it('a token without a user is a guest too', async () => {
    localStorage.setItem('token', 'tok');
    stubFetch(() => ({ status: 500 }));
    const { bridge } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    fireEvent.click(playButton());
    await flush();
    expect(bridge.launchGame).not.toHaveBeenCalled();
    expect(authModal.props.at(-1)!.isOpen).toBe(true);
  });

  it('shows the first step at once and launches with the session and settings', async () => {
    signIn({ status: 'ACTIVE' });
    stubFetch(() => ({ status: 500 }));
    const { bridge, emit } = fakeBridge({ ...storedSettings, profile: '' });
    const launch = deferred<void>();
    bridge.launchGame.mockReturnValue(launch.promise);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    fireEvent.click(playButton());
    await flush();

    expect(playButton()).toHaveTextContent('ЗАГРУЗКА...');
    expect(screen.getByTestId('progress-step')).toHaveTextContent('Подготовка к запуску игры...');
    expect(screen.getByTestId('progress-percent')).toHaveTextContent('10%');
    // Screen readers hear the state and the step politely; the percent in tens.
    const spoken = () => document.getElementById('announce-polite')?.textContent;
    expect(spoken()).toBe('Кнопка запуска: ЗАГРУЗКА... — Подготовка к запуску игры... 10%');
    expect(screen.queryByTitle(/Сборка Scout/)).toBeNull();
    expect(bridge.launchGame).toHaveBeenCalledWith({
      user: { id: '7', username: 'Steve', accessToken: 'tok-1' },
      ramMb: 8192,
      javaPath: '/opt/jdk17/bin/java',
      backendUrl: DEFAULT_BACKEND_URL,
      profile: 'vanguard',
    });

    await emit.progress({ step: 'Загрузка модов', progress: 45, currentFile: 'mods/create-1.20.1.jar' });
    expect(screen.getByTestId('progress-step')).toHaveTextContent('Загрузка модов');
    expect(screen.getByTestId('progress-fill')).toHaveStyle({ width: '45%' });
    expect(screen.getByRole('progressbar', { name: 'Загрузка модов' })).toHaveAttribute('aria-valuenow', '45');
    expect(spoken()).toBe('Кнопка запуска: ЗАГРУЗКА... — Загрузка модов 40%');
    expect(screen.getByTestId('progress-file')).toHaveTextContent('mods/create-1.20.1.jar');
    await emit.progress({ step: '', progress: 60 });
    expect(screen.getByTestId('progress-step')).toHaveTextContent('Запуск...');
    expect(screen.queryByTestId('progress-file')).toBeNull();
  });

  it.each([
    [
      'a host error text',
      'Failed to spawn Java: No such file or directory',
      'Failed to spawn Java: No such file or directory',
    ],
    ['an Error object', new Error('network down'), 'network down'],
  ])('a launch rejected with %s shows the alert and returns to the profiles', async (_name, rejection, text) => {
    signIn({ status: 'ACTIVE' });
    stubFetch(() => ({ status: 500 }));
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = fakeBridge();
    bridge.launchGame.mockImplementation(() => Promise.reject(rejection));
    render(<LauncherApp bridge={bridge} />);
    await flush();
    fireEvent.click(playButton());
    await flush();
    expect(alert).toHaveBeenCalledWith(`Ошибка при запуске игры: ${text}`);
    expect(document.getElementById('announce-assertive')).toHaveTextContent(`Ошибка при запуске игры: ${text}`);
    expect(playButton()).toHaveTextContent('ИГРАТЬ');
    expect(screen.getByTitle(/Сборка Vanguard/)).toBeInTheDocument();
    expect(screen.queryByTestId('progress')).toBeNull();
  });
});

describe('log lines', () => {
  it('the 102nd line pushes out the oldest, leaving 101', async () => {
    stubFetch(() => ({ status: 500 }));
    const { bridge, emit } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(screen.queryByTestId('log-dot')).toBeNull();
    for (let i = 1; i <= 102; i++) await emit.log(`line ${i}`);
    expect(screen.getByTestId('log-dot')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    const body = screen.getByTestId('console-body');
    const lines = within(body).getAllByText(/^line \d+$/);
    expect(lines).toHaveLength(101);
    expect(lines[0]).toHaveTextContent('line 2');
    expect(lines[100]).toHaveTextContent('line 102');

    expect(bridge.linesCleared).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle('Очистить консоль'));
    expect(screen.getByText('Логи пусты. Запустите игру для просмотра вывода процесса.')).toBeInTheDocument();
    expect(screen.queryByTestId('log-dot')).toBeNull();
    // A page the shell makes again must not bring the cleared lines back.
    expect(bridge.linesCleared).toHaveBeenCalledTimes(1);
  });
});

describe('main screen', () => {
  it('profile buttons set memory and save; apex overrides a custom memory', async () => {
    stubFetch(() => ({ status: 500 }));
    const { bridge } = fakeBridge(storedSettings);
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(screen.getByTitle(/Сборка Vanguard/)).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByTitle('Сборка Apex: Ультра шейдеры и кинематографичные эффекты (6 GB RAM)'));
    expect(bridge.saveSettings).toHaveBeenLastCalledWith({ ...storedSettings, profile: 'apex', ramMb: 6144 });
    expect(screen.getByTitle(/Сборка Apex/)).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByTitle(/Сборка Scout/));
    expect(bridge.saveSettings).toHaveBeenLastCalledWith({ ...storedSettings, profile: 'scout', ramMb: 3072 });
  });

  it('sign-out clears the session without a backend call', async () => {
    signIn({ status: 'ACTIVE' });
    const calls = stubFetch(() => ({ status: 500 }));
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    const before = calls.length;
    fireEvent.click(screen.getByTitle('Выйти из аккаунта'));
    expect(screen.getByText('Гостевой режим')).toBeInTheDocument();
    expect(localStorage.getItem('token')).toBeNull();
    expect(localStorage.getItem('user')).toBeNull();
    expect(calls.length).toBe(before);
  });

  it.each([
    ['role ADMIN', { role: 'ADMIN', username: 'Moderator' }, true, true],
    ['name "Admin" in another case', { role: 'USER', username: 'aDmIn' }, true, false],
    ['a plain player', { role: 'USER', username: 'administrator' }, false, false],
  ])('administrator view for %s', async (_name, user, adminView, devBadge) => {
    signIn({ status: 'ACTIVE', ...user });
    stubFetch(() => ({ status: 500 }));
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    await flush();
    expect(!!screen.queryByTitle('Панель управления игроками (Вайтлисты, роли, профили)')).toBe(adminView);
    expect(!!screen.queryByText('DEV')).toBe(devBadge);
  });

  it.each([
    ['the deep link when the record has one', 'https://t.me/SomeBot?start=AB12', 'https://t.me/SomeBot?start=AB12'],
    ['the bot start link with the code otherwise', undefined, 'https://t.me/TarnholdBot?start=AB12'],
  ])('whitelist card: "Бот" opens %s', async (_name, deepLink, expected) => {
    signIn({ status: 'PENDING_TELEGRAM', telegramVerificationCode: 'AB12', telegramDeepLink: deepLink });
    stubFetch(() => ({ status: 500 }));
    const { bridge } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    await flush();
    expect(screen.getByText('Вайтлист на проверке')).toBeInTheDocument();
    expect(screen.getByTestId('bot-code')).toHaveTextContent('AB12');
    fireEvent.click(screen.getByText('Бот'));
    expect(bridge.openExternal).toHaveBeenCalledWith(expected);
  });

  it('whitelist card without a code has no bot box; other pending states have no card', async () => {
    signIn({ status: 'PENDING_TELEGRAM' });
    stubFetch(() => ({ status: 500 }));
    const first = render(<LauncherApp bridge={fakeBridge().bridge} />);
    expect(screen.getByText('Вайтлист на проверке')).toBeInTheDocument();
    expect(screen.queryByText('Код для бота')).toBeNull();
    first.unmount();
    signIn({ status: 'PENDING' });
    render(<LauncherApp bridge={fakeBridge().bridge} />);
    expect(screen.queryByText('Вайтлист на проверке')).toBeNull();
    expect(screen.getByText('Ожидает подтверждения')).toBeInTheDocument();
  });

  it('a failing game-folder request goes to the developer console only', async () => {
    stubFetch(() => ({ status: 500 }));
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { bridge } = fakeBridge();
    bridge.openGameDir.mockImplementation(() => Promise.reject('open failed'));
    render(<LauncherApp bridge={bridge} />);
    fireEvent.click(screen.getByTitle('Папка с игрой'));
    await flush();
    expect(consoleError).toHaveBeenCalledWith(expect.any(String), 'open failed');
    expect(alert).not.toHaveBeenCalled();
  });
});

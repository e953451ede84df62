import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherApp } from '../app/LauncherApp';
import { PREPARE_AHEAD_KEY } from '../app/hooks/usePrepareAhead';
import { PREPARE_EVERY_MS, PREPARE_FIRST_MS, PREPARE_SETTLE_MS } from '../app/hooks/usePrepareGame';
import { createBridge, type ShellInternals } from '../common/bridge';
import { builtinSettings } from '../common/config';
import type { UiSettings, UserRecord } from '../common/types';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>()),
);

const stored: UiSettings = {
  ...builtinSettings(),
  profile: 'apex',
  backendUrl: 'https://cdn.example',
  javaPath: '/opt/jdk17/bin/java',
};

function signIn(user: Partial<UserRecord> = {}) {
  localStorage.setItem('token', 'tok-1');
  localStorage.setItem('user', JSON.stringify({ id: '7', username: 'Steve', role: 'USER', status: 'ACTIVE', ...user }));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

async function start(setup: (f: ReturnType<typeof fakeBridge>) => void = () => {}) {
  const fake = fakeBridge(stored);
  setup(fake);
  const view = render(<LauncherApp bridge={fake.bridge} />);
  await settle();
  return { ...fake, view };
}

const line = () => screen.queryByTestId('prepare-line');
const setHidden = (hidden: boolean) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame'] });
  stubFetch(() => ({ status: 500 }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setHidden(false);
});

describe('when the page asks for a preparation', () => {
  it('20 s after opening, 2 s after a profile change, then every 30 minutes, with the launch values', async () => {
    signIn();
    const { bridge, emit } = await start();
    await advance(PREPARE_FIRST_MS - 1);
    expect(bridge.prepareGame).not.toHaveBeenCalled();
    await advance(1);
    expect(bridge.prepareGame.mock.calls).toEqual([['apex', 'https://cdn.example', '/opt/jdk17/bin/java']]);
    await emit.prepare({ kind: 'done', fetched: 3, checked: 40 });

    fireEvent.click(screen.getByRole('button', { name: /Scout/ }));
    fireEvent.click(screen.getByRole('button', { name: /Vanguard/ }));
    await advance(PREPARE_SETTLE_MS - 1);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(1);
    await advance(1);
    // Two quick changes make one preparation, of what is chosen last.
    expect(bridge.prepareGame.mock.calls.slice(1)).toEqual([
      ['vanguard', 'https://cdn.example', '/opt/jdk17/bin/java'],
    ]);
    await emit.prepare({ kind: 'done', fetched: 0, checked: 40 });

    await advance(PREPARE_EVERY_MS - PREPARE_FIRST_MS - PREPARE_SETTLE_MS);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(3);
  });

  it('a change while its own preparation runs is prepared once that one ends', async () => {
    signIn();
    const { bridge, emit } = await start();
    await advance(PREPARE_FIRST_MS);
    fireEvent.click(screen.getByRole('button', { name: /Scout/ }));
    await advance(PREPARE_SETTLE_MS);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(1);
    await emit.prepare({ kind: 'done', fetched: 1, checked: 40 });
    await advance(PREPARE_SETTLE_MS);
    expect(bridge.prepareGame.mock.calls.map((c) => c[0])).toEqual(['apex', 'scout']);
  });

  it('a trigger missed while the window was hidden runs once when it is shown', async () => {
    signIn();
    const { bridge } = await start();
    setHidden(true);
    await advance(PREPARE_FIRST_MS + PREPARE_EVERY_MS);
    expect(bridge.prepareGame).not.toHaveBeenCalled();
    setHidden(false);
    await settle();
    expect(bridge.prepareGame).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a guest', () => {}, async () => {}],
    ['a player waiting for the whitelist', () => signIn({ status: 'PENDING_TELEGRAM' }), async () => {}],
    ['a player not yet approved', () => signIn({ status: 'PENDING' }), async () => {}],
    [
      'the switch off',
      () => {
        signIn();
        localStorage.setItem(PREPARE_AHEAD_KEY, 'off');
      },
      async () => {},
    ],
    [
      'a game running',
      () => signIn(),
      async ({ emit }: ReturnType<typeof fakeBridge>) => {
        await emit.status('RUNNING');
      },
    ],
    [
      'a launch preparing',
      () => signIn(),
      async ({ bridge }: ReturnType<typeof fakeBridge>) => {
        bridge.launchGame.mockImplementation(() => new Promise(() => {}));
        fireEvent.click(screen.getByRole('button', { name: /ИГРАТЬ/ }));
        await settle();
      },
    ],
    [
      'the file check running',
      () => signIn(),
      async ({ bridge }: ReturnType<typeof fakeBridge>) => {
        bridge.verifyGameFiles.mockImplementation(() => new Promise(() => {}));
        fireEvent.click(screen.getByTitle('Настройки памяти и Java'));
        fireEvent.click(screen.getByRole('button', { name: 'Проверить файлы игры' }));
        await settle();
      },
    ],
  ])('never for %s', async (_what, before, during) => {
    before();
    const fake = await start();
    await during(fake);
    await advance(PREPARE_FIRST_MS);
    const other = screen.queryByRole('button', { name: /Scout/ });
    if (other) fireEvent.click(other);
    await advance(PREPARE_EVERY_MS);
    expect(fake.bridge.prepareGame).not.toHaveBeenCalled();
    expect(line()).toBeNull();
  });

  it('never in a browser without the desktop host', async () => {
    signIn();
    const { bridge } = await start(({ bridge }) => {
      bridge.isDesktopShell = () => false;
    });
    await advance(PREPARE_FIRST_MS + PREPARE_EVERY_MS);
    expect(bridge.prepareGame).not.toHaveBeenCalled();
  });

  it('a player approved after the first run was due is prepared for shortly after', async () => {
    signIn({ status: 'PENDING' });
    let approved = false;
    stubFetch((url) => (url.endsWith('/api/user/me') && approved ? { body: { status: 'ACTIVE' } } : { status: 500 }));
    const { bridge } = await start();
    await advance(PREPARE_FIRST_MS);
    expect(bridge.prepareGame).not.toHaveBeenCalled();
    approved = true;
    await advance(5_000);
    expect(screen.getByText('Вайтлист активен')).toBeTruthy();
    expect(bridge.prepareGame).not.toHaveBeenCalled();
    await advance(PREPARE_SETTLE_MS);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(1);
  });
});

describe('the line under the Play button', () => {
  it('shows progress, readiness and a failure with its reason, never as an alert', async () => {
    signIn();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { emit } = await start();
    await advance(PREPARE_FIRST_MS);
    expect(line()).toBeNull();

    const cases: Array<[Parameters<typeof emit.prepare>[0], string]> = [
      [{ kind: 'progress', step: 'Java', done: 0, total: 1 }, 'Подготовка обновления…'],
      [
        { kind: 'progress', step: 'Моды', done: 12, total: 40, file: 'mods/a.jar' },
        'Подготовка обновления: 12 из 40 файлов',
      ],
      [{ kind: 'progress', step: 'Моды', done: 3, total: 21 }, 'Подготовка обновления: 3 из 21 файла'],
      [{ kind: 'done', fetched: 12, checked: 40 }, 'Игра готова к запуску'],
    ];
    for (const [event, text] of cases) {
      await emit.prepare(event);
      expect(line()?.textContent).toBe(text);
    }
    // A later event of a preparation that has ended changes nothing.
    await emit.prepare({ kind: 'progress', step: 'Моды', done: 1, total: 40 });
    expect(line()?.textContent).toBe('Игра готова к запуску');

    await advance(PREPARE_EVERY_MS);
    await emit.prepare({ kind: 'failed', reason: 'Сервер файлов не ответил' });
    expect(line()?.textContent).toBe('Подготовка не удалась — всё скачается при запуске');
    expect(line()?.getAttribute('title')).toBe('Сервер файлов не ответил');
    expect(line()?.closest('[aria-live=assertive], [role=alert]')).toBeNull();
    expect(alert).not.toHaveBeenCalled();
  });

  it('a refused command shows the failure line with the host text as its reason', async () => {
    signIn();
    const { bridge } = await start();
    bridge.prepareGame.mockRejectedValue('Unknown command: prepare_game');
    await advance(PREPARE_FIRST_MS);
    expect(line()?.textContent).toBe('Подготовка не удалась — всё скачается при запуске');
    expect(line()?.getAttribute('title')).toBe('Unknown command: prepare_game');
  });

  it('events that come before the command answers count: the host may run ahead of its reply', async () => {
    signIn();
    const { bridge, emit } = await start();
    let answer!: (v: { started: true }) => void;
    bridge.prepareGame.mockImplementation(() => new Promise((r) => (answer = r)));
    await advance(PREPARE_FIRST_MS);
    await emit.prepare({ kind: 'progress', step: 'Моды', done: 4, total: 4 });
    await emit.prepare({ kind: 'done', fetched: 4, checked: 0 });
    answer({ started: true });
    await settle();
    expect(line()?.textContent).toBe('Игра готова к запуску');
  });

  it.each(['metered', 'busy', 'game_running'])('an answer "%s" shows nothing', async (reason) => {
    signIn();
    const { bridge, emit } = await start();
    await advance(PREPARE_FIRST_MS);
    await emit.prepare({ kind: 'done', fetched: 0, checked: 40 });
    expect(line()).not.toBeNull();
    bridge.prepareGame.mockResolvedValue({ started: false, reason });
    await advance(PREPARE_EVERY_MS);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(2);
    expect(line()).toBeNull();
  });

  it('gives way to a launch: gone at Play, and the stopped preparation brings nothing back', async () => {
    signIn();
    const { bridge, emit } = await start();
    let finish!: () => void;
    bridge.launchGame.mockImplementation(() => new Promise<void>((r) => (finish = r)));
    await advance(PREPARE_FIRST_MS);
    await emit.prepare({ kind: 'progress', step: 'Моды', done: 5, total: 40 });
    expect(line()).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /ИГРАТЬ/ }));
    await settle();
    expect(line()).toBeNull();
    expect(screen.getByTestId('progress-step').textContent).toBe('Подготовка к запуску игры...');
    await emit.prepare({ kind: 'progress', step: 'Моды', done: 6, total: 40 });
    await emit.prepare({ kind: 'stopped' });
    await emit.status('RUNNING');
    finish();
    await emit.status('IDLE');
    expect(line()).toBeNull();
  });
});

describe('"Готовить игру заранее"', () => {
  const openSettings = async () => {
    fireEvent.click(screen.getByTitle('Настройки памяти и Java'));
    await settle();
  };
  const checkbox = () => screen.getByRole('checkbox', { name: 'Готовить игру заранее' }) as HTMLInputElement;

  it('is on by default, kept by the page on save (not in the settings file), dropped on cancel', async () => {
    signIn();
    const { bridge, emit, view } = await start();
    await advance(PREPARE_FIRST_MS);
    await emit.prepare({ kind: 'done', fetched: 0, checked: 40 });
    expect(line()).not.toBeNull();
    await openSettings();
    expect(checkbox().checked).toBe(true);
    fireEvent.click(checkbox());
    fireEvent.click(screen.getByText('Отмена'));
    await openSettings();
    expect(checkbox().checked).toBe(true);
    fireEvent.click(checkbox());
    fireEvent.click(screen.getByText('Сохранить'));
    await settle();
    expect(localStorage.getItem(PREPARE_AHEAD_KEY)).toBe('off');
    expect(Object.keys(bridge.saveSettings.mock.calls[0][0]).sort()).toEqual(Object.keys(builtinSettings()).sort());
    expect(line()).toBeNull();
    await advance(PREPARE_EVERY_MS);
    expect(bridge.prepareGame).toHaveBeenCalledTimes(1);

    view.unmount();
    const next = await start();
    await openSettings();
    expect(checkbox().checked).toBe(false);
    fireEvent.click(checkbox());
    fireEvent.click(screen.getByText('Сохранить'));
    await settle();
    expect(localStorage.getItem(PREPARE_AHEAD_KEY)).toBe('on');
    // Switched on after the first run was due: prepared shortly after.
    await advance(PREPARE_FIRST_MS);
    expect(next.bridge.prepareGame).toHaveBeenCalledTimes(1);
  });

  it('is not offered in a browser', async () => {
    await start(({ bridge }) => {
      bridge.isDesktopShell = () => false;
    });
    await openSettings();
    expect(screen.getByText('Настройки Клиента')).toBeTruthy();
    expect(screen.queryByRole('checkbox', { name: 'Готовить игру заранее' })).toBeNull();
  });
});

describe('bridge', () => {
  it('sends prepare_game with the launch keys and hands on the four events', async () => {
    const listeners: Record<string, (p: unknown) => void> = {};
    const invoke = vi.fn(async () => ({ started: false, reason: 'metered' }));
    const internals = {
      invoke,
      listen: (event: string, cb: (p: unknown) => void) => (listeners[event] = cb),
      window: {},
    } as unknown as ShellInternals;
    const bridge = createBridge({ __TARNHOLD_INTERNALS__: internals });
    expect(await bridge.prepareGame('apex', 'http://127.0.0.1:3001', '')).toEqual({
      started: false,
      reason: 'metered',
    });
    expect(invoke).toHaveBeenCalledWith('prepare_game', {
      profile: 'apex',
      backendUrl: 'http://127.0.0.1:3001',
      javaPath: '',
    });

    const seen: unknown[] = [];
    await bridge.onPrepare((e) => seen.push(e));
    listeners['prepare:progress']({ step: 'Моды', done: 2, total: 9, file: 'mods/b.jar' });
    listeners['prepare:done']({ fetched: 2, checked: 9 });
    listeners['prepare:failed']({ reason: 'нет места' });
    listeners['prepare:stopped']({});
    expect(seen).toEqual([
      { kind: 'progress', step: 'Моды', done: 2, total: 9, file: 'mods/b.jar' },
      { kind: 'done', fetched: 2, checked: 9 },
      { kind: 'failed', reason: 'нет места' },
      { kind: 'stopped' },
    ]);

    const browser = createBridge({});
    await expect(browser.prepareGame('apex', 'x', '')).rejects.toThrow();
    await expect(browser.onPrepare(() => {})).resolves.toBeUndefined();
  });
});

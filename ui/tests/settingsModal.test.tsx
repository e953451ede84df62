import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsModal } from '../account/SettingsModal';
import type { Bridge } from '../common/bridge';
import { builtinSettings, DEFAULT_BACKEND_URL, DEFAULT_GAME_SERVER } from '../common/config';
import type { UiSettings, UserRecord } from '../common/types';
import { inTurn, stubFetch, type Reply } from './support/stubFetch';

const stored: UiSettings = {
  ...builtinSettings(),
  ramMb: 8192,
  javaPath: '/opt/jdk17/bin/java',
  backendUrl: 'http://old-backend.test',
  autoConnectServer: 'mc.old.test:25565',
  fullscreen: true,
  resolution: { width: 1280, height: 720 },
  profile: 'vanguard',
};

const ADMIN: UserRecord = { id: 'a1', username: 'Boss', role: 'ADMIN', status: 'ACTIVE' };
const ADMIN_BY_NAME: UserRecord = { id: 'a2', username: 'aDmIn', role: 'USER', status: 'ACTIVE' };
const PLAYER: UserRecord = { id: 'p1', username: 'Steve', role: 'USER', status: 'ACTIVE' };

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup({
  settings = stored,
  user = PLAYER as UserRecord | null,
  token = 'tok-1' as string | null,
  isOpen = true,
} = {}) {
  const onSave = vi.fn();
  const onClose = vi.fn();
  const bridge = { openGameDir: vi.fn(async () => {}) };
  const draw = (open: boolean, s: UiSettings = settings) => (
    <SettingsModal
      isOpen={open}
      onClose={onClose}
      settings={s}
      onSave={onSave}
      user={user}
      token={token}
      bridge={bridge as unknown as Bridge}
    />
  );
  const view = render(draw(isOpen));
  const reopen = (open: boolean, s?: UiSettings) => view.rerender(draw(open, s));
  return { onSave, onClose, bridge, reopen, container: view.container };
}

const slider = () => screen.getByRole('slider') as HTMLInputElement;
const ramLabel = () => screen.getByTestId('ram-label');
const card = (label: string) => screen.getByText(label).closest('button')!;
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const backendField = () => field(DEFAULT_BACKEND_URL);
const serverField = () => field('192.168.1.10:25565');
const type = (input: HTMLInputElement, value: string) => fireEvent.change(input, { target: { value } });

async function save() {
  await act(async () => {
    fireEvent.click(screen.getByText('Сохранить'));
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

afterEach(() => vi.unstubAllGlobals());

describe('SettingsModal', () => {
  it('draws nothing while closed; its sections, cards and labels when open', () => {
    const { container, reopen } = setup({ isOpen: false });
    expect(container).toBeEmptyDOMElement();
    reopen(true);
    expect(screen.getByRole('heading')).toHaveTextContent('Настройки Клиента');
    expect(screen.getByText('Сборки производительности, выделение памяти и подключение')).toBeInTheDocument();
    for (const [label, badge, first, second] of [
      ['Scout', '3 GB', 'Макс. FPS', 'Слабые ПК и ноутбуки'],
      ['Vanguard', '4 GB', 'Боевой стандарт', 'Комфортные 100+ FPS'],
      ['Apex', '6 GB', 'Ультра графон', 'Шейдеры и лучи света'],
    ]) {
      expect(card(label)).toHaveTextContent(`${label}${badge}${first}${second}`);
    }
    expect(card('Vanguard')).toHaveAttribute('aria-pressed', 'true');
    expect(slider()).toHaveAttribute('min', '2048');
    expect(slider()).toHaveAttribute('max', '16384');
    expect(slider()).toHaveAttribute('step', '512');
    expect(slider().value).toBe('8192');
    expect(ramLabel()).toHaveTextContent('8.0 GB (8192 MB)');
    expect(field('Автоопределение (Temurin / Oracle JDK 17)').value).toBe('/opt/jdk17/bin/java');
  });

  it.each([
    [3072, '3.0 GB (3072 MB)'],
    [2560, '2.5 GB (2560 MB)'],
    [16384, '16.0 GB (16384 MB)'],
    [0, '4.0 GB (4096 MB)'],
    [1000, '1.0 GB (1000 MB)'],
    [20480, '20.0 GB (20480 MB)'],
  ])('stored memory %i shows "%s" and is saved back as shown', async (ramMb, label) => {
    stubFetch(async () => ({ status: 200 }));
    const { onSave } = setup({ settings: { ...stored, ramMb } });
    expect(ramLabel()).toHaveTextContent(label);
    await save();
    expect(onSave).toHaveBeenCalledWith({ ...stored, ramMb: ramMb || 4096 });
  });

  it('slider values parse base 10 and leave the profile; a profile card resets the memory', async () => {
    const { onSave } = setup();
    fireEvent.click(card('Apex'));
    expect(ramLabel()).toHaveTextContent('6.0 GB (6144 MB)');
    fireEvent.change(slider(), { target: { value: '05120' } });
    expect(ramLabel()).toHaveTextContent('5.0 GB (5120 MB)');
    expect(card('Apex')).toHaveAttribute('aria-pressed', 'true');
    await save();
    expect(onSave).toHaveBeenLastCalledWith({ ...stored, profile: 'apex', ramMb: 5120 });

    cleanup();
    setup();
    fireEvent.change(slider(), { target: { value: '10240' } });
    fireEvent.click(card('Scout'));
    expect(ramLabel()).toHaveTextContent('3.0 GB (3072 MB)');
  });

  it('a stored profile that is none of the three selects no card and is saved back unchanged', async () => {
    const { onSave } = setup({ settings: { ...stored, profile: 'legacy-pack' } });
    for (const label of ['Scout', 'Vanguard', 'Apex']) expect(card(label)).toHaveAttribute('aria-pressed', 'false');
    await save();
    expect(onSave).toHaveBeenCalledWith({ ...stored, profile: 'legacy-pack' });
  });

  it.each([
    ['role ADMIN', ADMIN, true],
    ['name "admin" in any case', ADMIN_BY_NAME, true],
    ['a player', PLAYER, false],
    ['nobody', null, false],
  ])('administrator section for %s', (_name, user, shown) => {
    setup({ user });
    expect(!!screen.queryByText('Параметры администратора (Скрыто от игроков)')).toBe(shown);
    expect(!!screen.queryByText('Адрес Сервера API / CDN / Yggdrasil')).toBe(shown);
    expect(!!screen.queryByText('Применяется для всех')).toBe(shown);
  });

  // Who pushes the server address, to which backend, with which body; what onSave receives.
  it.each<{
    name: string;
    user: UserRecord | null;
    token: string | null;
    backend?: string;
    server?: string;
    push: { url: string; body: unknown } | null;
  }>([
    { name: 'a player', user: PLAYER, token: 'tok-1', push: null },
    { name: 'an admin who keeps the address', user: ADMIN, token: 'tok-1', backend: 'http://new.test', push: null },
    { name: 'an admin without a token', user: ADMIN, token: null, server: 'mc.new.test:25570', push: null },
    {
      name: 'an admin who changes the address (trimmed in the body only)',
      user: ADMIN,
      token: 'tok-1',
      server: '  mc.new.test:25570 ',
      push: { url: 'http://old-backend.test/api/admin/server-config', body: { connectServer: 'mc.new.test:25570' } },
    },
    {
      name: 'an admin by name who changes both addresses (push goes to the new backend)',
      user: ADMIN_BY_NAME,
      token: 'tok-1',
      backend: 'http://new-backend.test',
      server: 'mc.new.test:25570',
      push: { url: 'http://new-backend.test/api/admin/server-config', body: { connectServer: 'mc.new.test:25570' } },
    },
  ])('save by $name', async ({ user, token, backend, server, push }) => {
    const calls = stubFetch(async () => ({ status: 200, body: { success: true } }));
    const { onSave, onClose } = setup({ user, token });
    if (backend !== undefined) type(backendField(), backend);
    if (server !== undefined) type(serverField(), server);
    type(field('Автоопределение (Temurin / Oracle JDK 17)'), '');
    await save();
    if (push) {
      expect(calls).toHaveLength(1);
      expect(calls[0].url).toBe(push.url);
      expect(calls[0].init.method).toBe('POST');
      expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: `Bearer ${token}` });
      expect(JSON.parse(String(calls[0].init.body))).toEqual(push.body);
    } else {
      expect(calls).toHaveLength(0);
    }
    expect(onSave).toHaveBeenCalledWith({
      ...stored,
      javaPath: '',
      backendUrl: backend ?? stored.backendUrl,
      autoConnectServer: server ?? stored.autoConnectServer,
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('waits for the push before saving; a network failure is logged and the save goes on', async () => {
    const reply = deferred<Reply>();
    stubFetch(() => reply.promise);
    const { onSave, onClose } = setup({ user: ADMIN });
    type(serverField(), 'mc.new.test:1');
    await save();
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Сохранить')).toBeEnabled();
    await act(async () => {
      reply.resolve({ status: 200 });
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ autoConnectServer: 'mc.new.test:1' }));
    expect(onClose).toHaveBeenCalledTimes(1);

    cleanup();
    vi.unstubAllGlobals();
    const failure = new TypeError('Failed to fetch');
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(failure)),
    );
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = setup({ user: ADMIN });
    type(serverField(), 'mc.other.test:2');
    await save();
    expect(consoleError).toHaveBeenCalledWith('Failed to sync server config to backend', failure);
    expect(second.onSave).toHaveBeenCalledWith(expect.objectContaining({ autoConnectServer: 'mc.other.test:2' }));
    expect(second.onClose).toHaveBeenCalled();
  });

  // A refused push keeps the dialog open with the reason and stores nothing of the change.
  it.each<{ name: string; reply: Reply; shows: string }>([
    {
      name: 'a refusal with its error',
      reply: { status: 400, body: { error: 'Укажите адрес игрового сервера в виде host:port' } },
      shows: 'Укажите адрес игрового сервера в виде host:port',
    },
    { name: 'a refusal without an error', reply: { status: 403, body: {} }, shows: 'Сервер отклонил новый адрес' },
    { name: 'a 2xx with success false', reply: { status: 200, body: { success: false } }, shows: 'Сервер отклонил' },
    { name: 'a failure status that is not JSON', reply: { status: 502, notJson: true }, shows: 'Сервер отклонил' },
  ])('the backend refuses the new server address: $name', async ({ reply, shows }) => {
    stubFetch(async () => reply);
    const { onSave, onClose } = setup({ user: ADMIN });
    type(serverField(), 'bad address:1');
    await save();
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toHaveTextContent(shows);
    expect(serverField().value).toBe('bad address:1');
  });

  it('after a refusal, a corrected address that the backend takes saves and closes; a reopening shows no old refusal', async () => {
    stubFetch(inTurn({ status: 400, body: { error: 'нет' } }, { status: 200, body: { success: true } }));
    const { onSave, onClose, reopen } = setup({ user: ADMIN });
    type(serverField(), 'bad address:1');
    await save();
    expect(screen.getByRole('alert')).toHaveTextContent('нет');
    type(serverField(), 'mc.good.test:1');
    await save();
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ autoConnectServer: 'mc.good.test:1' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();

    stubFetch(async () => ({ status: 400, body: { error: 'нет' } }));
    type(serverField(), 'bad address:2');
    await save();
    reopen(false);
    reopen(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // A save whose dialog went away (its "Отмена", its cross, or closed from outside) applies and closes nothing,
  // also when the dialog has been opened again meanwhile.
  it.each<{ name: string; leave: (reopen: (open: boolean) => void) => void; answer: Reply }>([
    {
      name: '"Отмена"',
      leave: () => fireEvent.click(screen.getByText('Отмена')),
      answer: { status: 200, body: { success: true } },
    },
    {
      name: 'the cross',
      leave: () => fireEvent.click(screen.getByTitle('Закрыть')),
      answer: { status: 200, body: { success: true } },
    },
    {
      name: 'closed and opened again from outside',
      leave: (reopen) => (reopen(false), reopen(true)),
      answer: { status: 400, body: { error: 'нет' } },
    },
  ])('a pending save is dropped after $name', async ({ leave, answer }) => {
    const reply = deferred<Reply>();
    stubFetch(() => reply.promise);
    const { onSave, onClose, reopen } = setup({ user: ADMIN });
    type(serverField(), 'mc.new.test:1');
    await save();
    leave(reopen);
    const closesBefore = onClose.mock.calls.length;
    await act(async () => {
      reply.resolve(answer);
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(closesBefore);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('"Отмена" drops the edits; every opening starts from the settings as they are then', async () => {
    const { onSave, onClose, reopen } = setup({ user: ADMIN });
    fireEvent.click(card('Scout'));
    type(serverField(), 'typed.test:1');
    fireEvent.click(screen.getByText('Отмена'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
    reopen(false);
    reopen(true);
    expect(card('Vanguard')).toHaveAttribute('aria-pressed', 'true');
    expect(serverField().value).toBe('mc.old.test:25565');

    reopen(false);
    reopen(true, { ...stored, profile: 'apex', ramMb: 6144, backendUrl: '', autoConnectServer: '', javaPath: '' });
    expect(card('Apex')).toHaveAttribute('aria-pressed', 'true');
    expect(backendField().value).toBe(DEFAULT_BACKEND_URL);
    expect(serverField().value).toBe(DEFAULT_GAME_SERVER);
  });

  it('opens the game folder without waiting and stays open, whatever the outcome', () => {
    const { bridge, onClose } = setup();
    bridge.openGameDir.mockImplementation(() => new Promise(() => {}));
    fireEvent.click(screen.getByText('Открыть папку игры (.tarnhold)'));
    bridge.openGameDir.mockImplementation(() => Promise.reject('no folder'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByText('Открыть папку игры (.tarnhold)'));
    expect(bridge.openGameDir).toHaveBeenCalledTimes(2);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('heading')).toHaveTextContent('Настройки Клиента');
  });
});

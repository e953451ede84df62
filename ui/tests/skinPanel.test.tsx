import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SkinPanel } from '../account/SkinPanel';
import { DEFAULT_SKIN_URL, resolveTextureUrl } from '../account/skinTextures';
import type { UserRecord } from '../common/types';

vi.mock('../account/skinViewer', () => ({
  VIEWER_WIDTH: 270,
  VIEWER_HEIGHT: 380,
  createPreviewViewer: vi.fn(),
}));
import { createPreviewViewer, type PreviewViewer } from '../account/skinViewer';

const BASE = 'http://127.0.0.1:3001/';
const TOKEN = 'tok-1';
const LOCAL = 'blob:http://local/preview-1';

type FakeViewer = { [K in keyof PreviewViewer]: ReturnType<typeof vi.fn> };

function fakeViewer(): FakeViewer {
  return {
    setAnimation: vi.fn(),
    loadSkin: vi.fn(async () => {}),
    loadCape: vi.fn(async () => {}),
    removeCape: vi.fn(),
    dispose: vi.fn(),
  };
}

const player = (extra: Partial<UserRecord> = {}): UserRecord => ({
  id: 'u1',
  username: 'Steve',
  status: 'ACTIVE',
  skinUrl: '/textures/skins/a.png',
  skinModel: 'classic',
  capeUrl: null,
  ...extra,
});

let viewer: FakeViewer;
let fetchMock: ReturnType<typeof vi.fn>;
let alertMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  viewer = fakeViewer();
  vi.mocked(createPreviewViewer).mockReset();
  vi.mocked(createPreviewViewer).mockImplementation(async () => viewer as unknown as PreviewViewer);
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  alertMock = vi.fn();
  vi.stubGlobal('alert', alertMock);
  Object.defineProperty(URL, 'createObjectURL', { value: vi.fn(() => LOCAL), configurable: true });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function renderPanel(props: { user?: UserRecord | null; token?: string | null; backendUrl?: string } = {}) {
  const onSkinUpdated = vi.fn();
  const onCapeUpdated = vi.fn();
  const all = {
    user: props.user === undefined ? player() : props.user,
    token: props.token === undefined ? TOKEN : props.token,
    backendUrl: props.backendUrl ?? BASE,
    onSkinUpdated,
    onCapeUpdated,
  };
  const view = render(<SkinPanel {...all} />);
  return {
    ...view,
    onSkinUpdated,
    onCapeUpdated,
    rerenderWith: (next: Partial<typeof all>) => view.rerender(<SkinPanel {...all} {...next} />),
  };
}

const viewerReady = () => waitFor(() => expect(createPreviewViewer).toHaveBeenCalled());
const reply = (status: number, body: unknown) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });

describe('texture addresses', () => {
  it.each([
    ['/skins/7.png', 'http://h:3001/', 'http://h:3001/skins/7.png'],
    ['skins/7.png', 'http://h:3001/', 'http://h:3001/skins/7.png'],
    ['skins/7.png', 'http://h:3001///', 'http://h:3001/skins/7.png'],
    ['/skins/7.png', 'http://h:3001', 'http://h:3001/skins/7.png'],
    ['https://cdn.example/s.png', 'http://h:3001/', 'https://cdn.example/s.png'],
    ['http://cdn.example/s.png', 'http://h:3001/', 'http://cdn.example/s.png'],
    ['blob:http://x/1234', 'http://h:3001/', 'blob:http://x/1234'],
    ['data:image/png;base64,AAAA', 'http://h:3001/', 'data:image/png;base64,AAAA'],
    ['', 'http://h:3001/', null],
    [null, 'http://h:3001/', null],
    [undefined, 'http://h:3001/', null],
  ])('%j under %s', (url, base, want) => {
    expect(resolveTextureUrl(url, base)).toBe(want);
  });
});

describe('viewer life', () => {
  it('a guest gets the default skin and the idle animation; nothing else is loaded', async () => {
    renderPanel({ user: null, token: null });
    await viewerReady();
    expect(vi.mocked(createPreviewViewer).mock.calls[0][1]).toBe(DEFAULT_SKIN_URL);
    await waitFor(() => expect(viewer.removeCape).toHaveBeenCalled());
    expect(viewer.setAnimation).toHaveBeenCalledWith('idle');
    expect(viewer.loadSkin).not.toHaveBeenCalled();
    expect(viewer.loadCape).not.toHaveBeenCalled();
    for (const b of [screen.getByText('Сменить Скин'), screen.getByText('Сменить Плащ')]) {
      expect(b.closest('button')).toBeDisabled();
    }
  });

  it('a player sees their own skin with their model and cape; unmounting disposes the viewer', async () => {
    const { unmount } = renderPanel({
      user: player({ skinModel: 'slim', capeUrl: 'textures/capes/c.png' }),
    });
    await viewerReady();
    expect(vi.mocked(createPreviewViewer).mock.calls[0][1]).toBe('http://127.0.0.1:3001/textures/skins/a.png');
    await waitFor(() =>
      expect(viewer.loadSkin).toHaveBeenCalledWith('http://127.0.0.1:3001/textures/skins/a.png', 'slim'),
    );
    expect(viewer.loadCape).toHaveBeenCalledWith('http://127.0.0.1:3001/textures/capes/c.png');
    expect(screen.getByText('Slim 3px (Alex)')).toHaveAttribute('aria-pressed', 'true');
    unmount();
    expect(viewer.dispose).toHaveBeenCalledTimes(1);
    expect(createPreviewViewer).toHaveBeenCalledTimes(1);
  });

  it('reloads on a new skin or cape, removes a missing cape, keeps the skin on sign-out and takes over the model', async () => {
    const { rerenderWith } = renderPanel();
    await waitFor(() => expect(viewer.loadSkin).toHaveBeenCalledTimes(1));
    rerenderWith({ user: player({ skinUrl: '/textures/skins/b.png', capeUrl: '/textures/capes/k.png' }) });
    await waitFor(() =>
      expect(viewer.loadSkin).toHaveBeenLastCalledWith('http://127.0.0.1:3001/textures/skins/b.png', 'classic'),
    );
    expect(viewer.loadCape).toHaveBeenLastCalledWith('http://127.0.0.1:3001/textures/capes/k.png');

    const removesBefore = viewer.removeCape.mock.calls.length;
    const loadsBefore = viewer.loadSkin.mock.calls.length;
    rerenderWith({ user: null, token: null });
    await waitFor(() => expect(viewer.removeCape.mock.calls.length).toBe(removesBefore + 1));
    expect(viewer.loadSkin.mock.calls.length).toBe(loadsBefore);

    rerenderWith({ user: player({ skinModel: 'slim' }) });
    await waitFor(() => expect(screen.getByText('Slim 3px (Alex)')).toHaveAttribute('aria-pressed', 'true'));
    await waitFor(() =>
      expect(viewer.loadSkin).toHaveBeenLastCalledWith('http://127.0.0.1:3001/textures/skins/a.png', 'slim'),
    );
    expect(createPreviewViewer).toHaveBeenCalledTimes(1);
  });

  it('runs without a preview when the viewer cannot be made', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.mocked(createPreviewViewer).mockImplementation(async () => {
      throw new Error('no WebGL');
    });
    const { onSkinUpdated } = renderPanel();
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to initialize 3D skin viewer:', expect.any(Error)));
    fireEvent.click(screen.getByText('Бег'));
    expect(screen.getByText('Покой')).toHaveAttribute('aria-pressed', 'true');
    fetchMock.mockResolvedValue(reply(200, {}));
    fireEvent.click(screen.getByText('Slim 3px (Alex)'));
    expect(onSkinUpdated).toHaveBeenCalledWith('/textures/skins/a.png', 'slim');
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Шаг', 'walk'],
    ['Бег', 'run'],
    ['Покой', 'idle'],
  ])('"%s" sets the %s animation', async (label, kind) => {
    renderPanel({ user: null, token: null });
    await waitFor(() => expect(viewer.setAnimation).toHaveBeenCalledWith('idle'));
    if (kind === 'idle') fireEvent.click(screen.getByText('Бег'));
    fireEvent.click(screen.getByText(label));
    expect(viewer.setAnimation).toHaveBeenLastCalledWith(kind);
    expect(screen.getByText(label)).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('model switch', () => {
  it('for a guest only moves the highlight', async () => {
    const { onSkinUpdated } = renderPanel({ user: null, token: null });
    await waitFor(() => expect(viewer.removeCape).toHaveBeenCalled());
    fireEvent.click(screen.getByText('Slim 3px (Alex)'));
    expect(screen.getByText('Slim 3px (Alex)')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Classic 4px (Steve)')).toHaveAttribute('aria-pressed', 'false');
    await act(async () => {});
    expect(viewer.loadSkin).not.toHaveBeenCalled();
    expect(onSkinUpdated).not.toHaveBeenCalled();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('for a player reloads, reports the stored address and saves the model', async () => {
    fetchMock.mockResolvedValue(reply(200, { success: true }));
    const { onSkinUpdated } = renderPanel();
    await waitFor(() => expect(viewer.loadSkin).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByText('Slim 3px (Alex)'));
    expect(viewer.loadSkin).toHaveBeenCalledWith('http://127.0.0.1:3001/textures/skins/a.png', 'slim');
    expect(onSkinUpdated).toHaveBeenCalledWith('/textures/skins/a.png', 'slim');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(BASE + '/api/user/skin-model');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' });
    expect(JSON.parse(init.body)).toEqual({ model: 'slim' });
  });

  // The backend keeps its model: the switch goes back to it and the status line says why.
  it.each([
    ['a refusal with its error', () => reply(400, { error: 'Неизвестная модель' }), 'Неизвестная модель'],
    ['a refusal that is not JSON', () => reply(502, '<html>bad gateway</html>'), 'Модель не сохранена'],
    ['a 2xx with success false', () => reply(200, { success: false }), 'Модель не сохранена'],
  ])('a model change the backend refuses (%s) goes back to the stored model', async (_name, answer, shows) => {
    fetchMock.mockImplementation(async () => answer());
    const { onSkinUpdated } = renderPanel();
    await waitFor(() => expect(viewer.loadSkin).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByText('Slim 3px (Alex)'));
    await waitFor(() => expect(screen.getByTestId('skin-status')).toHaveTextContent(shows));
    // Read out at once by screen readers.
    expect(screen.getByTestId('skin-status')).toHaveAttribute('role', 'alert');
    expect(screen.getByText('Classic 4px (Steve)')).toHaveAttribute('aria-pressed', 'true');
    expect(onSkinUpdated).toHaveBeenLastCalledWith('/textures/skins/a.png', 'classic');
    await waitFor(() =>
      expect(viewer.loadSkin).toHaveBeenLastCalledWith('http://127.0.0.1:3001/textures/skins/a.png', 'classic'),
    );
  });

  it('a failed model request only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    const { onSkinUpdated } = renderPanel({ user: player({ skinUrl: null }) });
    await viewerReady();
    fireEvent.click(screen.getByText('Slim 3px (Alex)'));
    expect(onSkinUpdated).toHaveBeenCalledWith('', 'slim');
    await waitFor(() => expect(warn).toHaveBeenCalledWith('Could not save model to backend:', expect.any(TypeError)));
    expect(alertMock).not.toHaveBeenCalled();
  });
});

const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: 'image/png' });

const KINDS = {
  skin: {
    input: 'skin-file',
    path: '/api/user/skin?model=classic',
    field: 'skinUrl',
    stored: '/textures/skins/new.png',
    okStatus: 'Скин обновлен!',
    busyStatus: 'Загрузка скина...',
    refusedFallback: 'Ошибка сервера: Не удалось сохранить скин',
    netAlert: 'Ошибка соединения при загрузке скина. Проверьте сеть или адрес сервера.',
    netLog: 'Skin upload failed:',
    nameAlert: 'Пожалуйста, выберите файл в формате PNG.',
  },
  cape: {
    input: 'cape-file',
    path: '/api/user/cape',
    field: 'capeUrl',
    stored: '/textures/capes/new.png',
    okStatus: 'Плащ установлен!',
    busyStatus: 'Загрузка плаща...',
    refusedFallback: 'Ошибка сервера: Не удалось сохранить плащ',
    netAlert: 'Ошибка соединения при загрузке плаща.',
    netLog: 'Cape upload failed:',
    nameAlert: 'Пожалуйста, выберите плащ в формате PNG.',
  },
} as const;

function choose(testId: string, file: File) {
  const input = screen.getByTestId(testId) as HTMLInputElement;
  // jsdom has no file chooser: put the file where the browser would and announce the change.
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  Object.defineProperty(input, 'value', { value: 'C:\\fakepath\\' + file.name, writable: true, configurable: true });
  fireEvent.change(input);
  return input;
}

describe.each(Object.entries(KINDS))('%s upload', (kind, k) => {
  const loads = () => (kind === 'skin' ? viewer.loadSkin : viewer.loadCape);
  const updated = (r: ReturnType<typeof renderPanel>) => (kind === 'skin' ? r.onSkinUpdated : r.onCapeUpdated);
  const lastLoad = () => loads().mock.calls.at(-1)?.[0];

  it('success stores the returned address, shows it, and the status goes after 2500 ms', async () => {
    let answer!: (r: Response) => void;
    fetchMock.mockReturnValue(new Promise<Response>((r) => (answer = r)));
    const r = renderPanel();
    await waitFor(() => expect(viewer.removeCape).toHaveBeenCalled());
    const input = choose(k.input, png(kind.toUpperCase() + '.PNG'));

    // The local file shows at once; while the request runs both buttons are locked.
    expect(lastLoad()).toBe(LOCAL);
    expect(await screen.findByText(k.busyStatus)).toBeInTheDocument();
    const buttons = screen.getAllByText('Загрузка...').map((e) => e.closest('button'));
    expect(buttons).toHaveLength(2);
    for (const b of buttons) expect(b).toBeDisabled();

    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(BASE + k.path);
    expect(init.headers).toEqual({ Authorization: 'Bearer tok-1' });
    const form = init.body as FormData;
    expect((form.get('file') as File).name).toBe(kind.toUpperCase() + '.PNG');
    expect(form.get('model')).toBe(kind === 'skin' ? 'classic' : null);

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => answer(reply(200, { success: true, [k.field]: k.stored })));
    const resolved = 'http://127.0.0.1:3001' + k.stored;
    expect(updated(r)).toHaveBeenCalledWith(...(kind === 'skin' ? [resolved, 'classic'] : [resolved]));
    expect(lastLoad()).toBe(resolved);
    expect(screen.getByText(k.okStatus)).toBeInTheDocument();
    expect(input.value).toBe('');
    expect(screen.getByText('Сменить Скин').closest('button')).toBeEnabled();
    act(() => vi.advanceTimersByTime(2499));
    expect(screen.getByText(k.okStatus)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText(k.okStatus)).toBeNull();
  });

  // The user record never keeps a blob: address, which means nothing after a restart: the backend's own
  // address, from the reply or from the user record it sent, or no change to the record at all.
  it.each([
    ['neither address nor user record', {}, null],
    ['only the user record', { user: { skinUrl: '/textures/skins/u.png', capeUrl: '/textures/capes/u.png' } }, 'u'],
  ])('success with %s stores no local address', async (_name, extra, from) => {
    fetchMock.mockResolvedValue(reply(200, { success: true, ...extra }));
    const r = renderPanel();
    await waitFor(() => expect(viewer.removeCape).toHaveBeenCalled());
    choose(k.input, png('mine.png'));
    expect(await screen.findByText(k.okStatus)).toBeInTheDocument();
    if (from === null) {
      expect(updated(r)).not.toHaveBeenCalled();
      expect(lastLoad()).toBe(LOCAL);
    } else {
      const resolved = `http://127.0.0.1:3001/textures/${kind}s/${from}.png`;
      expect(updated(r)).toHaveBeenCalledWith(...(kind === 'skin' ? [resolved, 'classic'] : [resolved]));
      expect(lastLoad()).toBe(resolved);
    }
  });

  it.each([
    [
      'a refusal with an error text',
      () => Promise.resolve(reply(400, { error: 'Файл должен быть изображением PNG' })),
      'Ошибка сервера: Файл должен быть изображением PNG',
      false,
    ],
    ['a refusal without an error text', () => Promise.resolve(reply(500, '<html>oops</html>')), 'fallback', false],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'network', true],
    ['an unreadable success reply', () => Promise.resolve(reply(200, 'not json')), 'network', true],
  ])('%s alerts and changes nothing', async (_name, answer, alertText, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fetchMock.mockImplementation(answer);
    const r = renderPanel();
    await viewerReady();
    const input = choose(k.input, png('x.png'));
    await waitFor(() => expect(alertMock).toHaveBeenCalledTimes(1));
    const want = alertText === 'fallback' ? k.refusedFallback : alertText === 'network' ? k.netAlert : alertText;
    expect(alertMock).toHaveBeenCalledWith(want);
    expect(updated(r)).not.toHaveBeenCalled();
    expect(screen.queryByText(k.busyStatus)).toBeNull();
    expect(screen.queryByText(k.okStatus)).toBeNull();
    expect(input.value).toBe('');
    expect(screen.getByText('Сменить Плащ').closest('button')).toBeEnabled();
    if (logged) expect(error).toHaveBeenCalledWith(k.netLog, expect.anything());
    else expect(error).not.toHaveBeenCalled();
  });

  it('refuses a file that is not a PNG and takes the same file again afterwards', async () => {
    fetchMock.mockImplementation(async () => reply(200, { success: true, [k.field]: k.stored }));
    renderPanel();
    await waitFor(() => expect(viewer.removeCape).toHaveBeenCalled());
    const loadsBefore = loads().mock.calls.length;
    const input = choose(k.input, png(kind + '.jpg'));
    expect(alertMock).toHaveBeenCalledWith(k.nameAlert);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(loads().mock.calls.length).toBe(loadsBefore);
    expect(input.value).toBe('');

    for (let round = 1; round <= 2; round++) {
      choose(k.input, png('same.png'));
      await waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(round));
      await screen.findByText(k.okStatus);
    }
  });

  it('a guest has nothing to upload with', async () => {
    renderPanel({ user: null, token: null });
    await viewerReady();
    choose(k.input, png('x.png'));
    await act(async () => {});
    expect(fetchMock).not.toHaveBeenCalled();
    expect(alertMock).not.toHaveBeenCalled();
  });
});

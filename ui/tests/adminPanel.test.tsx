import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AdminPanel } from '../community/AdminPanel';
import type { PlayerRecord } from '../community/players';
import { mockFetch, type MockReply as Reply } from './support/mockFetch';
import { settle } from './support/settle';

const BACKEND = 'http://backend.test';
const SELF = 'id-admin';

const PLAYERS: PlayerRecord[] = [
  {
    id: SELF,
    username: 'admin',
    email: 'admin@th.local',
    role: 'ADMIN',
    status: 'ACTIVE',
    telegramUsername: 'th_admin',
  },
  {
    id: 'id-steve',
    username: 'Steve',
    email: 'steve@th.local',
    role: 'USER',
    status: 'ACTIVE',
    telegramUsername: 'steve_mc',
    capeUrl: '/textures/capes/c.png',
  },
  {
    id: 'id-newbie',
    username: 'Newbie',
    email: '',
    role: 'USER',
    status: 'PENDING_TELEGRAM',
    telegramUsername: null,
    telegramVerificationCode: 'TH-ABC123',
  },
  {
    id: 'id-alex',
    username: 'Alex',
    email: 'alex@mail.test',
    role: 'USER',
    status: 'BANNED',
    telegramUsername: null,
    telegramVerificationCode: null,
  },
  { id: 'id-mod', username: 'Moder', role: 'ADMIN', status: 'PENDING_TELEGRAM', telegramVerificationCode: 'TH-ZZZ999' },
];

/** The list loads from the backend; every other request gets `other`. */
const listThen = (other: Reply) => (_u: string, method: string) =>
  method === 'GET' ? { status: 200, body: { users: PLAYERS } } : other;

async function renderPanel(props: Partial<Parameters<typeof AdminPanel>[0]> = {}) {
  const onClose = vi.fn();
  const view = render(
    <AdminPanel isOpen backendUrl={BACKEND} token="tok-a" currentUserId={SELF} onClose={onClose} {...props} />,
  );
  await settle();
  return { ...view, onClose };
}

const rowNames = () => screen.queryAllByTestId('player-row').map((r) => r.getAttribute('data-player'));
const row = (name: string) => screen.getAllByTestId('player-row').find((r) => r.getAttribute('data-player') === name)!;
const banner = () => screen.queryByTestId('admin-banner-text')?.textContent ?? null;
const filterButton = (label: string) =>
  screen.getAllByRole('button').find((b) => b.textContent?.startsWith(`${label} (`))!;

describe('AdminPanel list', () => {
  it.each([
    ['', 'ALL', ['admin', 'Steve', 'Newbie', 'Alex', 'Moder']],
    ['', 'Ожидают', ['Newbie', 'Moder']],
    ['', 'Активны', ['admin', 'Steve']],
    ['', 'Бан', ['Alex']],
    ['', 'DEV', ['admin', 'Moder']],
    ['abc', 'ALL', ['Newbie']], // the verification code, any letter case
    ['STEVE', 'ALL', ['Steve']], // name and e-mail
    ['mail.test', 'ALL', ['Alex']], // e-mail only
    ['th_', 'ALL', ['admin']], // Telegram name
    ['th-', 'Ожидают', ['Newbie', 'Moder']],
    ['th-', 'DEV', ['Moder']],
    ['@', 'Бан', ['Alex']],
    ['nobody', 'ALL', []],
  ])('search "%s" with filter %s shows %j', async (search, filter, names) => {
    mockFetch(listThen('network'));
    await renderPanel();
    fireEvent.change(screen.getByPlaceholderText('Поиск по нику, email, коду или Telegram...'), {
      target: { value: search },
    });
    if (filter !== 'ALL') fireEvent.click(filterButton(filter));
    expect(rowNames()).toEqual(names);
    if (names.length === 0) expect(screen.getByText('Игроки не найдены по заданным критериям')).toBeInTheDocument();
    // Counters and filter counts always count the whole list.
    expect(['Все', 'Ожидают', 'Активны', 'Бан', 'DEV'].map((l) => filterButton(l).textContent)).toEqual([
      'Все (5)',
      'Ожидают (2)',
      'Активны (2)',
      'Бан (1)',
      'DEV (2)',
    ]);
    expect(screen.getByTestId('admin-counters')).toHaveTextContent('Всего: 5Вайтлист: 2Ожидают: 2Бан: 1');
  });

  it('draws each row: badges, the Telegram part, the cape tag, the actions, and a failed avatar leaves the icon', async () => {
    mockFetch(listThen('network'));
    await renderPanel();
    expect(row('admin')).toHaveTextContent('DEV');
    expect(row('admin')).toHaveTextContent('@th_admin');
    expect(row('Steve')).toHaveTextContent('Плащ');
    expect(row('Newbie')).toHaveTextContent('PENDING');
    expect(row('Newbie')).toHaveTextContent('Код: TH-ABC123');
    expect(row('Alex')).toHaveTextContent('нет TG');
    expect(row('Alex')).toHaveTextContent('BANNED');
    expect(row('Alex')).not.toHaveTextContent('Плащ');
    expect(within(row('Alex')).getByTitle('Одобрить в вайтлист')).toBeInTheDocument();
    expect(within(row('Steve')).getByTitle('Заблокировать игрока')).toBeInTheDocument();
    const own = within(row('admin')).getByTitle('Нельзя удалить себя');
    expect(own).toBeDisabled();
    expect(within(row('Steve')).getByTitle('Удалить аккаунт')).toBeEnabled();

    const img = row('Alex').querySelector('img')!;
    expect(img).toHaveAttribute('src', 'https://minotar.net/helm/Alex/40.png');
    fireEvent.error(img);
    expect(row('Alex').querySelector('img')).toBeNull();
    expect(row('Alex').querySelector('svg')).not.toBeNull();
  });

  it('loads on every opening and on a token or address change while open, never without a token', async () => {
    const { calls } = mockFetch(listThen('network'));
    const props = { backendUrl: BACKEND, currentUserId: SELF, onClose: () => {} };
    const view = render(<AdminPanel isOpen={false} token="t1" {...props} />);
    await settle();
    expect(calls).toHaveLength(0);
    expect(view.container).toBeEmptyDOMElement();
    expect(screen.queryByRole('dialog')).toBeNull();
    view.rerender(<AdminPanel isOpen token="t1" {...props} />);
    await settle();
    view.rerender(<AdminPanel isOpen token="t2" {...props} />);
    await settle();
    view.rerender(<AdminPanel isOpen token="t2" {...props} backendUrl="http://other.test" />);
    await settle();
    view.rerender(<AdminPanel isOpen={false} token="t2" {...props} backendUrl="http://other.test" />);
    await settle();
    view.rerender(<AdminPanel isOpen token="t2" {...props} backendUrl="http://other.test" />);
    await settle();
    expect(calls.map((c) => [c.url, c.headers.Authorization])).toEqual([
      [`${BACKEND}/api/admin/users`, 'Bearer t1'],
      [`${BACKEND}/api/admin/users`, 'Bearer t2'],
      ['http://other.test/api/admin/users', 'Bearer t2'],
      ['http://other.test/api/admin/users', 'Bearer t2'],
    ]);
    view.rerender(<AdminPanel isOpen={false} token={null} {...props} />);
    view.rerender(<AdminPanel isOpen token={null} {...props} />);
    await settle();
    expect(calls).toHaveLength(4);
  });

  it.each([
    [{ status: 403, body: { error: 'Доступ запрещен' } }, 'Доступ запрещен'],
    [{ status: 500, body: {} }, 'Ошибка загрузки игроков'],
    ['network', 'Не удалось связаться с сервером'],
    ['not-json', 'Не удалось связаться с сервером'],
  ] as const)('a failed load (%j) shows "%s" and the next opening clears it', async (reply, text) => {
    let fail = true;
    mockFetch(() => (fail ? reply : { status: 200, body: { users: PLAYERS } }));
    const view = await renderPanel();
    expect(banner()).toBe(text);
    expect(screen.getByTestId('admin-banner')).toHaveAttribute('data-kind', 'error');
    fail = false;
    view.rerender(
      <AdminPanel isOpen={false} backendUrl={BACKEND} token="tok-a" currentUserId={SELF} onClose={() => {}} />,
    );
    view.rerender(<AdminPanel isOpen backendUrl={BACKEND} token="tok-a" currentUserId={SELF} onClose={() => {}} />);
    await settle();
    expect(banner()).toBeNull();
    expect(rowNames()).toHaveLength(5);
  });
});

describe('AdminPanel operations', () => {
  const ok = { status: 200, body: { success: true } };
  const refusedWith = { status: 400, body: { error: 'Серверу не понравилось' } };
  const refusedBare = { status: 500, body: {} };

  it.each([
    ['approve', 'Alex', 'Одобрить в вайтлист', 'ACTIVE', ok, 'Статус игрока Alex изменен на ACTIVE', 'success'],
    ['ban', 'Steve', 'Заблокировать игрока', 'BANNED', ok, 'Статус игрока Steve изменен на BANNED', 'success'],
    ['approve', 'Newbie', 'Одобрить в вайтлист', 'ACTIVE', refusedWith, 'Серверу не понравилось', 'error'],
    ['approve', 'Newbie', 'Одобрить в вайтлист', 'ACTIVE', refusedBare, 'Ошибка изменения статуса', 'error'],
    ['ban', 'Steve', 'Заблокировать игрока', 'BANNED', 'network', 'Ошибка сети при изменении статуса', 'error'],
    ['ban', 'Steve', 'Заблокировать игрока', 'BANNED', 'not-json', 'Ошибка сети при изменении статуса', 'error'],
  ] as const)('%s %s, reply %j', async (_op, name, button, status, reply, text, kind) => {
    const { calls } = mockFetch(listThen(reply));
    await renderPanel();
    const before = PLAYERS.find((p) => p.username === name)!;
    fireEvent.click(within(row(name)).getByTitle(button));
    await settle();
    const put = calls.find((c) => c.method === 'PUT')!;
    expect(put.url).toBe(`${BACKEND}/api/admin/users/${before.id}`);
    expect(put.body).toEqual({ status });
    expect(put.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok-a' });
    expect(banner()).toBe(text);
    expect(screen.getByTestId('admin-banner')).toHaveAttribute('data-kind', kind);
    const success = kind === 'success';
    // A status change swaps the row's action; a refusal changes nothing.
    const nowActive = success ? status === 'ACTIVE' : before.status === 'ACTIVE';
    expect(within(row(name)).queryByTitle(nowActive ? 'Заблокировать игрока' : 'Одобрить в вайтлист')).not.toBeNull();
  });

  const field = (name: string) => document.body.querySelector(`[role=dialog] [name=${name}]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const editor = () =>
    screen.getAllByRole('dialog').find((d) => d.getAttribute('aria-label') === 'Редактировать профиль игрока');

  it('fills the editor from the record with an empty password', async () => {
    mockFetch(listThen('network'));
    await renderPanel();
    fireEvent.click(within(row('Steve')).getByTitle('Редактировать профиль игрока'));
    expect(editor()).toHaveTextContent('Редактировать: Steve');
    expect(editor()).toHaveTextContent('ID: id-steve');
    expect(['username', 'email', 'password', 'role', 'status', 'telegramUsername'].map((n) => field(n).value)).toEqual([
      'Steve',
      'steve@th.local',
      '',
      'USER',
      'ACTIVE',
      'steve_mc',
    ]);
  });

  it.each([
    ['', 'tg_name', { telegramUsername: 'tg_name' }],
    ['   ', '  ', { telegramUsername: null }],
    ['  newpass1 ', '', { telegramUsername: null, password: 'newpass1' }],
  ])('profile body with password %j and Telegram %j', async (password, telegram, expected) => {
    const updated = { ...PLAYERS[3], username: 'Alexander', email: 'a@b.test', role: 'ADMIN', status: 'ACTIVE' };
    const { calls } = mockFetch(listThen({ status: 200, body: { success: true, user: updated } }));
    await renderPanel();
    fireEvent.click(within(row('Alex')).getByTitle('Редактировать профиль игрока'));
    type('username', ' Alexander ');
    type('email', ' a@b.test ');
    type('password', password);
    type('telegramUsername', telegram);
    type('role', 'ADMIN');
    type('status', 'ACTIVE');
    fireEvent.click(within(editor()!).getByText('Сохранить'));
    await settle();
    const put = calls.find((c) => c.method === 'PUT')!;
    expect(put.url).toBe(`${BACKEND}/api/admin/users/id-alex`);
    expect(put.body).toEqual({
      username: 'Alexander',
      email: 'a@b.test',
      role: 'ADMIN',
      status: 'ACTIVE',
      ...expected,
    });
    expect(editor()).toBeUndefined();
    expect(banner()).toBe('Профиль  Alexander  успешно обновлен');
    expect(rowNames()).toContain('Alexander');
    expect(row('Alexander')).toHaveTextContent('a@b.test');
  });

  it.each([
    ['username', '  '],
    ['email', ''],
    ['email', 'not-an-address'],
  ])('the form refuses %s %j and sends nothing', async (name, value) => {
    const { calls } = mockFetch(listThen('network'));
    await renderPanel();
    fireEvent.click(within(row('Steve')).getByTitle('Редактировать профиль игрока'));
    type(name, value);
    fireEvent.click(within(editor()!).getByText('Сохранить'));
    await settle();
    // A blank-only name passes the browser's "required"; the backend's own check answers it.
    const sent = calls.filter((c) => c.method === 'PUT');
    expect(sent).toHaveLength(name === 'username' ? 1 : 0);
  });

  it.each([
    [
      { status: 409, body: { error: 'Игрок с таким никнеймом уже зарегистрирован' } },
      'Игрок с таким никнеймом уже зарегистрирован',
    ],
    [{ status: 200, body: { success: true } }, 'Ошибка сохранения профиля'],
    [{ status: 500, body: {} }, 'Ошибка сохранения профиля'],
    ['network', 'Сетевая ошибка при сохранении'],
  ] as const)('a profile save answered %j keeps the editor open with "%s"', async (reply, text) => {
    mockFetch(listThen(reply));
    await renderPanel();
    fireEvent.click(within(row('Steve')).getByTitle('Редактировать профиль игрока'));
    type('username', 'Changed');
    fireEvent.click(within(editor()!).getByText('Сохранить'));
    await settle();
    expect(within(editor()!).getByRole('alert')).toHaveTextContent(text);
    expect(rowNames()).toContain('Steve');
    expect(banner()).toBeNull();
  });

  it.each([
    [
      'skin',
      'Сбросить скин',
      'Сбросить скин игрока?',
      { resetSkin: true },
      { status: 200, body: { user: { ...PLAYERS[1], skinUrl: null } } },
      'Скин игрока сброшен к стандартному',
      true,
    ],
    [
      'cape',
      'Удалить плащ',
      'Удалить плащ игрока?',
      { resetCape: true },
      { status: 200, body: { user: { ...PLAYERS[1], capeUrl: null } } },
      'Плащ игрока удален',
      false,
    ],
    [
      'cape',
      'Удалить плащ',
      'Удалить плащ игрока?',
      { resetCape: true },
      { status: 403, body: { error: 'Нет прав' } },
      'Нет прав',
      true,
    ],
    [
      'skin',
      'Сбросить скин',
      'Сбросить скин игрока?',
      { resetSkin: true },
      { status: 500, body: {} },
      'Ошибка при сбросе',
      true,
    ],
    ['cape', 'Удалить плащ', 'Удалить плащ игрока?', { resetCape: true }, 'network', 'Ошибка сети при сбросе', true],
  ] as const)('reset %s answered %#', async (_what, button, heading, body, reply, text, capeAfter) => {
    const { calls } = mockFetch(listThen(reply as Reply));
    await renderPanel();
    fireEvent.click(within(row('Steve')).getByTitle('Редактировать профиль игрока'));
    type('telegramUsername', 'typed_but_unsaved');
    fireEvent.click(within(editor()!).getByText(button));
    const confirm = screen.getByRole('alertdialog');
    expect(confirm).toHaveTextContent(heading);
    fireEvent.click(within(confirm).getByText('Подтвердить'));
    await settle();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(calls.find((c) => c.method === 'PUT')!.body).toEqual(body);
    expect(banner()).toBe(text);
    // The editor stays open and keeps what was typed.
    expect(field('telegramUsername').value).toBe('typed_but_unsaved');
    expect(row('Steve').textContent?.includes('Плащ')).toBe(capeAfter);
  });

  it.each([
    [ok, 'Игрок Newbie удален', false],
    [{ status: 404, body: { error: 'Игрок не найден' } }, 'Игрок не найден', true],
    [{ status: 500, body: {} }, 'Ошибка удаления игрока', true],
    ['network', 'Ошибка сети при удалении', true],
  ] as const)('delete answered %j', async (reply, text, stays) => {
    const { calls } = mockFetch(listThen(reply));
    await renderPanel();
    fireEvent.click(within(row('Newbie')).getByTitle('Удалить аккаунт'));
    const confirm = screen.getByRole('alertdialog');
    expect(confirm).toHaveTextContent(
      'Вы действительно хотите навсегда удалить аккаунт игрока Newbie ()?Все данные, сессии и скины будут полностью стерты. Это действие необратимо.',
    );
    fireEvent.click(within(confirm).getByText('Удалить игрока'));
    await settle();
    const del = calls.find((c) => c.method === 'DELETE')!;
    expect(del.url).toBe(`${BACKEND}/api/admin/users/id-newbie`);
    expect(del.headers).toEqual({ Authorization: 'Bearer tok-a' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(banner()).toBe(text);
    expect(rowNames().includes('Newbie')).toBe(stays);
  });
});

describe('AdminPanel with ten thousand players', () => {
  const STATUSES = ['ACTIVE', 'PENDING_TELEGRAM', 'BANNED', 'ACTIVE'] as const;
  const MANY: PlayerRecord[] = Array.from({ length: 10_000 }, (_, i) => ({
    id: `id-${i}`,
    username: `Player${i}`,
    email: `p${i}@th.local`,
    role: i % 100 === 0 ? 'ADMIN' : 'USER',
    status: STATUSES[i % 4],
  }));
  // jsdom lays nothing out: the list takes the window's height (768 px) as its view.
  const SCREENFUL = Math.ceil(window.innerHeight / 68) + 2 * 3 + 1;

  async function openMany() {
    mockFetch((_u, method) => (method === 'GET' ? { status: 200, body: { users: MANY } } : 'network'));
    await renderPanel({ currentUserId: 'id-0' });
    return screen.getByTestId('player-list');
  }
  const positions = () => screen.getAllByTestId('player-row').map((r) => Number(r.getAttribute('aria-posinset')));

  it('makes at most a screenful of rows, each telling its place in the whole list, with the counts exact', async () => {
    await openMany();
    const rows = screen.getAllByTestId('player-row');
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThanOrEqual(SCREENFUL);
    expect(rows.every((r) => r.getAttribute('aria-setsize') === '10000')).toBe(true);
    expect(positions()).toEqual(rows.map((_, i) => i + 1));
    expect(document.querySelectorAll('img').length).toBe(rows.length);
    expect(['Все', 'Ожидают', 'Активны', 'Бан', 'DEV'].map((l) => filterButton(l).textContent)).toEqual([
      'Все (10000)',
      'Ожидают (2500)',
      'Активны (5000)',
      'Бан (2500)',
      'DEV (100)',
    ]);
  });

  it('lays out the rows where the list is scrolled to, and only those', async () => {
    const list = await openMany();
    list.scrollTop = 68 * 5000;
    fireEvent.scroll(list);
    const at = positions();
    expect(at.length).toBeLessThanOrEqual(SCREENFUL);
    expect(at).toContain(5001);
    expect(at).not.toContain(1);
    expect(row('Player5000')).toHaveStyle({ top: `${68 * 5000}px` });
  });

  it.each([
    ['Player9999', 'ALL', ['Player9999']],
    ['p777@', 'ALL', ['Player777']],
    ['player99', 'Бан', ['Player990', 'Player994', 'Player998', 'Player9902']],
  ])('search "%s" with filter %s starts with %j, counted on the data', async (search, filter, names) => {
    await openMany();
    fireEvent.change(screen.getByPlaceholderText('Поиск по нику, email, коду или Telegram...'), {
      target: { value: search },
    });
    if (filter !== 'ALL') fireEvent.click(filterButton(filter));
    const expected = MANY.filter(
      (p) => p.username.toLowerCase().includes(search.toLowerCase()) || p.email!.includes(search),
    ).filter((p) => filter === 'ALL' || p.status === 'BANNED');
    expect(rowNames().slice(0, names.length)).toEqual(names);
    expect(screen.getAllByTestId('player-row')[0]).toHaveAttribute('aria-setsize', String(expected.length));
  });

  it('walks the keyboard to players never laid out: End, Home, arrows and the page keys', async () => {
    await openMany();
    const first = row('Player0');
    expect(first).toHaveAttribute('tabindex', '0');
    first.focus();
    const focusedAt = () => Number((document.activeElement as HTMLElement).getAttribute('aria-posinset'));
    const steps: [string, number][] = [
      ['End', 10000],
      ['ArrowUp', 9999],
      ['ArrowDown', 10000],
      ['ArrowDown', 10000],
      ['Home', 1],
      ['ArrowUp', 1],
      ['PageDown', 1 + Math.floor(window.innerHeight / 68) - 1],
      ['PageUp', 1],
    ];
    for (const [key, at] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, focusedAt()]).toEqual([key, at]);
      expect(screen.getAllByTestId('player-row').length).toBeLessThanOrEqual(SCREENFUL + 1);
    }
    // Only one row at a time is in the Tab order.
    expect(document.querySelectorAll('[data-testid=player-row][tabindex="0"]')).toHaveLength(1);
  });
});

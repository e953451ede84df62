import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NewsFeed } from '../community/NewsFeed';
import { builtinNews, NEWS_CACHE_KEY, NEWS_CACHE_LIMIT, type NewsItem } from '../community/news';
import type { UserRecord } from '../common/types';
import { mockFetch, type MockReply as Reply } from './support/mockFetch';
import { settle } from './support/settle';

const BACKEND = 'http://backend.test';
const ADMIN: UserRecord = { id: 'a1', username: 'admin', role: 'ADMIN', status: 'ACTIVE' };
const PLAYER: UserRecord = { id: 'p1', username: 'Steve', role: 'USER', status: 'ACTIVE' };

const item = (id: string, extra: Partial<NewsItem> = {}): NewsItem => ({
  id,
  tag: `TAG ${id}`,
  tagColor: 'cyan',
  title: `Title ${id}`,
  date: '1 Января 2026',
  summary: `Summary ${id}`,
  imageUrl: '',
  overlayOpacity: 55,
  ...extra,
});

const cache = (): unknown => JSON.parse(localStorage.getItem(NEWS_CACHE_KEY) ?? 'null');
const setCache = (list: unknown) => localStorage.setItem(NEWS_CACHE_KEY, JSON.stringify(list));
const title = () => screen.getByTestId('news-title').textContent;
const counter = () => screen.getByTestId('news-counter').textContent;
const feed = () => screen.getByTestId('news-feed');

async function renderFeed(user: UserRecord | null = ADMIN, backendUrl = BACKEND) {
  const view = render(<NewsFeed user={user} token="tok-1" backendUrl={backendUrl} />);
  await settle();
  return view;
}

describe('NewsFeed list, cache and load', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{oops'],
    ['an object', '{"news": []}'],
    ['an empty list', '[]'],
  ])('a cache that is %s shows the built-in slides, UPDATE 1 first', async (_name, raw) => {
    if (raw !== null) localStorage.setItem(NEWS_CACHE_KEY, raw);
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    expect(title()).toBe(builtinNews[0].title);
    expect(screen.getByTestId('news-tag')).toHaveTextContent('UPDATE 1');
    expect(counter()).toBe('1 / 2');
    // A failed load writes nothing.
    expect(localStorage.getItem(NEWS_CACHE_KEY)).toBe(raw);
  });

  it.each([
    ['a failure status', { status: 500, body: { error: 'boom' } }],
    ['an empty list', { status: 200, body: { news: [] } }],
    ['no list', { status: 200, body: {} }],
    ['a reply that is not JSON', 'not-json' as const],
  ])('a load with %s leaves the cached slides in place', async (_name, reply) => {
    setCache([item('a'), item('b')]);
    mockFetch(() => reply);
    await renderFeed();
    expect(title()).toBe('Title a');
    expect(counter()).toBe('1 / 2');
    expect(cache()).toEqual([item('a'), item('b')]);
  });

  it('loads once at mount without a token, replaces and caches the list, and loads again only when the address changes', async () => {
    vi.useFakeTimers();
    try {
      setCache([item('a')]);
      const { calls } = mockFetch((url) => ({
        status: 200,
        body: { news: [item(url.includes('other') ? 'o' : 'x'), item('y')] },
      }));
      const view = await renderFeed();
      expect(calls).toHaveLength(1);
      expect(calls[0]).toMatchObject({ url: `${BACKEND}/api/news`, method: 'GET' });
      expect(calls[0].headers).not.toHaveProperty('Authorization');
      expect(title()).toBe('Title x');
      expect(cache()).toEqual([item('x'), item('y')]);

      await act(async () => vi.advanceTimersByTime(120_000));
      expect(calls).toHaveLength(1);

      view.rerender(<NewsFeed user={ADMIN} token="tok-2" backendUrl="http://other.test" />);
      await settle();
      expect(calls.map((c) => c.url)).toEqual([`${BACKEND}/api/news`, 'http://other.test/api/news']);
      expect(cache()).toEqual([item('o'), item('y')]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the index across a load; past the end it shows the first built-in slide until it moves back', async () => {
    setCache([item('a'), item('b'), item('c')]);
    let answer!: (r: Response) => void;
    mockFetch(() => new Promise<never>((resolve) => (answer = resolve as never)));
    await renderFeed(PLAYER);
    fireEvent.click(screen.getByTitle('Перейти к слайду 3'));
    expect(title()).toBe('Title c');
    await act(async () => answer(new Response(JSON.stringify({ news: [item('n1'), item('n2')] }), { status: 200 })));
    expect(title()).toBe(builtinNews[0].title);
    expect(counter()).toBe('3 / 2');
    // (index + 1) modulo n, with the index still at 2.
    fireEvent.click(screen.getByTitle('Следующая новость'));
    expect(title()).toBe('Title n2');
    fireEvent.click(screen.getByTitle('Предыдущая новость'));
    expect(title()).toBe('Title n1');
  });

  it('draws a photo with its overlay, or the badge-coloured glow without one', async () => {
    setCache([
      item('p', { imageUrl: 'http://img.test/a.png', overlayOpacity: 0, tagColor: 'purple' }),
      item('q', { imageUrl: 'http://img.test/b.png', overlayOpacity: null }),
      item('g', { tagColor: 'nonsense' }),
    ]);
    mockFetch(() => 'network');
    const { container } = await renderFeed(PLAYER);
    const overlay = () => screen.getByTestId('news-overlay');
    expect(container.querySelector('img')).toHaveAttribute('src', 'http://img.test/a.png');
    expect(overlay().style.backgroundColor).toBe('rgba(9, 10, 13, 0)');
    expect(screen.getByTestId('news-tag').className).toContain('text-purple');
    fireEvent.click(screen.getByTitle('Перейти к слайду 2'));
    expect(overlay().style.backgroundColor).toBe('rgba(9, 10, 13, 0.55)');
    fireEvent.click(screen.getByTitle('Перейти к слайду 3'));
    expect(screen.queryByTestId('news-overlay')).toBeNull();
    expect(screen.getByTestId('news-glow')).toBeInTheDocument();
    expect(screen.getByTestId('news-tag').className).toContain('text-gold');
    // A photo that fails to load falls back to the glow, and is not tried again when its slide comes round.
    fireEvent.click(screen.getByTitle('Перейти к слайду 1'));
    fireEvent.error(container.querySelector('img')!);
    expect(screen.getByTestId('news-glow')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Перейти к слайду 2'));
    fireEvent.error(container.querySelector('img')!);
    fireEvent.click(screen.getByTitle('Перейти к слайду 1'));
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByTestId('news-glow')).toBeInTheDocument();
  });

  it('shows the whole title and cuts only the summary, to three lines', async () => {
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    expect(screen.getByTestId('news-title').className).not.toMatch(/line-clamp|truncate/);
    expect(screen.getByTestId('news-summary')).toHaveClass('line-clamp-3');
  });

  it('shows the editor tools only in the administrator view', async () => {
    mockFetch(() => 'network');
    const view = await renderFeed(PLAYER);
    expect(screen.queryByTitle('Добавить новый слайд с фоном')).toBeNull();
    view.rerender(<NewsFeed user={{ id: 'x', username: 'ADMIN' }} token="t" backendUrl={BACKEND} />);
    expect(screen.getByTitle('Добавить новый слайд с фоном')).toBeInTheDocument();
    expect(screen.getByTitle('Редактировать текущий слайд и фото')).toBeInTheDocument();
    expect(screen.getByTitle('Удалить этот слайд')).toBeInTheDocument();
  });
});

describe('NewsFeed carousel timing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const tick = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

  it('advances every 7 s, wraps, pauses while hovered and restarts the full interval on leave', async () => {
    setCache([item('a'), item('b'), item('c')]);
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    await tick(6999);
    expect(counter()).toBe('1 / 3');
    await tick(1);
    expect(counter()).toBe('2 / 3');
    await tick(14_000);
    expect(counter()).toBe('1 / 3');

    await tick(5000);
    fireEvent.mouseEnter(feed());
    await tick(30_000);
    expect(counter()).toBe('1 / 3');
    fireEvent.mouseLeave(feed());
    await tick(6999);
    expect(counter()).toBe('1 / 3');
    await tick(1);
    expect(counter()).toBe('2 / 3');
  });

  it('never cycles a single-entry list', async () => {
    setCache([item('only')]);
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    await tick(60_000);
    expect(counter()).toBe('1 / 1');
    expect(title()).toBe('Title only');
  });

  it('starts the interval again when the number of entries changes', async () => {
    setCache([item('a'), item('b')]);
    let answer!: (r: Response) => void;
    mockFetch(() => new Promise<never>((resolve) => (answer = resolve as never)));
    await renderFeed(PLAYER);
    await tick(5000);
    await act(async () =>
      answer(new Response(JSON.stringify({ news: [item('a'), item('b'), item('c')] }), { status: 200 })),
    );
    await tick(6999);
    expect(counter()).toBe('1 / 3');
    await tick(1);
    expect(counter()).toBe('2 / 3');
  });
});

describe('NewsFeed editor', () => {
  const A = item('a');
  const B = item('b');
  const C = item('c');

  const field = (name: string) => document.body.querySelector(`[name=${name}]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const dialog = () => screen.getByRole('dialog');

  async function openEditorOn(index: number, mode: 'edit' | 'add', save: Reply) {
    setCache([A, B, C]);
    const fetched = mockFetch((_url, method) => (method === 'GET' ? 'network' : save));
    await renderFeed();
    fireEvent.click(screen.getByTitle(`Перейти к слайду ${index + 1}`));
    fireEvent.click(
      screen.getByTitle(mode === 'edit' ? 'Редактировать текущий слайд и фото' : 'Добавить новый слайд с фоном'),
    );
    return fetched;
  }

  it('proposes the next tag, today in Russian long form and a 55 % overlay when adding; the record itself when editing', async () => {
    vi.useFakeTimers({ now: new Date(2026, 8, 17, 12), toFake: ['Date'] });
    try {
      setCache([A, B, C, item('d', { tagColor: undefined, overlayOpacity: undefined, imageUrl: undefined })]);
      mockFetch(() => 'network');
      await renderFeed();
      fireEvent.click(screen.getByTitle('Добавить новый слайд с фоном'));
      expect(within(dialog()).getByText('Добавить слайд обновления')).toBeInTheDocument();
      expect(field('tag').value).toBe('UPDATE 5');
      expect(field('tagColor').value).toBe('gold');
      expect(field('date').value).toBe('17 сентября 2026 г.');
      expect(field('overlayOpacity').value).toBe('55');
      expect(field('title').value).toBe('');
      fireEvent.click(within(dialog()).getByText('Отмена'));
      expect(screen.queryByRole('dialog')).toBeNull();

      fireEvent.click(screen.getByTitle('Перейти к слайду 4'));
      fireEvent.click(screen.getByTitle('Редактировать текущий слайд и фото'));
      expect(within(dialog()).getByText('Редактировать слайд новости')).toBeInTheDocument();
      expect(field('tag').value).toBe('TAG d');
      expect(field('tagColor').value).toBe('gold');
      expect(field('imageUrl').value).toBe('');
      expect(field('overlayOpacity').value).toBe('55');
      expect(field('summary').value).toBe('Summary d');
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuses to save without a title or text and sends nothing', async () => {
    const { calls } = await openEditorOn(0, 'add', { status: 201, body: { news: [A] } });
    type('title', '   ');
    type('summary', 'text');
    fireEvent.click(within(dialog()).getByText('Сохранить слайд'));
    await settle();
    expect(within(dialog()).getByRole('alert')).toHaveTextContent('Заполните заголовок и текст новости');
    expect(calls.filter((c) => c.method !== 'GET')).toHaveLength(0);
  });

  it('a preset fills the address and is marked; the slider sets the overlay', async () => {
    await openEditorOn(0, 'add', 'network');
    const presets = within(dialog()).getAllByRole('button', { pressed: false });
    fireEvent.click(presets[2]);
    expect(field('imageUrl').value).toMatch(/^https:\/\//);
    expect(within(dialog()).getByText('Фото задано')).toBeInTheDocument();
    expect(within(dialog()).getByRole('button', { pressed: true })).toBe(presets[2]);
    fireEvent.change(field('overlayOpacity'), { target: { value: '70' } });
    expect(screen.getByTestId('overlay-value')).toHaveTextContent('70%');
  });

  const SERVER_LIST = [item('s1'), item('s2'), item('s3'), item('s4')];

  it.each([
    // mode, backend reply, titles shown afterwards, cache afterwards ('same' = untouched), index, notice
    [
      'edit',
      { status: 200, body: { news: SERVER_LIST } },
      ['Title s1', 'Title s2', 'Title s3', 'Title s4'],
      'server',
      1,
      null,
    ],
    [
      'edit',
      { status: 403, body: { error: 'Недостаточно прав' } },
      ['Title a', 'Edited', 'Title c'],
      'same',
      1,
      'Недостаточно прав',
    ],
    [
      'edit',
      { status: 200, body: { ok: true } },
      ['Title a', 'Edited', 'Title c'],
      'same',
      1,
      'сервер не вернул список',
    ],
    ['edit', 'network', ['Title a', 'Edited', 'Title c'], 'same', 1, 'Сервер недоступен'],
    ['edit', 'not-json', ['Title a', 'Edited', 'Title c'], 'same', 1, 'Сервер недоступен'],
    [
      'add',
      { status: 201, body: { news: SERVER_LIST } },
      ['Title s1', 'Title s2', 'Title s3', 'Title s4'],
      'server',
      0,
      null,
    ],
    [
      'add',
      { status: 403, body: { error: 'Недостаточно прав' } },
      ['Edited', 'Title a', 'Title b', 'Title c'],
      'shown',
      0,
      'Недостаточно прав',
    ],
    ['add', 'network', ['Edited', 'Title a', 'Title b', 'Title c'], 'shown', 0, 'Сервер недоступен'],
  ] as const)('save %s, reply %j', async (mode, reply, titles, cached, index, notice) => {
    const { calls } = await openEditorOn(1, mode, reply as Reply);
    type('tag', '  NEW ');
    type('title', ' Edited ');
    type('summary', 'Changed text\n');
    type('date', ' сегодня');
    type('imageUrl', '   ');
    fireEvent.submit(field('title').form!);
    await settle();

    const writes = calls.filter((c) => c.method !== 'GET');
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatchObject({
      url: mode === 'edit' ? `${BACKEND}/api/news/b` : `${BACKEND}/api/news`,
      method: mode === 'edit' ? 'PUT' : 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' },
      body: {
        tag: 'NEW',
        tagColor: mode === 'edit' ? 'cyan' : 'gold',
        title: 'Edited',
        date: 'сегодня',
        summary: 'Changed text',
        imageUrl: '',
        overlayOpacity: 55,
      },
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(counter()).toBe(`${index + 1} / ${titles.length}`);

    const shownTitles = [];
    for (let i = 1; i <= titles.length; i++) {
      fireEvent.click(screen.getByTitle(`Перейти к слайду ${i}`));
      shownTitles.push(title());
    }
    expect(shownTitles).toEqual(titles);
    expect(screen.queryByTitle(`Перейти к слайду ${titles.length + 1}`)).toBeNull();

    const stored = cache() as NewsItem[];
    if (cached === 'same') expect(stored).toEqual([A, B, C]);
    else expect(stored.map((n) => n.title)).toEqual(titles);
    if (mode === 'add' && cached === 'shown') expect(stored[0].id).toMatch(/^update-\d{12,}$/);
    if (mode === 'edit' && cached === 'same') {
      // The local edit keeps the entry's id and other keys.
      fireEvent.click(screen.getByTitle('Перейти к слайду 2'));
      expect(screen.getByTestId('news-tag')).toHaveTextContent('NEW');
    }
    if (notice) expect(screen.getByTestId('news-notice')).toHaveTextContent(notice);
    else expect(screen.queryByTestId('news-notice')).toBeNull();
  });

  it('runs the save once however often it is pressed while the request runs', async () => {
    let answer!: (r: Response) => void;
    setCache([A, B]);
    const { calls } = mockFetch((_u, method) =>
      method === 'GET' ? 'network' : new Promise<never>((resolve) => (answer = resolve as never)),
    );
    await renderFeed();
    fireEvent.click(screen.getByTitle('Добавить новый слайд с фоном'));
    type('title', 'x');
    type('summary', 'y');
    const button = within(dialog()).getByText('Сохранить слайд').closest('button')!;
    fireEvent.click(button);
    fireEvent.submit(button.form!);
    await settle();
    expect(button).toBeDisabled();
    expect(button).toHaveTextContent('Сохранение...');
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);
    await act(async () => answer(new Response(JSON.stringify({ news: [A] }), { status: 201 })));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('NewsFeed editor while a save is under way', () => {
  const A = item('a');
  const B = item('b');
  const field = (name: string) => document.body.querySelector(`[name=${name}]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

  // "Отмена" and the cross close at once; the late reply still reaches the list, and an editor opened again
  // meanwhile stays open with its own fields and can save.
  it.each([
    ['"Отмена"', () => fireEvent.click(within(screen.getByRole('dialog')).getByText('Отмена'))],
    ['the cross', () => fireEvent.click(within(screen.getByRole('dialog')).getByTitle('Закрыть'))],
  ])('%s closes the editor; the late reply is applied to the list only', async (_name, leave) => {
    let answer!: (r: Response) => void;
    setCache([A, B]);
    mockFetch((_u, method) =>
      method === 'GET' ? 'network' : new Promise<never>((resolve) => (answer = resolve as never)),
    );
    await renderFeed();
    fireEvent.click(screen.getByTitle('Добавить новый слайд с фоном'));
    type('title', 'x');
    type('summary', 'y');
    fireEvent.submit(field('title').form!);
    await settle();
    leave();
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByTitle('Перейти к слайду 2'));
    fireEvent.click(screen.getByTitle('Редактировать текущий слайд и фото'));
    type('title', 'second edit');
    const button = within(screen.getByRole('dialog')).getByText('Сохранить слайд').closest('button')!;
    expect(button).toBeEnabled();

    await act(async () => answer(new Response(JSON.stringify({ news: [item('n'), A, B] }), { status: 201 })));
    await settle();
    expect(counter()).toBe('1 / 3');
    expect(cache()).toEqual([item('n'), A, B]);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(field('title').value).toBe('second edit');
  });

  it('a save the backend never answers ends at the time limit with the local change', async () => {
    vi.useFakeTimers();
    try {
      setCache([A, B]);
      vi.spyOn(globalThis, 'fetch').mockImplementation(
        (_input, init) =>
          new Promise<Response>((_resolve, reject) =>
            init?.signal?.addEventListener('abort', () => reject(init.signal!.reason)),
          ),
      );
      await renderFeed();
      fireEvent.click(screen.getByTitle('Редактировать текущий слайд и фото'));
      type('title', 'Edited');
      fireEvent.submit(field('title').form!);
      await settle();
      await act(async () => vi.advanceTimersByTime(14_999));
      expect(screen.getByRole('dialog')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1));
      await settle();
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(title()).toBe('Edited');
      expect(screen.getByTestId('news-notice')).toHaveTextContent('Сервер недоступен');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('NewsFeed after a 2xx reply without the list', () => {
  const A = item('a');
  const B = item('b');
  const field = (name: string) => document.body.querySelector(`[name=${name}]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const stored = (id: string) => item(id, { tag: 'NEW', title: 'Edited', date: 'сегодня', summary: 'Changed' });

  // The list is loaded again; the notice shows only when the change is not in it.
  it.each([
    ['edit', [A, stored('b')], ['Title a', 'Edited'], null],
    ['edit', [A, B], ['Title a', 'Edited'], 'сервер не вернул список'],
    ['add', [stored('srv-1'), A, B], ['Edited', 'Title a', 'Title b'], null],
    ['add', [A, B], ['Edited', 'Title a', 'Title b'], 'сервер не вернул список'],
  ] as const)('%s, the list loaded again is %j', async (mode, reloaded, titles, notice) => {
    setCache([A, B]);
    let loads = 0;
    const { calls } = mockFetch((_u, method) => {
      if (method !== 'GET') return { status: mode === 'add' ? 201 : 200, body: { success: true } };
      loads += 1;
      return loads === 1 ? 'network' : { status: 200, body: { news: reloaded } };
    });
    await renderFeed();
    fireEvent.click(screen.getByTitle('Перейти к слайду 2'));
    fireEvent.click(
      screen.getByTitle(mode === 'edit' ? 'Редактировать текущий слайд и фото' : 'Добавить новый слайд с фоном'),
    );
    type('tag', 'NEW');
    type('title', 'Edited');
    type('date', 'сегодня');
    type('summary', 'Changed');
    fireEvent.submit(field('title').form!);
    await settle();
    expect(calls.map((c) => c.method)).toEqual(['GET', mode === 'edit' ? 'PUT' : 'POST', 'GET']);
    expect(screen.queryByRole('dialog')).toBeNull();
    const shownTitles = [];
    for (let i = 1; i <= titles.length; i++) {
      fireEvent.click(screen.getByTitle(`Перейти к слайду ${i}`));
      shownTitles.push(title());
    }
    expect(shownTitles).toEqual(titles);
    if (notice) expect(screen.getByTestId('news-notice')).toHaveTextContent(notice);
    else expect(screen.queryByTestId('news-notice')).toBeNull();
    if (!notice) expect(cache()).toEqual(reloaded);
  });

  it('the local-only notice clears itself after a few seconds, and at the next successful load', async () => {
    vi.useFakeTimers();
    try {
      setCache([A, B]);
      let online = false;
      mockFetch((_u, method) =>
        method !== 'GET'
          ? { status: 403, body: { error: 'Нет прав' } }
          : online
            ? { status: 200, body: { news: [A] } }
            : 'network',
      );
      const view = await renderFeed();
      const saveEdit = async () => {
        fireEvent.click(screen.getByTitle('Редактировать текущий слайд и фото'));
        fireEvent.submit(field('title').form!);
        await settle();
        expect(screen.getByTestId('news-notice')).toHaveTextContent('Нет прав');
      };
      await saveEdit();
      await act(async () => vi.advanceTimersByTime(10_000));
      expect(screen.queryByTestId('news-notice')).toBeNull();

      await saveEdit();
      online = true;
      view.rerender(<NewsFeed user={ADMIN} token="tok-1" backendUrl="http://other.test" />);
      await settle();
      expect(screen.queryByTestId('news-notice')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('NewsFeed deletion', () => {
  const list = [item('a'), item('b'), item('c')];

  it.each([
    // shown slide, backend reply, titles afterwards, index afterwards
    [3, { status: 200, body: { news: [item('a'), item('b')] } }, ['Title a', 'Title b'], '2 / 2', null],
    [1, { status: 200, body: { news: [item('b'), item('c')] } }, ['Title b', 'Title c'], '1 / 2', null],
    [2, { status: 403, body: { error: 'Нет прав' } }, ['Title a', 'Title c'], '1 / 2', 'Нет прав'],
    [3, 'network', ['Title a', 'Title b'], '2 / 2', 'Сервер недоступен'],
  ] as const)('deleting slide %s, reply %j', async (at, reply, titles, count, notice) => {
    setCache(list);
    const { calls } = mockFetch((_u, method) => (method === 'GET' ? 'network' : (reply as Reply)));
    await renderFeed();
    fireEvent.click(screen.getByTitle(`Перейти к слайду ${at}`));
    fireEvent.click(screen.getByTitle('Удалить этот слайд'));
    const confirm = screen.getByRole('alertdialog');
    expect(confirm).toHaveTextContent(
      `Вы действительно хотите удалить новость «Title ${'abc'[at - 1]}»? Это действие необратимо.`,
    );
    fireEvent.click(within(confirm).getByText('Удалить'));
    await settle();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const del = calls.filter((c) => c.method === 'DELETE');
    expect(del).toHaveLength(1);
    expect(del[0].url).toBe(`${BACKEND}/api/news/${'abc'[at - 1]}`);
    expect(del[0].headers).toEqual({ Authorization: 'Bearer tok-1' });
    expect(counter()).toBe(count);
    expect((cache() as NewsItem[]).map((n) => n.title)).toEqual(titles);
    if (notice) expect(screen.getByTestId('news-notice')).toHaveTextContent(notice);
    else expect(screen.queryByTestId('news-notice')).toBeNull();
  });

  it('"Отмена" drops the pending deletion without a request', async () => {
    setCache(list);
    const { calls } = mockFetch(() => 'network');
    await renderFeed();
    fireEvent.click(screen.getByTitle('Удалить этот слайд'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByText('Отмена'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(calls.filter((c) => c.method === 'DELETE')).toHaveLength(0);
    expect(counter()).toBe('1 / 3');
  });

  it('refuses to delete the only slide with a notice that clears itself after 3.5 s', async () => {
    vi.useFakeTimers();
    try {
      setCache([item('only')]);
      const { calls } = mockFetch(() => 'network');
      await renderFeed();
      fireEvent.click(screen.getByTitle('Удалить этот слайд'));
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(screen.getByTestId('news-notice')).toHaveTextContent('Нельзя удалить единственный слайд');
      await act(async () => vi.advanceTimersByTime(3499));
      expect(screen.getByTestId('news-notice')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1));
      expect(screen.queryByTestId('news-notice')).toBeNull();
      expect(calls.filter((c) => c.method === 'DELETE')).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('NewsFeed with hundreds of slides', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => item(`n${i + 1}`));
  const dots = () => screen.getAllByTitle(/^Перейти к слайду \d+$/).map((d) => Number(d.title.split(' ').at(-1)));
  const current = () =>
    screen.getAllByTitle(/^Перейти к слайду/).find((d) => d.getAttribute('aria-current') === 'true');

  it.each([
    // picked from the start, or moved by the arrows from the first slide; dots shown afterwards
    ['dot 5', () => fireEvent.click(screen.getByTitle('Перейти к слайду 5')), '5 / 500', [1, 9]],
    ['dot 9', () => fireEvent.click(screen.getByTitle('Перейти к слайду 9')), '9 / 500', [5, 13]],
    ['back from the first', () => fireEvent.click(screen.getByTitle('Предыдущая новость')), '500 / 500', [492, 500]],
  ] as const)('500 slides, %s: nine dots around the current one', async (_name, act_, count, [from, to]) => {
    setCache(many(500));
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    expect(dots()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    act_();
    expect(counter()).toBe(count);
    expect(dots()).toEqual(Array.from({ length: to - from + 1 }, (_, i) => from + i));
    expect(current()!.title).toBe(`Перейти к слайду ${count.split(' ')[0]}`);
  });

  it('steps through every slide by the dots, each next one present', async () => {
    setCache(many(40));
    mockFetch(() => 'network');
    await renderFeed(PLAYER);
    for (let i = 1; i <= 40; i++) fireEvent.click(screen.getByTitle(`Перейти к слайду ${i}`));
    expect(title()).toBe('Title n40');
    expect(dots()).toEqual([32, 33, 34, 35, 36, 37, 38, 39, 40]);
  });

  it.each([
    ['500 plain slides fit whole', 500, 0, 500],
    ['large photos: the beginning that fits', 40, 20_000, 25], // 25 of about 20.2k characters fit in 512 Ki,
  ])('caches %s', async (_name, n, photo, kept) => {
    const list = many(n).map((e) => ({ ...e, imageUrl: `data:image/png;base64,${'A'.repeat(photo)}` }));
    mockFetch(() => ({ status: 200, body: { news: list } }));
    await renderFeed(PLAYER);
    const raw = localStorage.getItem(NEWS_CACHE_KEY)!;
    expect(raw.length).toBeLessThanOrEqual(NEWS_CACHE_LIMIT);
    expect(JSON.parse(raw)).toEqual(list.slice(0, kept));
  });
});

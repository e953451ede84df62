import { act, render } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherApp } from '../app/LauncherApp';
import { SERVER_POLL_MS } from '../app/hooks/useServerStatus';
import { ACCOUNT_POLL_MS } from '../app/hooks/useAccountPoll';
import { sameJson } from '../common/equal';
import { NewsFeed } from '../community/NewsFeed';
import { NEWS_CACHE_KEY, type NewsItem } from '../community/news';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>()),
);

/** Counts React's commits below it. */
function commitCounter() {
  const counter = { commits: 0 };
  const onRender = () => {
    counter.commits++;
  };
  return { counter, onRender };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a poll that returns the same data causes no render', () => {
  it('server status and account polls answering what is shown commit nothing; a change commits', async () => {
    const user = {
      id: '7',
      username: 'Steve',
      role: 'USER',
      status: 'PENDING_TELEGRAM',
      telegramVerificationCode: 'X1',
    };
    localStorage.setItem('token', 'tok-1');
    localStorage.setItem('user', JSON.stringify(user));
    let info = { serverName: 'Tarnhold', status: 'ONLINE', motd: 'Привет', onlinePlayers: 3 };
    // Every reply is a fresh object, as fetch's JSON parse gives.
    const calls = stubFetch((url) =>
      url.endsWith('/api/user/me')
        ? { body: structuredClone(user) }
        : url.endsWith('/api/server/info')
          ? { body: structuredClone(info) }
          : { status: 404, body: {} },
    );
    const { counter, onRender } = commitCounter();
    const { bridge } = fakeBridge();
    const view = render(
      <Profiler id="app" onRender={onRender}>
        <LauncherApp bridge={bridge} />
      </Profiler>,
    );
    await settle();
    expect(view.getByTestId('server-name')).toHaveTextContent(/Tarnhold/i);
    const settled = counter.commits;
    const polls = () => calls.filter((c) => /server\/info|user\/me/.test(c.url)).length;
    const before = polls();

    await advance(2 * SERVER_POLL_MS);
    expect(polls()).toBeGreaterThanOrEqual(before + 2 + Math.floor((2 * SERVER_POLL_MS) / ACCOUNT_POLL_MS) - 1);
    expect(counter.commits).toBe(settled);

    info = { ...info, onlinePlayers: 4 };
    await advance(SERVER_POLL_MS);
    expect(counter.commits).toBeGreaterThan(settled);
  });

  it('a news load equal to the cached slides commits nothing; a different list commits', async () => {
    const list: NewsItem[] = [
      { id: 'a', tag: 'A', tagColor: 'gold', title: 'Первая', date: '1 Января 2026', summary: 's', imageUrl: '' },
      { id: 'b', tag: 'B', tagColor: 'cyan', title: 'Вторая', date: '2 Января 2026', summary: 't', imageUrl: '' },
    ];
    for (const [answer, extra] of [
      [list, 0],
      [[...list].reverse(), 1],
    ] as const) {
      localStorage.setItem(NEWS_CACHE_KEY, JSON.stringify(list));
      stubFetch(() => ({ body: { news: structuredClone(answer) } }));
      const { counter, onRender } = commitCounter();
      const view = render(
        <Profiler id="news" onRender={onRender}>
          <NewsFeed user={null} token={null} backendUrl="http://backend.test" />
        </Profiler>,
      );
      const mounted = counter.commits;
      await settle();
      expect(counter.commits - mounted).toBe(extra);
      view.unmount();
    }
  });
});

describe('sameJson', () => {
  it.each([
    [{ a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [[], {}, false],
    [{ a: null }, { a: {} }, false],
    ['1', 1, false],
  ])('%j vs %j -> %s', (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
  });
});

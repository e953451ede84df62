import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherApp } from '../app/LauncherApp';
import { SERVER_POLL_MS } from '../app/hooks/useServerStatus';
import { HIDDEN_CLASS } from '../app/hooks/usePauseWhileHidden';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>(), {
    AuthModal: () => null,
  }),
);

const line = (n: number) => `[12:00:00] [Render thread/INFO]: line ${n}`;
const shownRows = () => Array.from(screen.getByTestId('console-body').children, (row) => row.textContent);
const tail = (sent: number) => Array.from({ length: 101 }, (_, i) => line(sent - 101 + i));

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame'],
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('while the window rests', () => {
  it('console lines wait undrawn, polls and animations stop; on return every line is in, in one commit', async () => {
    const calls = stubFetch((url) =>
      url.endsWith('/api/server/info') ? { body: { serverName: 'Tarnhold', status: 'ONLINE' } } : { status: 404 },
    );
    const { bridge, emit } = fakeBridge();
    let commits = 0;
    render(
      <Profiler id="app" onRender={() => commits++}>
        <LauncherApp bridge={bridge} />
      </Profiler>,
    );
    await settle();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    const sendLog = bridge.onLog.mock.calls[0][0] as (l: string) => void;
    let sent = 0;
    const flood = (count: number) => {
      for (let i = 0; i < count; i++) sendLog(line(sent++));
    };
    flood(150);
    await act(async () => vi.advanceTimersToNextFrame());
    expect(shownRows()).toEqual(tail(sent));

    await emit.rest(true);
    expect(document.documentElement).toHaveClass(HIDDEN_CLASS);
    const polls = () => calls.filter((c) => c.url.endsWith('/api/server/info')).length;
    const polled = polls();
    const before = commits;
    // Batches keep coming while the player plays: none is drawn.
    for (let batch = 0; batch < 5; batch++) {
      flood(997);
      await act(async () => vi.advanceTimersToNextFrame());
    }
    await act(async () => vi.advanceTimersByTime(3 * SERVER_POLL_MS));
    expect(commits).toBe(before);
    expect(polls()).toBe(polled);
    expect(shownRows()).toEqual(tail(150));

    const rest = bridge.onWindowRest.mock.calls[0][0] as (resting: boolean) => void;
    act(() => rest(false));
    await settle();
    expect(document.documentElement).not.toHaveClass(HIDDEN_CLASS);
    // The status poll asks again at once; its answer equals what is shown.
    expect(polls()).toBe(polled + 1);
    // The held lines go in with the next frame, all in one commit.
    expect(shownRows()).toEqual(tail(150));
    const back = commits;
    await act(async () => vi.advanceTimersToNextFrame());
    expect(shownRows()).toEqual(tail(sent));
    expect(commits - back).toBe(1);
  });
});

import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Profiler } from 'react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type BridgeHostWindow } from '../common/bridge';
import { LauncherApp } from '../app/LauncherApp';

// The shell's own event path as the desktop host drives it: the page script the shell injects, the bridge,
// the root component and the console. The panels keep their empty places.
vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>(), {
    AuthModal: () => null,
  }),
);

// How often the screen around the console is drawn: whenever the root component is.
const screenRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('../app/MainScreen', async (importOriginal) => {
  const real = await importOriginal<typeof import('../app/MainScreen')>();
  const { createElement } = await import('react');
  return {
    ...real,
    MainScreen: (props: Parameters<typeof real.MainScreen>[0]) => {
      screenRenders.count++;
      return createElement(real.MainScreen, props);
    },
  };
});

const here = dirname(fileURLToPath(import.meta.url));

// The isolated world's half of the shell, played by the test: answers commands, hands over event batches.
function standInHost() {
  document.addEventListener('tarnhold-bridge-request', (ev) => {
    const { id, name } = JSON.parse((ev as CustomEvent<string>).detail) as { id: number; name: string };
    const reply = name === 'get_settings' ? { ok: true, value: { ram_mb: 4096, profile: 'vanguard' } } : { ok: true };
    queueMicrotask(() =>
      document.dispatchEvent(new CustomEvent('tarnhold-bridge-reply', { detail: JSON.stringify({ id, reply }) })),
    );
  });
}

/** One batch, as the host's single evaluation hands it over. */
function deliver(events: Array<[string, unknown]>) {
  document.dispatchEvent(new CustomEvent('tarnhold-bridge-events', { detail: JSON.stringify(events) }));
}

const logs = (from: number, to: number): Array<[string, string]> =>
  Array.from({ length: to - from }, (_, i) => ['game:log', `[12:00:00] [Render thread/INFO]: line ${from + i}`]);

const shownRows = () => Array.from(screen.getByTestId('console-body').children, (row) => row.textContent);
const expectedTail = (sent: number) =>
  Array.from(
    { length: Math.min(101, sent) },
    (_, i) => `[12:00:00] [Render thread/INFO]: line ${sent - Math.min(101, sent) + i}`,
  );

beforeAll(() => {
  // The real page-world script; it defines the shell's globals once for this file's window.
  window.eval(readFileSync(resolve(here, '../../host/shell/js/page.js'), 'utf8'));
  standInHost();
});

let commits = 0;
async function mount() {
  const bridge = createBridge(window as unknown as BridgeHostWindow);
  render(
    <Profiler id="launcher" onRender={() => commits++}>
      <LauncherApp bridge={bridge} />
    </Profiler>,
  );
  // Settings read, then the three subscriptions.
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const frame = () => act(() => vi.advanceTimersToNextFrame());

beforeEach(() => {
  commits = 0;
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setInterval', 'clearInterval'] });
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a console flood through the event path', () => {
  it('10,000 lines in batches: one render per frame, the newest 101 lines shown in order', async () => {
    await mount();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(screen.getByText('Логи пусты. Запустите игру для просмотра вывода процесса.')).toBeInTheDocument();

    // Batch sizes vary as the host's cap and timing make them; some frames take several batches.
    const sizes = [1, 7, 500, 2000, 93, 2000, 2000, 1396, 1000, 1000, 3];
    const perFrame = [1, 2, 1, 3, 1, 1, 1, 1];
    let sent = 0;
    let batch = 0;
    for (const count of perFrame) {
      for (let k = 0; k < count && batch < sizes.length; k++, batch++) {
        deliver(logs(sent, sent + sizes[batch]));
        sent += sizes[batch];
      }
      const before = commits;
      await frame();
      expect(commits - before).toBe(1);
      expect(shownRows()).toEqual(expectedTail(sent));
    }
    expect(batch).toBe(sizes.length);
    expect(sent).toBe(10_000);

    // Nothing arrives: nothing is drawn again.
    const before = commits;
    await frame();
    await frame();
    expect(commits).toBe(before);
    expect(screen.getByTestId('console-body').children).toHaveLength(101);
  });

  it('status, progress and lines of one batch land in one render at its end; a clear drops lines not yet drawn', async () => {
    await mount();
    deliver([
      ['game:status', 'DOWNLOADING'],
      ['game:progress', { step: 'Загрузка модов...', progress: 15, currentFile: 'mods/a.jar' }],
      ...logs(0, 150),
      ['game:progress', { step: 'Загрузка модов...', progress: 34 }],
      ['game:status', 'RUNNING'],
    ]);
    const before = commits;
    await act(async () => {});
    expect(commits - before).toBe(1);
    await frame();
    expect(commits - before).toBe(1);
    expect(screen.getByTestId('progress-percent')).toHaveTextContent('34%');
    expect(screen.getByText('В ИГРЕ')).toBeInTheDocument();
    expect(screen.getByTestId('log-dot')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(shownRows()).toEqual(expectedTail(150));

    deliver(logs(150, 160));
    fireEvent.click(screen.getByTitle('Очистить консоль'));
    await frame();
    expect(screen.getByText('Логи пусты. Запустите игру для просмотра вывода процесса.')).toBeInTheDocument();

    deliver(logs(160, 161));
    await frame();
    expect(shownRows()).toEqual(['[12:00:00] [Render thread/INFO]: line 160']);

    // Two batches, each with a step: both steps reach the screen, one after the other.
    const percents: string[] = [];
    deliver([['game:progress', { step: 'Установка Forge...', progress: 60 }], ...logs(161, 170)]);
    await act(async () => {});
    percents.push(screen.getByTestId('progress-percent').textContent ?? '');
    deliver([['game:progress', { step: 'Запуск игры', progress: 100 }]]);
    await act(async () => {});
    percents.push(screen.getByTestId('progress-percent').textContent ?? '');
    expect(percents).toEqual(['60%', '100%']);
    expect(shownRows()).toHaveLength(10);
  });

  it("the log's batches draw the console and the button's dot, never the screen around them", async () => {
    await mount();
    const dot = () => screen.queryByTestId('log-dot');
    const drawn = screenRenders.count;
    // The first line, the console closed: the dot comes.
    deliver(logs(0, 1));
    await frame();
    expect(dot()).toBeInTheDocument();
    expect(screenRenders.count).toBe(drawn);

    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    const opened = screenRenders.count;
    for (const [from, to] of [
      [1, 600],
      [600, 601],
      [601, 2000],
    ]) {
      deliver(logs(from, to));
      await frame();
      expect(shownRows()).toEqual(expectedTail(to));
    }
    // A clear takes the dot away, the next line brings it back.
    fireEvent.click(screen.getByTitle('Очистить консоль'));
    expect(dot()).toBeNull();
    deliver(logs(2000, 2001));
    await frame();
    expect(dot()).toBeInTheDocument();
    expect(shownRows()).toEqual(['[12:00:00] [Render thread/INFO]: line 2000']);
    expect(screenRenders.count).toBe(opened);
  });
});

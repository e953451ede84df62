import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type BridgeHostWindow, type ShellInternals } from '../common/bridge';
import { ConsoleModal } from '../app/ConsoleModal';
import { LauncherApp } from '../app/LauncherApp';
import type { GameStatus, LogLine } from '../common/types';
import { fakeBridge } from './support/fakeBridge';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>(), {
    AuthModal: () => null,
  }),
);

let seq = 0;
const lines = (...texts: string[]): LogLine[] => texts.map((text) => ({ seq: ++seq, text }));

const LOGS = lines(
  '> Запуск Minecraft Forge 1.20.1 с 42 аргументами...',
  '[main/INFO]: Loading Minecraft',
  '[ERR] java.lang.IllegalStateException: boom',
  '[main/WARN]: missing texture',
  'Найдено: minecraft',
);

function Console(props: Partial<Parameters<typeof ConsoleModal>[0]> & { gameStatus?: GameStatus }) {
  return <ConsoleModal isOpen onClose={() => {}} logs={LOGS} onClear={() => {}} {...props} />;
}

const search = () => screen.getByLabelText('Поиск по консоли');
const shownTexts = () =>
  within(screen.getByTestId('console-body'))
    .queryAllByText(/./)
    .map((e) => e.textContent);

describe('console search', () => {
  it('filters the shown lines case-insensitively, counts them, and keeps the colours', () => {
    render(<Console />);
    expect(screen.queryByTestId('console-count')).toBeNull();
    fireEvent.change(search(), { target: { value: 'MINECRAFT' } });
    expect(shownTexts()).toEqual([
      '> Запуск Minecraft Forge 1.20.1 с 42 аргументами...',
      '[main/INFO]: Loading Minecraft',
      'Найдено: minecraft',
    ]);
    expect(screen.getByTestId('console-count')).toHaveTextContent('3 из 5');
    expect(screen.getByText('[main/INFO]: Loading Minecraft').className).toContain('text-emerald-400/90');

    // Cyrillic folds too, and the error line keeps its red.
    fireEvent.change(search(), { target: { value: 'найдено' } });
    expect(shownTexts()).toEqual(['Найдено: minecraft']);
    fireEvent.change(search(), { target: { value: 'exception' } });
    expect(screen.getByText('[ERR] java.lang.IllegalStateException: boom').className).toContain('text-red-400');
    expect(screen.getByTestId('console-count')).toHaveTextContent('1 из 5');

    fireEvent.change(search(), { target: { value: 'nothing like it' } });
    expect(screen.getByTestId('console-count')).toHaveTextContent('0 из 5');
    expect(screen.getByText('Нет строк с этим текстом.')).toBeInTheDocument();

    fireEvent.change(search(), { target: { value: '' } });
    expect(shownTexts()).toHaveLength(5);
    expect(screen.queryByTestId('console-count')).toBeNull();
  });

  it('counts new lines as they arrive while a search is active', () => {
    const { rerender } = render(<Console />);
    fireEvent.change(search(), { target: { value: 'warn' } });
    expect(screen.getByTestId('console-count')).toHaveTextContent('1 из 5');
    rerender(<Console logs={[...LOGS, ...lines('[main/WARN]: second', 'plain')]} />);
    expect(screen.getByTestId('console-count')).toHaveTextContent('2 из 7');
  });

  it('"Копировать" copies the shown lines as text, one per line', async () => {
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<Console />);
    fireEvent.change(search(), { target: { value: 'main/' } });
    await act(async () => fireEvent.click(screen.getByTitle('Копировать')));
    expect(writeText).toHaveBeenCalledWith('[main/INFO]: Loading Minecraft\n[main/WARN]: missing texture');
    fireEvent.change(search(), { target: { value: '' } });
    await act(async () => fireEvent.click(screen.getByTitle('Копировать')));
    expect(writeText).toHaveBeenLastCalledWith(LOGS.map((l) => l.text).join('\n'));
  });

  it('"Открыть журнал" asks for the log file', () => {
    const onOpenLog = vi.fn();
    render(<Console onOpenLog={onOpenLog} />);
    fireEvent.click(screen.getByTitle('Открыть журнал'));
    expect(onOpenLog).toHaveBeenCalledTimes(1);
  });
});

describe('stopping the game', () => {
  it.each<[GameStatus, boolean]>([
    ['IDLE', false],
    ['DOWNLOADING', false],
    ['STARTING', false],
    ['RUNNING', true],
  ])('with the status %s the stop button is shown: %s', (status, shown) => {
    render(<Console gameStatus={status} onStopGame={() => {}} />);
    expect(!!screen.queryByTitle('Остановить игру')).toBe(shown);
  });

  it('asks for confirmation; only a confirmed stop reaches the host', () => {
    const onStopGame = vi.fn(async () => 1);
    render(<Console gameStatus="RUNNING" onStopGame={onStopGame} />);
    fireEvent.click(screen.getByTitle('Остановить игру'));
    expect(onStopGame).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Отмена'));
    expect(screen.queryByTestId('stop-game-confirm')).toBeNull();

    fireEvent.click(screen.getByTitle('Остановить игру'));
    fireEvent.click(screen.getByTestId('stop-game-confirm'));
    expect(onStopGame).toHaveBeenCalledTimes(1);
  });
});

// ---- the root's wiring: the host's status decides, the bridge is asked ----------------------

describe('LauncherApp console tools', () => {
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
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ ok: false, status: 500, json: async () => ({}) })),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('offers the stop while the host says RUNNING and hands it to the bridge', async () => {
    const { bridge, emit } = fakeBridge();
    render(<LauncherApp bridge={bridge} />);
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    expect(screen.queryByTitle('Остановить игру')).toBeNull();
    await emit.status('RUNNING');
    fireEvent.click(screen.getByTitle('Остановить игру'));
    await act(async () => fireEvent.click(screen.getByTestId('stop-game-confirm')));
    expect(bridge.stopGame).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle('Открыть журнал'));
    expect(bridge.openLaunchLog).toHaveBeenCalledTimes(1);
    await emit.status('IDLE');
    expect(screen.queryByTitle('Остановить игру')).toBeNull();
  });
});

describe('bridge', () => {
  it('stopGame and openLaunchLog are host commands; elsewhere they reject', async () => {
    const invoke = vi.fn(async (command: string) => (command === 'stop_game' ? 2 : null));
    const internals = { invoke, listen: vi.fn(), window: {} } as unknown as ShellInternals;
    const desktop = createBridge({ __TARNHOLD_INTERNALS__: internals } as BridgeHostWindow);
    await expect(desktop.stopGame()).resolves.toBe(2);
    await expect(desktop.openLaunchLog()).resolves.toBeUndefined();
    expect(invoke.mock.calls).toEqual([
      ['stop_game', {}],
      ['open_launch_log', {}],
    ]);

    for (const win of [{} as BridgeHostWindow, { electronAPI: {} } as unknown as BridgeHostWindow, undefined]) {
      const other = createBridge(win);
      await expect(other.stopGame()).rejects.toThrow();
      await expect(other.openLaunchLog()).rejects.toThrow();
    }
  });
});

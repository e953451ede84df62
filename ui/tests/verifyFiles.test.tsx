import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LauncherApp } from '../app/LauncherApp';
import { filesWord, verifySummary } from '../app/hooks/useVerifyFiles';
import { builtinSettings } from '../common/config';
import type { UiSettings, VerifyReport } from '../common/types';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>()),
);

const stored: UiSettings = { ...builtinSettings(), profile: 'apex', backendUrl: 'https://cdn.example' };

function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const verifyButton = () => screen.getByRole('button', { name: 'Проверить файлы игры' }) as HTMLButtonElement;

async function openSettings() {
  fireEvent.click(screen.getByTitle('Настройки памяти и Java'));
  await settle();
}

async function consoleLines() {
  fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
  await settle();
  return within(screen.getByTestId('console-body'))
    .getAllByText(/.+/)
    .map((e) => e.textContent);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame'] });
  stubFetch(() => ({ status: 500 }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('"Проверить файлы игры"', () => {
  it('runs the check for the stored profile, shows its progress on the main line and its summary in the console', async () => {
    const { bridge, emit } = fakeBridge(stored);
    const answer = later<VerifyReport>();
    bridge.verifyGameFiles.mockImplementation(() => answer.promise);
    render(<LauncherApp bridge={bridge} />);
    await settle();
    await openSettings();

    fireEvent.click(verifyButton());
    await settle();
    expect(bridge.verifyGameFiles).toHaveBeenCalledWith('apex', 'https://cdn.example');
    // One check at a time, and no launch meanwhile.
    expect(verifyButton().disabled).toBe(true);
    fireEvent.click(verifyButton());
    expect(bridge.verifyGameFiles).toHaveBeenCalledTimes(1);

    await emit.verifyProgress({
      step: 'Проверка модов сборки [apex]...',
      done: 53,
      total: 214,
      currentFile: 'mods/a.jar',
    });
    expect(screen.getByTestId('progress-step').textContent).toBe('Проверка модов сборки [apex]...');
    expect(screen.getByTestId('progress-percent').textContent).toBe('24%');
    expect(screen.getByTestId('progress-file').textContent).toBe('mods/a.jar');
    expect(screen.getByTestId('verify-note').textContent).toBe('Проверка модов сборки [apex]... 54 / 214');

    answer.resolve({ checked: 214, repaired: 3, failed: [{ path: 'mods/b.jar', reason: 'curl failed' }] });
    await settle();
    expect(screen.getByTestId('verify-note').textContent).toBe(
      'Проверено 214 файлов, исправлено 3, не удалось исправить 1',
    );
    expect(verifyButton().disabled).toBe(false);
    expect(screen.queryByTestId('progress')).toBeNull();
    fireEvent.click(screen.getByText('Отмена'));
    expect(await consoleLines()).toEqual([
      'Проверено 214 файлов, исправлено 3, не удалось исправить 1',
      '> Не удалось исправить mods/b.jar: curl failed',
    ]);
  });

  it('is disabled while a launch prepares or a game runs', async () => {
    const { bridge, emit } = fakeBridge(stored);
    render(<LauncherApp bridge={bridge} />);
    await settle();
    for (const status of ['DOWNLOADING', 'RUNNING']) {
      await emit.status(status);
      await openSettings();
      expect(verifyButton().disabled).toBe(true);
      fireEvent.click(verifyButton());
      fireEvent.click(screen.getByText('Отмена'));
    }
    await emit.status('IDLE');
    await openSettings();
    expect(verifyButton().disabled).toBe(false);
    expect(bridge.verifyGameFiles).not.toHaveBeenCalled();
  });

  it('is not offered in a browser, where no host can look at the game folder', async () => {
    const { bridge } = fakeBridge(stored);
    bridge.isDesktopShell = () => false;
    render(<LauncherApp bridge={bridge} />);
    await settle();
    await openSettings();
    expect(screen.getByText('Настройки Клиента')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Проверить файлы игры' })).toBeNull();
  });

  it('a refused check says why in the console and frees the button', async () => {
    const { bridge } = fakeBridge(stored);
    bridge.verifyGameFiles.mockRejectedValue('Проверка файлов невозможна, пока игра запущена.');
    render(<LauncherApp bridge={bridge} />);
    await settle();
    await openSettings();
    fireEvent.click(verifyButton());
    await settle();
    expect(verifyButton().disabled).toBe(false);
    fireEvent.click(screen.getByText('Отмена'));
    expect(await consoleLines()).toEqual([
      'Проверка файлов игры не выполнена: Проверка файлов невозможна, пока игра запущена.',
    ]);
  });
});

describe('verifySummary', () => {
  it.each([
    [1, 'файл'],
    [2, 'файла'],
    [4, 'файла'],
    [5, 'файлов'],
    [11, 'файлов'],
    [14, 'файлов'],
    [21, 'файл'],
    [112, 'файлов'],
    [214, 'файлов'],
    [0, 'файлов'],
  ])('%i %s', (n, word) => {
    expect(filesWord(n)).toBe(word);
  });

  it('reads "Проверено 214 файлов, исправлено 3" when nothing failed', () => {
    expect(verifySummary({ checked: 214, repaired: 3, failed: [] })).toEqual(['Проверено 214 файлов, исправлено 3']);
  });
});

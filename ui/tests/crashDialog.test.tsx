import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { crashSentence } from '../app/CrashDialog';
import { LauncherApp } from '../app/LauncherApp';
import { SettingsModal } from '../account/SettingsModal';
import { createBridge, toCrashInfo, type ShellInternals } from '../common/bridge';
import { builtinSettings } from '../common/config';
import { memoryStepDown, memoryStepUp, memoryWarning } from '../common/memory';
import type { CrashCause, CrashInfo, UiSettings } from '../common/types';
import { fakeBridge } from './support/fakeBridge';
import { settle } from './support/settle';
import { stubFetch } from './support/stubFetch';

vi.mock('../app/parts', async (importOriginal) =>
  (await import('./support/emptyPanels')).withEmptyPanels(() => importOriginal<typeof import('../app/parts')>()),
);

const stored: UiSettings = {
  ...builtinSettings(),
  ramMb: 4096,
  profile: 'vanguard',
  backendUrl: 'https://cdn.example',
};

function crashOf(cause: CrashCause, more: Partial<CrashInfo> = {}): CrashInfo {
  return { exitCode: 255, cause, details: `details of ${cause}`, mods: [], report: '', ...more };
}

const dialog = () => screen.queryByRole('alertdialog', { name: 'Игра завершилась с ошибкой' });
const buttons = () =>
  within(dialog()!)
    .getAllByRole('button')
    .map((b) => b.textContent?.trim() || b.getAttribute('title'));

/** The launcher with a game running, then ended with `crash`; `machineMb` is what the host says it has. */
async function crashed(crash: CrashInfo | null, settings: UiSettings = stored, machineMb: number | null = 16384) {
  const fake = fakeBridge(settings);
  fake.bridge.systemMemory.mockResolvedValue(machineMb);
  const { unmount } = render(<LauncherApp bridge={fake.bridge} />);
  await settle();
  await fake.emit.status('RUNNING');
  await fake.emit.log('> Процесс игры завершился: exit status: 255 (wait status 65280)');
  if (crash) await fake.emit.crashed(crash);
  await fake.emit.status('IDLE');
  await settle();
  return { ...fake, unmount };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame'] });
  stubFetch(() => ({ status: 500 }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the crash dialog', () => {
  it('offers the actions that fit each cause', async () => {
    const cases: Array<[CrashInfo, string[]]> = [
      [
        crashOf('out_of_memory', { report: '/g/crash-reports/crash-1.txt' }),
        ['Увеличить память до 6144 МБ', 'Открыть отчёт о сбое', 'Отчёт для поддержки'],
      ],
      [crashOf('memory_unavailable'), ['Уменьшить память', 'Отчёт для поддержки']],
      [crashOf('java_version'), ['Отчёт для поддержки']],
      [crashOf('java_version', { mods: ['fancyfoliage'] }), ['Проверить файлы игры', 'Отчёт для поддержки']],
      [
        crashOf('mod_dependencies', { mods: ['skyvault', 'architectury'] }),
        ['Проверить файлы игры', 'Отчёт для поддержки'],
      ],
      [crashOf('duplicate_mods', { mods: ['a.jar', 'b.jar'] }), ['Отчёт для поддержки']],
      [crashOf('mod_failed', { mods: ['lanternlight'] }), ['Проверить файлы игры', 'Отчёт для поддержки']],
      [crashOf('graphics'), ['Отчёт для поддержки']],
      [crashOf('damaged_files'), ['Проверить файлы игры', 'Отчёт для поддержки']],
      [
        crashOf('unknown', { report: '/g/crash-reports/crash-2.txt' }),
        ['Проверить файлы игры', 'Открыть отчёт о сбое', 'Отчёт для поддержки'],
      ],
    ];
    for (const [crash, actions] of cases) {
      const { unmount } = await crashed(crash);
      expect(dialog(), crash.cause).not.toBeNull();
      expect(buttons(), crash.cause).toEqual(['Закрыть', ...actions, 'Закрыть']);
      expect(screen.getByTestId('crash-cause').textContent, crash.cause).not.toBe('');
      if (crash.mods.length > 0) {
        expect(
          within(screen.getByTestId('crash-mods'))
            .getAllByRole('listitem')
            .map((li) => li.textContent),
        ).toEqual(crash.mods);
      } else {
        expect(screen.queryByTestId('crash-mods')).toBeNull();
      }
      unmount();
    }
  });

  it('says the cause in plain Russian, with the memory the game had', async () => {
    expect(crashSentence(crashOf('java_version'), 4096)).toContain('Очистите путь к Java в настройках');
    expect(crashSentence(crashOf('java_version', { mods: ['m'] }), 4096)).toContain('Мод собран для более новой Java');
    expect(crashSentence(crashOf('unknown', { report: '/r' }), 4096)).toContain('Откройте отчёт о сбое');
    expect(crashSentence(crashOf('unknown'), 4096)).not.toContain('Откройте отчёт о сбое');
    await crashed(crashOf('out_of_memory'));
    expect(screen.getByTestId('crash-cause').textContent).toBe(
      'Игре не хватило памяти: ей было выделено 4096 МБ. Дайте ей больше памяти и запустите снова.',
    );
    // The screen reader hears the title and the cause: the dialog is labelled and described by them.
    expect(dialog()!.getAttribute('aria-describedby')).toBe('crash-cause');
  });

  it('"Увеличить память" saves the next step up and says so', async () => {
    const { bridge } = await crashed(crashOf('out_of_memory'));
    fireEvent.click(screen.getByRole('button', { name: 'Увеличить память до 6144 МБ' }));
    await settle();
    expect(bridge.saveSettings).toHaveBeenLastCalledWith({ ...stored, ramMb: 6144 });
    expect(screen.getByTestId('crash-memory-saved').textContent).toBe(
      'Память для игры: 6144 МБ. Запустите игру снова.',
    );
    expect(screen.queryByRole('button', { name: /Увеличить память/ })).toBeNull();
    // The cause still names the memory the game had.
    expect(screen.getByTestId('crash-cause').textContent).toContain('4096 МБ');
  });

  it('never suggests more than the machine can give, and brings too much back within it', async () => {
    // 8 GB machine: at most 6 GB for the game.
    const first = await crashed(crashOf('out_of_memory'), { ...stored, ramMb: 6144 }, 8192);
    expect(screen.queryByRole('button', { name: /Увеличить память/ })).toBeNull();
    expect(within(dialog()!).getByText('Больше памяти этому компьютеру не выделить.')).toBeTruthy();
    first.unmount();

    const { bridge } = await crashed(crashOf('memory_unavailable'), { ...stored, ramMb: 12288 }, 8192);
    fireEvent.click(screen.getByRole('button', { name: 'Уменьшить память' }));
    await settle();
    expect(bridge.saveSettings).toHaveBeenLastCalledWith({ ...stored, ramMb: 6144 });
  });

  it('runs the file check, opens the report and writes the support report', async () => {
    const { bridge } = await crashed(crashOf('unknown', { report: '/g/crash-reports/crash-9.txt' }));
    fireEvent.click(screen.getByRole('button', { name: 'Проверить файлы игры' }));
    await settle();
    expect(bridge.verifyGameFiles).toHaveBeenCalledWith('vanguard', 'https://cdn.example');

    fireEvent.click(screen.getByRole('button', { name: 'Открыть отчёт о сбое' }));
    await settle();
    expect(bridge.openCrashReport).toHaveBeenCalledWith('/g/crash-reports/crash-9.txt');

    fireEvent.click(screen.getByRole('button', { name: 'Отчёт для поддержки' }));
    await settle();
    expect(bridge.exportSupportReport).toHaveBeenCalled();
    expect(within(dialog()!).getByText('Отчёт сохранён: /g/support/tarnhold-report.tar.gz').getAttribute('role')).toBe(
      'status',
    );

    bridge.openCrashReport.mockRejectedValueOnce('Отчёт о сбое не найден: /g/crash-reports/crash-9.txt');
    fireEvent.click(screen.getByRole('button', { name: 'Открыть отчёт о сбое' }));
    await settle();
    expect(within(dialog()!).getByRole('alert').textContent).toBe(
      'Отчёт о сбое не найден: /g/crash-reports/crash-9.txt',
    );
  });

  it('takes the screen over the open console, keeps the keyboard inside and closes', async () => {
    const fake = fakeBridge(stored);
    render(<LauncherApp bridge={fake.bridge} />);
    await settle();
    fireEvent.click(screen.getByTitle('Консоль игры и лог запуска'));
    await settle();
    await fake.emit.status('RUNNING');
    await fake.emit.crashed(crashOf('graphics'));
    await fake.emit.status('IDLE');
    await settle();
    expect(screen.queryByTestId('console-body')).toBeNull();
    const card = dialog()!;
    expect(card.contains(document.activeElement)).toBe(true);
    const controls = within(card).getAllByRole('button');
    controls[controls.length - 1].focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(controls[0]);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(controls[controls.length - 1]);

    fireEvent.click(within(card).getAllByRole('button', { name: 'Закрыть' }).at(-1)!);
    await settle();
    expect(dialog()).toBeNull();
    // Play is back.
    expect(screen.getByRole('button', { name: /ИГРАТЬ/ })).toBeTruthy();
  });

  it('does not appear after a clean exit', async () => {
    await crashed(null);
    expect(dialog()).toBeNull();
  });
});

describe('the host side of a crash', () => {
  it('reads game:crashed payloads defensively and asks for the machine memory', async () => {
    expect(toCrashInfo({ exitCode: 1, cause: 'graphics', details: 'd', mods: ['a', 3], report: '/r' })).toEqual({
      exitCode: 1,
      cause: 'graphics',
      details: 'd',
      mods: ['a'],
      report: '/r',
    });
    expect(toCrashInfo({ cause: 'a_new_cause' })).toEqual({
      exitCode: 0,
      cause: 'unknown',
      details: '',
      mods: [],
      report: '',
    });
    expect(toCrashInfo(null).cause).toBe('unknown');

    const invoke = vi.fn(async (command: string) => (command === 'get_system_memory' ? { total_mb: 7812 } : null));
    const listeners: Record<string, (p: unknown) => void> = {};
    const internals = {
      invoke,
      listen: (event: string, cb: (p: unknown) => void) => (listeners[event] = cb),
      window: {},
    } as unknown as ShellInternals;
    const desktop = createBridge({ __TARNHOLD_INTERNALS__: internals });
    await expect(desktop.systemMemory()).resolves.toBe(7812);
    invoke.mockRejectedValueOnce('no');
    await expect(desktop.systemMemory()).resolves.toBeNull();
    await desktop.openCrashReport('/g/crash-reports/crash-1.txt');
    expect(invoke).toHaveBeenLastCalledWith('open_crash_report', { path: '/g/crash-reports/crash-1.txt' });
    const heard: CrashInfo[] = [];
    await desktop.onGameCrashed((c) => heard.push(c));
    listeners['game:crashed']({ exitCode: 255, cause: 'out_of_memory', details: 'x', mods: [], report: '' });
    expect(heard.map((c) => c.cause)).toEqual(['out_of_memory']);

    const browser = createBridge({});
    await expect(browser.systemMemory()).resolves.toBeNull();
    await expect(browser.openCrashReport('/x')).rejects.toThrow();
  });
});

describe('memory that fits the machine', () => {
  it('steps up and down within what the machine can give', () => {
    const cases: Array<[number, number | null, number | null, number | null]> = [
      // ram, machine, up, down
      [4096, 16384, 6144, 3072],
      [3072, null, 4096, 2048],
      [6144, 8192, null, 4096], // 8 GB keeps 2 GB for itself
      [12288, 8192, null, 6144], // more than the machine: down to what it can give
      [2048, 4096, null, null],
      [5000, 16384, 6144, 4096], // a value between the steps
      [16384, 65536, null, 12288],
    ];
    for (const [ram, machine, up, down] of cases) {
      expect(memoryStepUp(ram, machine), `up from ${ram} on ${machine}`).toBe(up);
      expect(memoryStepDown(ram, machine), `down from ${ram} on ${machine}`).toBe(down);
    }
  });

  it('the settings warn when the chosen memory does not fit', () => {
    expect(memoryWarning(8192, 8000)).toBe('Выбрано больше памяти, чем есть у компьютера');
    expect(memoryWarning(6144, 8000)).toBe('Компьютеру останется меньше 2 GB памяти: игра может вылетать');
    expect(memoryWarning(4096, 8192)).toBeNull();
    expect(memoryWarning(16384, null)).toBeNull();

    const props = { onClose: () => {}, user: null, token: null, onSave: () => {} };
    const { rerender } = render(
      <SettingsModal isOpen settings={{ ...stored, ramMb: 4096 }} machineMb={8192} {...props} />,
    );
    const warning = screen.getByTestId('ram-warning');
    expect(warning.getAttribute('role')).toBe('status');
    expect(warning.textContent).toBe('');
    fireEvent.change(screen.getByRole('slider', { name: 'Выделение памяти (RAM)' }), { target: { value: '10240' } });
    expect(warning.textContent).toBe('Выбрано больше памяти, чем есть у компьютера. У компьютера 8.0 GB памяти.');
    fireEvent.change(screen.getByRole('slider', { name: 'Выделение памяти (RAM)' }), { target: { value: '7168' } });
    expect(warning.textContent).toContain('Компьютеру останется меньше 2 GB памяти');
    rerender(<SettingsModal isOpen settings={{ ...stored, ramMb: 4096 }} machineMb={null} {...props} />);
    expect(screen.getByTestId('ram-warning').textContent).toBe('');
  });
});

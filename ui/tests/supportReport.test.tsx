import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ConsoleModal } from '../app/ConsoleModal';
import { createBridge, type BridgeHostWindow, type ShellInternals } from '../common/bridge';
import { supportPageFacts } from '../common/page';

const facts = { paintingMode: 'software', webEngine: 'AppleWebKit/605.1.15', gpuRenderer: 'llvmpipe' };

describe('support report', () => {
  it('the console button writes the report and says where it is, or why it failed', async () => {
    const cases: Array<[() => Promise<unknown>, string]> = [
      [
        async () => '/home/p/.local/share/tarnhold/support/tarnhold-report-x.tar.gz',
        'Отчёт сохранён: /home/p/.local/share/tarnhold/support/tarnhold-report-x.tar.gz',
      ],
      [async () => Promise.reject(new Error('No space left on device')), 'No space left on device'],
    ];
    for (const [action, notice] of cases) {
      const onSupportReport = vi.fn(action);
      const { unmount } = render(
        <ConsoleModal isOpen onClose={() => {}} logs={[]} onClear={() => {}} onSupportReport={onSupportReport} />,
      );
      await act(async () => fireEvent.click(screen.getByTitle('Отчёт для поддержки')));
      expect(onSupportReport).toHaveBeenCalledTimes(1);
      expect(screen.getByText(notice)).toBeTruthy();
      unmount();
    }
    // While a game runs, its stop button stands there instead.
    render(
      <ConsoleModal
        isOpen
        onClose={() => {}}
        logs={[]}
        onClear={() => {}}
        onSupportReport={vi.fn()}
        gameStatus="RUNNING"
      />,
    );
    expect(screen.queryByTitle('Отчёт для поддержки')).toBeNull();
    expect(screen.getByTitle('Остановить игру')).toBeTruthy();
  });

  it('is a host command that carries what the page knows; elsewhere it rejects', async () => {
    const invoke = vi.fn(async () => '/g/support/tarnhold-report-x.tar.gz');
    const internals = { invoke, listen: vi.fn(), window: {} } as unknown as ShellInternals;
    const desktop = createBridge({ __TARNHOLD_INTERNALS__: internals } as BridgeHostWindow);
    await expect(desktop.exportSupportReport(facts)).resolves.toBe('/g/support/tarnhold-report-x.tar.gz');
    expect(invoke.mock.calls).toEqual([['export_support_report', facts]]);
    for (const win of [{} as BridgeHostWindow, { electronAPI: {} } as unknown as BridgeHostWindow, undefined])
      await expect(createBridge(win).exportSupportReport(facts)).rejects.toThrow();
  });

  it('the page tells its painting mode and engine, and "unknown" for what it cannot learn', () => {
    document.documentElement.dataset.painting = 'software';
    const got = supportPageFacts(document, { userAgent: 'Mozilla/5.0 AppleWebKit/605.1.15' } as Navigator);
    delete document.documentElement.dataset.painting;
    expect(got).toEqual({
      paintingMode: 'software',
      webEngine: 'Mozilla/5.0 AppleWebKit/605.1.15',
      gpuRenderer: 'unknown',
    });
    expect(supportPageFacts(document, { userAgent: '' } as Navigator).paintingMode).toBe('unknown');
  });
});

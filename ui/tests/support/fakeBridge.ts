import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { Bridge } from '../../common/bridge';
import type {
  CrashInfo,
  PrepareEvent,
  PrepareStart,
  ProgressPayload,
  UiSettings,
  VerifyProgress,
  VerifyReport,
} from '../../common/types';

/**
 * A desktop bridge made of spies. `stored` is what getSettings answers; `order` records the start-up calls;
 * `emit` delivers host events the way the page's event batches do.
 */
export function fakeBridge(stored: UiSettings | null | Promise<UiSettings | null> = null) {
  const order: string[] = [];
  const progress: Array<(p: ProgressPayload) => void> = [];
  const log: Array<(l: string) => void> = [];
  const status: Array<(s: string) => void> = [];
  const verify: Array<(p: VerifyProgress) => void> = [];
  const rest: Array<(resting: boolean) => void> = [];
  const prepare: Array<(e: PrepareEvent) => void> = [];
  const crashed: Array<(c: CrashInfo) => void> = [];
  const bridge = {
    isDesktopShell: () => true,
    isElectron: () => false,
    minimize: vi.fn(async () => {}),
    maximize: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    startDragging: vi.fn(async () => {}),
    getSettings: vi.fn(() => {
      order.push('getSettings');
      return Promise.resolve(stored);
    }),
    saveSettings: vi.fn(async (_s: UiSettings) => {}),
    detectJava: vi.fn(async () => 'java'),
    openExternal: vi.fn(async (_url: string) => {}),
    openGameDir: vi.fn(async () => {}),
    openLaunchLog: vi.fn(async () => {}),
    stopGame: vi.fn(async () => 1),
    devLogin: vi.fn(async () => ({})),
    launchGame: vi.fn(async () => {}),
    onProgress: vi.fn(async (cb: (p: ProgressPayload) => void) => {
      order.push('onProgress');
      progress.push(cb);
    }),
    onLog: vi.fn(async (cb: (l: string) => void) => {
      order.push('onLog');
      log.push(cb);
    }),
    onGameStatus: vi.fn(async (cb: (s: string) => void) => {
      order.push('onGameStatus');
      status.push(cb);
    }),
    verifyGameFiles: vi.fn(async (_profile: string, _backendUrl: string): Promise<VerifyReport> => ({
      checked: 0,
      repaired: 0,
      failed: [],
    })),
    onVerifyProgress: vi.fn(async (cb: (p: VerifyProgress) => void) => {
      verify.push(cb);
    }),
    onWindowRest: vi.fn(async (cb: (resting: boolean) => void) => {
      rest.push(cb);
    }),
    pageListening: vi.fn(async () => {
      order.push('pageListening');
    }),
    linesCleared: vi.fn(async () => {}),
    prepareGame: vi.fn(async (_profile: string, _backendUrl: string, _javaPath: string): Promise<PrepareStart> => ({
      started: true,
    })),
    onPrepare: vi.fn(async (cb: (e: PrepareEvent) => void) => {
      prepare.push(cb);
    }),
    onGameCrashed: vi.fn(async (cb: (c: CrashInfo) => void) => {
      order.push('onGameCrashed');
      crashed.push(cb);
    }),
    openCrashReport: vi.fn(async (_path: string) => {}),
    exportSupportReport: vi.fn(async () => '/g/support/tarnhold-report.tar.gz'),
    systemMemory: vi.fn(async (): Promise<number | null> => 16384),
  };
  // Host events reach the screen at the end of their batch (status, progress) or at the next animation
  // frame (log lines).
  const delivered = (send: () => void) =>
    act(async () => {
      send();
      await Promise.resolve();
      vi.advanceTimersToNextFrame();
    });
  const emit = {
    progress: (p: ProgressPayload) => delivered(() => progress.forEach((cb) => cb(p))),
    log: (l: string) => delivered(() => log.forEach((cb) => cb(l))),
    status: (s: string) => delivered(() => status.forEach((cb) => cb(s))),
    verifyProgress: (p: VerifyProgress) => delivered(() => verify.forEach((cb) => cb(p))),
    rest: (resting: boolean) => delivered(() => rest.forEach((cb) => cb(resting))),
    prepare: (e: PrepareEvent) => delivered(() => prepare.forEach((cb) => cb(e))),
    crashed: (c: CrashInfo) => delivered(() => crashed.forEach((cb) => cb(c))),
  };
  return { bridge: bridge as typeof bridge & Bridge, emit, order };
}

import { DEFAULT_BACKEND_URL, DEFAULT_GAME_SERVER, DEFAULT_PROFILE, DEFAULT_RAM_MB } from './config';
import type { SupportPageFacts } from './page';
import { requestJsonValue } from './http';
import type {
  CrashCause,
  CrashInfo,
  LaunchGameParams,
  LaunchRequest,
  LauncherSettings,
  PrepareEvent,
  PrepareStart,
  ProgressPayload,
  UiSettings,
  VerifyProgress,
  VerifyReport,
} from './types';

/** Window operations the desktop shell offers for the current window. */
export interface ShellWindow {
  minimize(): Promise<unknown>;
  maximize(): Promise<unknown>;
  unmaximize(): Promise<unknown>;
  isMaximized(): Promise<boolean>;
  close(): Promise<unknown>;
  startDragging(): Promise<unknown>;
  [op: string]: unknown;
}

/** What the desktop shell injects before any page script runs. */
export interface ShellInternals {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): void;
  /** What the page tells the shell about itself. */
  page?: { listening(): Promise<unknown>; linesCleared(): Promise<unknown> };
  window: ShellWindow;
}

/** The alternative desktop host's global object; methods carry the bridge's operation names. */
export interface ElectronApi {
  minimize(): unknown;
  maximize(): unknown;
  close(): unknown;
  getSettings(): Promise<UiSettings | null>;
  saveSettings(settings: UiSettings): unknown;
  detectJava(): Promise<string>;
  openExternal(url: string): unknown;
  openGameDir(): unknown;
  launchGame(request: LaunchRequest): unknown;
  onProgress(callback: (payload: ProgressPayload) => void): unknown;
  onLog(callback: (line: string) => void): unknown;
  onGameStatus(callback: (status: string) => void): unknown;
}

export interface BridgeHostWindow {
  __TARNHOLD__?: unknown;
  __TARNHOLD_INTERNALS__?: ShellInternals;
  electronAPI?: ElectronApi;
  open?: (url?: string, target?: string, features?: string) => unknown;
}

export interface Bridge {
  isDesktopShell(): boolean;
  isElectron(): boolean;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  getSettings(): Promise<UiSettings | null>;
  saveSettings(settings: UiSettings): Promise<void>;
  detectJava(): Promise<string>;
  openExternal(url: string): Promise<void>;
  openGameDir(): Promise<void>;
  /** Desktop shell only: asks every running game to end; resolves with how many were asked. */
  stopGame(): Promise<number>;
  /** Desktop shell only: opens the newest launch log file. */
  openLaunchLog(): Promise<void>;
  /** Desktop shell only: writes the support report archive, opens its folder and resolves with its path. */
  exportSupportReport(facts: SupportPageFacts): Promise<string>;
  /** Desktop shell only: opens the crash report a `game:crashed` event named. */
  openCrashReport(path: string): Promise<void>;
  /** The machine's memory in MB; null where no host says. */
  systemMemory(): Promise<number | null>;
  /** `game:crashed`: a game ended badly, with what the host read as its cause. */
  onGameCrashed(callback: (crash: CrashInfo) => void): Promise<unknown>;
  devLogin(backendUrl: string): Promise<unknown>;
  launchGame(request: LaunchRequest): Promise<void>;
  onProgress(callback: (payload: ProgressPayload) => void): Promise<unknown>;
  onLog(callback: (line: string) => void): Promise<unknown>;
  onGameStatus(callback: (status: string) => void): Promise<unknown>;
  /** Desktop shell only: checks the installed game files and repairs what is wrong. */
  verifyGameFiles(profile: string, backendUrl: string): Promise<VerifyReport>;
  onVerifyProgress(callback: (payload: VerifyProgress) => void): Promise<unknown>;
  /** Desktop shell only: the window rests (a game runs and the window is minimised or left alone) or is back. */
  onWindowRest(callback: (resting: boolean) => void): Promise<unknown>;
  /**
   * Desktop shell only: the page hears the host's events now. A page the shell made again (after ending it
   * while the window rested, or after a crash) is then handed the game's status, progress and lines.
   */
  pageListening(): Promise<void>;
  /** Desktop shell only: the console's lines were cleared, so a page made again does not bring them back. */
  linesCleared(): Promise<void>;
  /** Desktop shell only: brings the profile's installation up to date in the background, starting nothing. */
  prepareGame(profile: string, backendUrl: string, javaPath: string): Promise<PrepareStart>;
  /** The background preparation's four events, as one stream. */
  onPrepare(callback: (event: PrepareEvent) => void): Promise<unknown>;
}

const HOST_ONLY = 'desktop shell bridge is not available';

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

/** Host record -> front-end settings; any empty, zero or false value takes the default. */
export function toUiSettings(reply: unknown): UiSettings {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
    throw new Error('malformed settings reply');
  }
  const s = reply as Partial<Record<keyof LauncherSettings, unknown>>;
  return {
    ramMb: typeof s.ram_mb === 'number' && Number.isFinite(s.ram_mb) && s.ram_mb !== 0 ? s.ram_mb : DEFAULT_RAM_MB,
    javaPath: textOr(s.java_path, ''),
    backendUrl: textOr(s.backend_url, DEFAULT_BACKEND_URL),
    autoConnectServer: textOr(s.auto_connect_server, DEFAULT_GAME_SERVER),
    fullscreen: s.fullscreen === true,
    profile: textOr(s.profile, DEFAULT_PROFILE),
    resolution: { width: 1280, height: 720 },
  };
}

/** Front-end settings -> host record: exactly the six stored fields. */
export function toLauncherSettings(settings: UiSettings): LauncherSettings {
  return {
    ram_mb: settings.ramMb,
    java_path: textOr(settings.javaPath, ''),
    backend_url: textOr(settings.backendUrl, DEFAULT_BACKEND_URL),
    auto_connect_server: textOr(settings.autoConnectServer, DEFAULT_GAME_SERVER),
    fullscreen: settings.fullscreen ?? false,
    profile: textOr(settings.profile, DEFAULT_PROFILE),
  };
}

export function toLaunchParams(request: LaunchRequest): LaunchGameParams {
  return {
    username: request.user.username,
    uuid: request.user.id,
    access_token: request.user.accessToken,
    ram_mb: request.ramMb,
    java_path: request.javaPath,
    backend_url: request.backendUrl,
    profile: textOr(request.profile, DEFAULT_PROFILE),
  };
}

async function postDevLogin(backendUrl: string): Promise<unknown> {
  const reply = await requestJsonValue(`${backendUrl}/api/auth/dev-login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  if (reply.kind === 'network') throw reply.error;
  return reply.value;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** A `prepare_game` reply in the page's terms; anything but a plain start is a refusal with its reason. */
export function toPrepareStart(reply: unknown): PrepareStart {
  const r = (reply !== null && typeof reply === 'object' ? reply : {}) as { started?: unknown; reason?: unknown };
  if (r.started === true) return { started: true };
  return { started: false, reason: typeof r.reason === 'string' ? r.reason : '' };
}

/** The host's event payload (`event` is the name after "prepare:") as one `PrepareEvent`. */
export function toPrepareEvent(event: 'progress' | 'done' | 'failed' | 'stopped', payload: unknown): PrepareEvent {
  const p = (payload !== null && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  switch (event) {
    case 'progress':
      return {
        kind: 'progress',
        step: typeof p.step === 'string' ? p.step : '',
        done: count(p.done),
        total: count(p.total),
        ...(typeof p.file === 'string' && p.file !== '' ? { file: p.file } : {}),
      };
    case 'done':
      return { kind: 'done', fetched: count(p.fetched), checked: count(p.checked) };
    case 'failed':
      return { kind: 'failed', reason: typeof p.reason === 'string' ? p.reason : '' };
    case 'stopped':
      return { kind: 'stopped' };
  }
}

const PREPARE_EVENTS = ['progress', 'done', 'failed', 'stopped'] as const;

const CRASH_CAUSES: readonly CrashCause[] = [
  'out_of_memory',
  'memory_unavailable',
  'java_version',
  'mod_dependencies',
  'duplicate_mods',
  'mod_failed',
  'graphics',
  'damaged_files',
  'unknown',
];

/** A `game:crashed` payload in the page's terms; a cause this page does not know reads as unknown. */
export function toCrashInfo(payload: unknown): CrashInfo {
  const p = (payload !== null && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  const cause = CRASH_CAUSES.find((c) => c === p.cause) ?? 'unknown';
  return {
    exitCode: count(p.exitCode),
    cause,
    details: typeof p.details === 'string' ? p.details : '',
    mods: Array.isArray(p.mods) ? p.mods.filter((m): m is string => typeof m === 'string') : [],
    report: typeof p.report === 'string' ? p.report : '',
  };
}

function isWebAddress(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

/**
 * Builds the bridge for one page. The two environment flags are fixed here;
 * the host objects themselves are looked up at each call.
 */
export function createBridge(win: BridgeHostWindow | undefined): Bridge {
  const desktop = !!win && (!!win.__TARNHOLD_INTERNALS__ || !!win.__TARNHOLD__);
  const electron = !!win && !!win.electronAPI;

  const shell = (): ShellInternals => {
    const internals = win?.__TARNHOLD_INTERNALS__;
    if (!internals) throw new Error(HOST_ONLY);
    return internals;
  };
  const api = (): ElectronApi => win!.electronAPI!;
  const invoke = (command: string, args: Record<string, unknown> = {}) => shell().invoke(command, args);

  return {
    isDesktopShell: () => desktop,
    isElectron: () => electron,

    async minimize() {
      if (desktop) await shell().window.minimize();
      else if (electron) await api().minimize();
    },

    async maximize() {
      if (desktop) {
        const w = shell().window;
        if (await w.isMaximized()) await w.unmaximize();
        else await w.maximize();
      } else if (electron) {
        await api().maximize();
      }
    },

    async close() {
      if (desktop) await shell().window.close();
      else if (electron) await api().close();
    },

    async startDragging() {
      if (desktop) await shell().window.startDragging();
    },

    async getSettings() {
      if (desktop) {
        try {
          return toUiSettings(await invoke('get_settings'));
        } catch {
          return null;
        }
      }
      if (electron) return api().getSettings();
      return null;
    },

    async saveSettings(settings) {
      if (desktop) await invoke('save_settings', { settings: toLauncherSettings(settings) });
      else if (electron) await api().saveSettings(settings);
    },

    async detectJava() {
      if (desktop) return (await invoke('detect_java')) as string;
      if (electron) return api().detectJava();
      return 'java';
    },

    async openExternal(url) {
      if (desktop) await invoke('open_external_url', { url });
      else if (electron) await api().openExternal(url);
      // Same rule as the host: only web addresses, and the opened page gets no handle on this one.
      else if (isWebAddress(url)) win?.open?.(url, '_blank', 'noopener,noreferrer');
    },

    async openGameDir() {
      if (desktop) await invoke('open_game_dir');
      else if (electron) await api().openGameDir();
    },

    async stopGame() {
      if (!desktop) throw new Error(HOST_ONLY);
      return Number(await invoke('stop_game'));
    },

    async openLaunchLog() {
      if (!desktop) throw new Error(HOST_ONLY);
      await invoke('open_launch_log');
    },

    async exportSupportReport(facts) {
      if (!desktop) throw new Error(HOST_ONLY);
      return String(await invoke('export_support_report', { ...facts }));
    },

    async openCrashReport(path) {
      if (!desktop) throw new Error(HOST_ONLY);
      await invoke('open_crash_report', { path });
    },

    async systemMemory() {
      if (!desktop) return null;
      try {
        const reply = (await invoke('get_system_memory')) as { total_mb?: unknown } | null;
        const mb = reply?.total_mb;
        return typeof mb === 'number' && Number.isFinite(mb) && mb > 0 ? mb : null;
      } catch {
        return null;
      }
    },

    async onGameCrashed(callback) {
      if (desktop) shell().listen('game:crashed', (p) => callback(toCrashInfo(p)));
      return undefined;
    },

    async devLogin(backendUrl) {
      if (desktop) return invoke('dev_login', { backendUrl });
      return postDevLogin(backendUrl);
    },

    async launchGame(request) {
      if (desktop) await invoke('launch_minecraft', { params: toLaunchParams(request) });
      else if (electron) await api().launchGame(request);
    },

    async onProgress(callback) {
      if (desktop) shell().listen('game:progress', (p) => callback(p as ProgressPayload));
      else if (electron) return api().onProgress(callback);
      return undefined;
    },

    async onLog(callback) {
      if (desktop) shell().listen('game:log', (p) => callback(p as string));
      else if (electron) return api().onLog(callback);
      return undefined;
    },

    async onGameStatus(callback) {
      if (desktop) shell().listen('game:status', (p) => callback(p as string));
      else if (electron) return api().onGameStatus(callback);
      return undefined;
    },

    async verifyGameFiles(profile, backendUrl) {
      if (!desktop) throw new Error(HOST_ONLY);
      return (await invoke('verify_game_files', { profile, backendUrl })) as VerifyReport;
    },

    async onVerifyProgress(callback) {
      if (desktop) shell().listen('verify:progress', (p) => callback(p as VerifyProgress));
      return undefined;
    },

    async onWindowRest(callback) {
      if (desktop)
        shell().listen('window:rest', (p) =>
          callback(typeof p === 'object' && p !== null && (p as { resting?: unknown }).resting === true),
        );
      return undefined;
    },

    async pageListening() {
      if (desktop) await shell().page?.listening();
    },

    async linesCleared() {
      if (desktop) await shell().page?.linesCleared();
    },

    async prepareGame(profile, backendUrl, javaPath) {
      if (!desktop) throw new Error(HOST_ONLY);
      return toPrepareStart(await invoke('prepare_game', { profile, backendUrl, javaPath }));
    },

    async onPrepare(callback) {
      if (!desktop) return undefined;
      for (const name of PREPARE_EVENTS) shell().listen(`prepare:${name}`, (p) => callback(toPrepareEvent(name, p)));
      return undefined;
    },
  };
}

export const LauncherBridge: Bridge = createBridge(
  typeof window !== 'undefined' ? (window as unknown as BridgeHostWindow) : undefined,
);

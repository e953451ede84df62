export interface Resolution {
  width: number;
  height: number;
}

export interface UiSettings {
  ramMb: number;
  javaPath: string;
  backendUrl: string;
  autoConnectServer: string;
  fullscreen: boolean;
  profile: string;
  resolution: Resolution;
}

/** The host's settings record, as `get_settings` returns and `save_settings` takes it. */
export interface LauncherSettings {
  ram_mb: number;
  java_path: string;
  backend_url: string;
  auto_connect_server: string;
  fullscreen: boolean;
  profile: string;
}

export interface LaunchRequest {
  user: { id: string; username: string; accessToken: string };
  ramMb: number;
  javaPath: string;
  backendUrl: string;
  profile: string;
}

/** Argument record of `launch_minecraft`. */
export interface LaunchGameParams {
  username: string;
  uuid: string;
  access_token: string;
  ram_mb: number;
  java_path: string;
  backend_url: string;
  profile: string;
}

export interface ProgressPayload {
  step: string;
  progress: number;
  currentFile?: string;
}

/** `verify:progress`: the check of the game files, file `done` of `total`. */
export interface VerifyProgress {
  step: string;
  done: number;
  total: number;
  currentFile?: string;
}

/** What `verify_game_files` answers. */
export interface VerifyReport {
  checked: number;
  repaired: number;
  failed: Array<{ path: string; reason: string }>;
}

/** What `prepare_game` answers: it works on in the background, or it did not start and says why. */
export type PrepareStart = { started: true } | { started: false; reason: string };

/** The background preparation's events: `prepare:progress`, `prepare:done`, `prepare:failed`, `prepare:stopped`. */
export type PrepareEvent =
  | { kind: 'progress'; step: string; done: number; total: number; file?: string }
  | { kind: 'done'; fetched: number; checked: number }
  | { kind: 'failed'; reason: string }
  | { kind: 'stopped' };

/** The causes a crash can be read as; `unknown` when none fits. */
export type CrashCause =
  | 'out_of_memory'
  | 'memory_unavailable'
  | 'java_version'
  | 'mod_dependencies'
  | 'duplicate_mods'
  | 'mod_failed'
  | 'graphics'
  | 'damaged_files'
  | 'unknown';

/** `game:crashed`: the game ended badly (not by the player's stop) and this is what the host read. */
export interface CrashInfo {
  exitCode: number;
  cause: CrashCause;
  /** A short English text of what was found. */
  details: string;
  /** The mod ids or file names it names. */
  mods: string[];
  /** The crash report's path, or empty. */
  report: string;
}

/** The dialogs of the main screen; at most one is open. */
export type Dialog = 'auth' | 'settings' | 'console' | 'admin' | 'crash';

export type GameStatus = 'IDLE' | 'DOWNLOADING' | 'RUNNING' | 'STARTING' | (string & {});

/** One console line; `seq` grows with every line received and keys its row. */
export interface LogLine {
  seq: number;
  text: string;
}

/** The signed-in account, kept whole as the backend sent it. */
export interface UserRecord {
  id: string;
  username: string;
  role?: string;
  status?: string;
  telegramVerificationCode?: string | null;
  telegramDeepLink?: string | null;
  skinUrl?: string | null;
  skinModel?: string | null;
  capeUrl?: string | null;
  [key: string]: unknown;
}

export interface ServerInfo {
  serverName?: string;
  status?: string;
  motd?: string;
  onlinePlayers?: number;
  maxPlayers?: number;
  connectServer?: string;
  [key: string]: unknown;
}

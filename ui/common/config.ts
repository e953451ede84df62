import type { UiSettings } from './types';

// Both come from the build-time launcher configuration (see vite.config.ts).
export const DEFAULT_BACKEND_URL: string = __TARNHOLD_DEFAULT_BACKEND_URL__;
export const DEFAULT_GAME_SERVER: string = __TARNHOLD_DEFAULT_GAME_SERVER__;

/** Host name of the default game server, without the port. */
export function serverHostName(address: string): string {
  const trimmed = address.trim();
  if (trimmed.startsWith('[')) {
    const end = trimmed.indexOf(']');
    return end > 0 ? trimmed.slice(0, end + 1) : trimmed;
  }
  const colon = trimmed.lastIndexOf(':');
  return colon > 0 ? trimmed.slice(0, colon) : trimmed;
}

export const GAME_SERVER_HOST = serverHostName(DEFAULT_GAME_SERVER);

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/** Domain of the default backend; the status fallback is only tried for backends under it. */
export const DEFAULT_BACKEND_HOST = hostOf(DEFAULT_BACKEND_URL);

/** Plain-HTTP status server next to the default backend. */
export const FALLBACK_STATUS_URL = DEFAULT_BACKEND_HOST ? `http://${DEFAULT_BACKEND_HOST}:3001/api/server/info` : '';

/** Start link of the community's Telegram bot; the verification code goes into `start`. */
export const TELEGRAM_BOT_START_URL = 'https://t.me/TarnholdBot';

export function botStartLink(code: string): string {
  return `${TELEGRAM_BOT_START_URL}?start=${encodeURIComponent(code)}`;
}

export const DEFAULT_PROFILE = 'vanguard';
export const DEFAULT_RAM_MB = 4096;

export function builtinSettings(): UiSettings {
  return {
    ramMb: DEFAULT_RAM_MB,
    javaPath: '',
    backendUrl: DEFAULT_BACKEND_URL,
    autoConnectServer: DEFAULT_GAME_SERVER,
    fullscreen: false,
    resolution: { width: 1280, height: 720 },
    profile: DEFAULT_PROFILE,
  };
}

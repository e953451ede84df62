import type { UserRecord } from './types';

/** Administrator view: role "ADMIN", or the user name "admin" in any letter case. */
export function isAdminView(user: UserRecord | null | undefined): boolean {
  if (!user) return false;
  return user.role === 'ADMIN' || (typeof user.username === 'string' && user.username.toLowerCase() === 'admin');
}

export const SESSION_TOKEN_KEY = 'token';
export const SESSION_USER_KEY = 'user';

export function readStoredToken(): string | null {
  try {
    return localStorage.getItem(SESSION_TOKEN_KEY);
  } catch {
    return null;
  }
}

/** A stored user that does not parse to an object counts as no user. */
export function readStoredUser(): UserRecord | null {
  try {
    const raw = localStorage.getItem(SESSION_USER_KEY);
    if (raw === null) return null;
    const parsed: unknown = JSON.parse(raw);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as UserRecord) : null;
  } catch {
    return null;
  }
}

export function storeUser(user: UserRecord): void {
  localStorage.setItem(SESSION_USER_KEY, JSON.stringify(user));
}

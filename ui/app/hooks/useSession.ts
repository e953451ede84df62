import { useCallback, useRef, useState } from 'react';
import { sameJson } from '../../common/equal';
import type { UserRecord } from '../../common/types';
import { readStoredToken, readStoredUser, SESSION_TOKEN_KEY, SESSION_USER_KEY, storeUser } from '../../common/user';

export interface Session {
  token: string | null;
  user: UserRecord | null;
  /** Token and user as they are now, for replies that arrive later than the render that asked. */
  current(): { token: string | null; user: UserRecord | null };
  signIn(token: string, user: UserRecord): void;
  signOut(): void;
  /** Changes the signed-in record and stores it; nothing for a guest. */
  updateUser(change: (current: UserRecord) => UserRecord): void;
}

/** The player's session: token and user record, mirrored in local storage. */
export function useSession(): Session {
  // A session needs both halves: a stored user without a token (or the reverse) is a guest.
  const [stored] = useState(() => {
    const t = readStoredToken();
    const u = readStoredUser();
    return t && u ? { token: t, user: u } : { token: null, user: null };
  });
  const [token, setToken] = useState<string | null>(stored.token);
  const [user, setUser] = useState<UserRecord | null>(stored.user);
  const now = useRef({ token, user });

  const current = useCallback(() => now.current, []);

  const signIn = useCallback((nextToken: string, nextUser: UserRecord) => {
    now.current = { token: nextToken, user: nextUser };
    setToken(nextToken);
    setUser(nextUser);
    localStorage.setItem(SESSION_TOKEN_KEY, nextToken);
    storeUser(nextUser);
  }, []);

  const signOut = useCallback(() => {
    now.current = { token: null, user: null };
    setToken(null);
    setUser(null);
    localStorage.removeItem(SESSION_TOKEN_KEY);
    localStorage.removeItem(SESSION_USER_KEY);
  }, []);

  const updateUser = useCallback((change: (current: UserRecord) => UserRecord) => {
    const before = now.current.user;
    if (!before) return;
    const next = change(before);
    // The same record again (a poll's answer): nothing to store or draw.
    if (sameJson(before, next)) return;
    now.current = { ...now.current, user: next };
    storeUser(next);
    setUser(next);
  }, []);

  return { token, user, current, signIn, signOut, updateUser };
}

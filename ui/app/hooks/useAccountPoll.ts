import { useEffect } from 'react';
import { requestJson } from '../../common/http';
import type { UserRecord } from '../../common/types';
import { useAwake } from '../../common/wake';
import type { Session } from './useSession';

export const ACCOUNT_POLL_MS = 5_000;

/** Every 5 s while signed in, not yet approved and the window is seen: takes over the account's new status. */
export function useAccountPoll(session: Session, backendUrl: string): void {
  const { token, user, current, updateUser } = session;
  const userStatus = user?.status;
  const hasUser = user !== null;
  const awake = useAwake();

  useEffect(() => {
    if (!token || !hasUser || userStatus === 'ACTIVE' || !awake) return;
    const timer = window.setInterval(async () => {
      try {
        const reply = await requestJson(`${backendUrl}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } });
        if (reply.kind !== 'ok') return;
        const me = reply.body;
        const now = current();
        // Signed out or switched account while the request ran: the reply is stale.
        if (!now.user || now.token !== token) return;
        const status = (me as UserRecord).status;
        if (typeof status !== 'string' || status === '' || status === now.user.status) return;
        updateUser((before) => ({ ...before, ...(me as UserRecord) }));
      } catch {
        // background poll: silent
      }
    }, ACCOUNT_POLL_MS);
    return () => window.clearInterval(timer);
  }, [token, hasUser, userStatus, backendUrl, current, updateUser, awake]);
}

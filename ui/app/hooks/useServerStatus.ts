import { useCallback, useEffect, useRef, useState } from 'react';
import { DEFAULT_BACKEND_HOST, FALLBACK_STATUS_URL } from '../../common/config';
import { sameJson } from '../../common/equal';
import { isRecord, requestJsonValue } from '../../common/http';
import type { ServerInfo } from '../../common/types';
import { useAwake } from '../../common/wake';

export const SERVER_POLL_MS = 10_000;

export const BUILTIN_SERVER_INFO: ServerInfo = {
  serverName: 'Tarnhold',
  status: 'ONLINE',
  motd: 'Добро пожаловать в Tarnhold!',
  onlinePlayers: 0,
};

/** A JSON object on a success status; `refused` for an error status; throws when there is no usable answer. */
async function fetchJsonObject(url: string): Promise<{ ok: boolean; body?: Record<string, unknown> }> {
  const reply = await requestJsonValue(url);
  if (reply.kind === 'network') {
    // An error page that is not JSON counts as an error status, not as an unreachable backend.
    if (reply.status !== undefined && (reply.status < 200 || reply.status > 299)) return { ok: false };
    throw reply.error;
  }
  if (!reply.ok) return { ok: false };
  if (!isRecord(reply.value)) throw new Error('not a JSON object');
  return { ok: true, body: reply.value };
}

type AdoptConnectServer = (connectServer: unknown, fromBackendUrl: string, save: boolean) => void;

/**
 * Server status: at once, then every 10 s while the window is seen, against the current backend; restarts when the backend or the
 * game server address changes. A reported game server address goes to `adoptConnectServer`.
 */
export function useServerStatus(backendUrl: string, autoConnectServer: string, adoptConnectServer: AdoptConnectServer) {
  const [serverInfo, setServerInfoState] = useState<ServerInfo>(BUILTIN_SERVER_INFO);
  const shownInfo = useRef(serverInfo);
  // The same answer as the one shown asks React for nothing: no render, no paint.
  const setServerInfo = useCallback((next: ServerInfo) => {
    if (sameJson(shownInfo.current, next)) return;
    shownInfo.current = next;
    setServerInfoState(next);
  }, []);

  // Asleep (window hidden or resting) the poll stops; it asks again at once on return.
  const awake = useAwake();

  useEffect(() => {
    if (!awake) return;
    const tick = async () => {
      try {
        const reply = await fetchJsonObject(`${backendUrl}/api/server/info`);
        if (!reply.ok || !reply.body) return;
        setServerInfo(reply.body as ServerInfo);
        adoptConnectServer(reply.body.connectServer, backendUrl, true);
      } catch {
        if (!DEFAULT_BACKEND_HOST || !backendUrl.includes(DEFAULT_BACKEND_HOST)) return;
        try {
          const reply = await fetchJsonObject(FALLBACK_STATUS_URL);
          if (!reply.ok || !reply.body) return;
          setServerInfo(reply.body as ServerInfo);
          adoptConnectServer(reply.body.connectServer, backendUrl, false);
        } catch {
          // background poll: silent
        }
      }
    };
    void tick();
    const timer = window.setInterval(tick, SERVER_POLL_MS);
    return () => window.clearInterval(timer);
  }, [backendUrl, autoConnectServer, adoptConnectServer, setServerInfo, awake]);

  return serverInfo;
}

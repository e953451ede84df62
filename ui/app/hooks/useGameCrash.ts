import { useCallback, useEffect, useState } from 'react';
import type { Bridge } from '../../common/bridge';
import type { CrashInfo } from '../../common/types';

function release(handle: unknown): void {
  if (typeof handle !== 'function') return;
  try {
    handle();
  } catch {
    // a host that cannot remove its listener leaves it inert
  }
}

/**
 * The last crash the host reported (`game:crashed`), until it is dismissed; `onCrash` hears each one as it
 * comes. Subscribes once `enabled`, beside the three game streams.
 */
export function useGameCrash(bridge: Bridge, enabled: boolean, onCrash: () => void) {
  const [crash, setCrash] = useState<CrashInfo | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    const subscription = bridge
      .onGameCrashed((info) => {
        if (!alive) return;
        setCrash(info);
        onCrash();
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      void subscription.then(release);
    };
  }, [bridge, enabled, onCrash]);
  const dismiss = useCallback(() => setCrash(null), []);
  return { crash, dismiss };
}

/** The machine's memory in MB as the host tells it; null until then, or where no host says. */
export function useMachineMemory(bridge: Bridge): number | null {
  const [mb, setMb] = useState<number | null>(null);
  useEffect(() => {
    let alive = true;
    bridge
      .systemMemory()
      .then((value) => alive && setMb(value))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [bridge]);
  return mb;
}

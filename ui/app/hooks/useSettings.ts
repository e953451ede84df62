import { useCallback, useEffect, useRef, useState } from 'react';
import type { Bridge } from '../../common/bridge';
import { builtinSettings } from '../../common/config';
import type { UiSettings } from '../../common/types';

export interface SettingsState {
  settings: UiSettings;
  /** The stored settings have been read (or the read failed); the built-in ones are no longer a stand-in. */
  loaded: boolean;
  current(): UiSettings;
  /** Makes `next` the settings; `save` also hands them to the host. */
  apply(next: UiSettings, save: boolean): void;
  /** A game server address reported by the backend at `fromBackendUrl`; `save` stores it with the host. */
  adoptConnectServer(connectServer: unknown, fromBackendUrl: string, save: boolean): void;
}

/** The launcher's settings: built-in at first, then the host's stored ones. */
export function useSettings(bridge: Bridge): SettingsState {
  const [settings, setSettings] = useState<UiSettings>(builtinSettings);
  const [loaded, setLoaded] = useState(false);
  const now = useRef(settings);
  const loadedNow = useRef(false);
  const early = useRef<{ backendUrl: string; connectServer: string } | null>(null);

  const current = useCallback(() => now.current, []);

  const apply = useCallback(
    (next: UiSettings, save: boolean) => {
      now.current = next;
      setSettings(next);
      if (save) bridge.saveSettings(next).catch(() => {});
    },
    [bridge],
  );

  useEffect(() => {
    let alive = true;
    (async () => {
      let stored: UiSettings | null;
      try {
        stored = await bridge.getSettings();
      } catch {
        stored = null;
      }
      if (!alive) return;
      if (stored) apply(stored, false);
      loadedNow.current = true;
      // A status reply that came before the stored settings is applied to them now, not to the built-in ones.
      const reported = early.current;
      early.current = null;
      const settled = now.current;
      if (
        reported &&
        reported.backendUrl === settled.backendUrl &&
        reported.connectServer !== settled.autoConnectServer
      ) {
        apply({ ...settled, autoConnectServer: reported.connectServer }, true);
      }
      setLoaded(true);
    })();
    return () => {
      alive = false;
    };
  }, [bridge, apply]);

  const adoptConnectServer = useCallback(
    (connectServer: unknown, fromBackendUrl: string, save: boolean) => {
      if (typeof connectServer !== 'string' || connectServer === '') return;
      if (save && !loadedNow.current) {
        early.current = { backendUrl: fromBackendUrl, connectServer };
        return;
      }
      const before = now.current;
      if (connectServer !== before.autoConnectServer) apply({ ...before, autoConnectServer: connectServer }, save);
    },
    [apply],
  );

  return { settings, loaded, current, apply, adoptConnectServer };
}

import { useCallback, useEffect, useRef, useState } from 'react';
import { LauncherBridge, type Bridge } from './bridge';
import { builtinSettings, botStartLink, DEFAULT_BACKEND_HOST, DEFAULT_PROFILE, FALLBACK_STATUS_URL } from './config';
import { ConsoleModal } from './ConsoleModal';
import { errorText } from './errors';
import { AccountCard, BannerCard, BottomBar, WhitelistCard } from './MainScreen';
import { profileRamMb } from './profiles';
import { AdminPanelSlot, AuthModalSlot, NewsFeedSlot, SettingsModalSlot, SkinPanelSlot } from './slots';
import { TitleBar } from './TitleBar';
import type { GameStatus, ProgressPayload, ServerInfo, UiSettings, UserRecord } from './types';
import {
  isAdminView,
  readStoredToken,
  readStoredUser,
  SESSION_TOKEN_KEY,
  SESSION_USER_KEY,
  storeUser,
} from './user';

export const BUILTIN_SERVER_INFO: ServerInfo = {
  serverName: 'Tarnhold',
  status: 'ONLINE',
  motd: 'Добро пожаловать в Tarnhold!',
  onlinePlayers: 0,
};

export const SERVER_POLL_MS = 10_000;
export const ACCOUNT_POLL_MS = 5_000;
/** Lines kept before a new one is appended: the list holds at most this plus one. */
const LOG_KEEP = 100;

// Host listeners live as long as the page; one set per bridge, however often the app mounts.
const subscribedBridges = new WeakSet<Bridge>();

async function fetchJsonObject(url: string): Promise<{ ok: boolean; body?: Record<string, unknown> }> {
  const res = await fetch(url);
  if (!res.ok) return { ok: false };
  const body: unknown = await res.json();
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new Error('not a JSON object');
  return { ok: true, body: body as Record<string, unknown> };
}

export function LauncherApp({ bridge = LauncherBridge }: { bridge?: Bridge }) {
  const [token, setTokenState] = useState<string | null>(readStoredToken);
  const [user, setUserState] = useState<UserRecord | null>(readStoredUser);
  const [settings, setSettingsState] = useState<UiSettings>(builtinSettings);
  const [serverInfo, setServerInfo] = useState<ServerInfo>(BUILTIN_SERVER_INFO);
  const [gameStatus, setGameStatus] = useState<GameStatus>('IDLE');
  const [progress, setProgress] = useState<ProgressPayload>({ step: '', progress: 0 });
  const [logs, setLogs] = useState<string[]>([]);
  const [authOpen, setAuthOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [adminOpen, setAdminOpen] = useState(false);

  // Replies of requests arrive later than the render that sent them; they act on what is current then.
  const tokenRef = useRef(token);
  const userRef = useRef(user);
  const settingsRef = useRef(settings);
  const settingsLoaded = useRef(false);
  const earlyConnectServer = useRef<{ backendUrl: string; connectServer: string } | null>(null);

  const setToken = useCallback((next: string | null) => {
    tokenRef.current = next;
    setTokenState(next);
  }, []);
  const setUser = useCallback((next: UserRecord | null) => {
    userRef.current = next;
    setUserState(next);
  }, []);
  const applySettings = useCallback(
    (next: UiSettings, save: boolean) => {
      settingsRef.current = next;
      setSettingsState(next);
      if (save) bridge.saveSettings(next).catch(() => {});
    },
    [bridge],
  );

  // Start-up: stored settings first, then the host's three event streams.
  useEffect(() => {
    let alive = true;
    (async () => {
      let stored: UiSettings | null = null;
      try {
        stored = await bridge.getSettings();
      } catch {
        stored = null;
      }
      if (alive && stored) applySettings(stored, false);
      if (alive) {
        settingsLoaded.current = true;
        // A status reply that came before the stored settings is applied to them now, not to the built-in ones.
        const early = earlyConnectServer.current;
        earlyConnectServer.current = null;
        const current = settingsRef.current;
        if (early && early.backendUrl === current.backendUrl && early.connectServer !== current.autoConnectServer) {
          applySettings({ ...current, autoConnectServer: early.connectServer }, true);
        }
      }
      if (subscribedBridges.has(bridge)) return;
      subscribedBridges.add(bridge);
      bridge.onProgress((payload) => setProgress(payload)).catch(() => {});
      bridge.onLog((line) => setLogs((prev) => [...prev.slice(-LOG_KEEP), line])).catch(() => {});
      bridge.onGameStatus((status) => setGameStatus(status)).catch(() => {});
    })();
    return () => {
      alive = false;
    };
  }, [bridge, applySettings]);

  // Server status: at once, then every 10 s, against the current backend.
  const { backendUrl, autoConnectServer } = settings;
  useEffect(() => {
    const takeConnectServer = (info: Record<string, unknown>, save: boolean) => {
      const connectServer = info.connectServer;
      if (typeof connectServer !== 'string' || connectServer === '') return;
      if (save && !settingsLoaded.current) {
        earlyConnectServer.current = { backendUrl, connectServer };
        return;
      }
      const current = settingsRef.current;
      if (connectServer !== current.autoConnectServer) {
        applySettings({ ...current, autoConnectServer: connectServer }, save);
      }
    };
    const tick = async () => {
      try {
        const reply = await fetchJsonObject(`${backendUrl}/api/server/info`);
        if (!reply.ok || !reply.body) return;
        setServerInfo(reply.body as ServerInfo);
        takeConnectServer(reply.body, true);
      } catch {
        if (!DEFAULT_BACKEND_HOST || !backendUrl.includes(DEFAULT_BACKEND_HOST)) return;
        try {
          const reply = await fetchJsonObject(FALLBACK_STATUS_URL);
          if (!reply.ok || !reply.body) return;
          setServerInfo(reply.body as ServerInfo);
          takeConnectServer(reply.body, false);
        } catch {
          // background poll: silent
        }
      }
    };
    void tick();
    const timer = window.setInterval(tick, SERVER_POLL_MS);
    return () => window.clearInterval(timer);
  }, [backendUrl, autoConnectServer, applySettings]);

  // Account status: every 5 s while signed in and not yet approved.
  const userStatus = user?.status;
  const hasUser = user !== null;
  useEffect(() => {
    if (!token || !hasUser || userStatus === 'ACTIVE') return;
    const timer = window.setInterval(async () => {
      try {
        const res = await fetch(`${backendUrl}/api/user/me`, { headers: { Authorization: `Bearer ${token}` } });
        if (!res.ok) return;
        const me: unknown = await res.json();
        const current = userRef.current;
        // Signed out or switched account while the request ran: the reply is stale.
        if (!current || tokenRef.current !== token) return;
        if (me === null || typeof me !== 'object' || Array.isArray(me)) return;
        const status = (me as UserRecord).status;
        if (typeof status !== 'string' || status === '' || status === current.status) return;
        const merged = { ...current, ...(me as UserRecord) };
        storeUser(merged);
        setUser(merged);
      } catch {
        // background poll: silent
      }
    }, ACCOUNT_POLL_MS);
    return () => window.clearInterval(timer);
  }, [token, hasUser, userStatus, backendUrl, setUser]);

  const onLoginSuccess = useCallback(
    (newToken: string, newUser: UserRecord) => {
      setToken(newToken);
      setUser(newUser);
      localStorage.setItem(SESSION_TOKEN_KEY, newToken);
      storeUser(newUser);
    },
    [setToken, setUser],
  );

  const onSkinUpdated = useCallback(
    (skinUrl: string, skinModel: string) => {
      const current = userRef.current;
      if (!current) return;
      const next = { ...current, skinUrl, skinModel };
      storeUser(next);
      setUser(next);
    },
    [setUser],
  );

  const onCapeUpdated = useCallback(
    (capeUrl: string) => {
      const current = userRef.current;
      if (!current) return;
      const next = { ...current, capeUrl };
      storeUser(next);
      setUser(next);
    },
    [setUser],
  );

  const onSaveSettings = useCallback((next: UiSettings) => applySettings(next, true), [applySettings]);

  const signOut = () => {
    setToken(null);
    setUser(null);
    localStorage.removeItem(SESSION_TOKEN_KEY);
    localStorage.removeItem(SESSION_USER_KEY);
  };

  const selectProfile = (id: string) => {
    const current = settingsRef.current;
    applySettings({ ...current, profile: id, ramMb: profileRamMb(id, current.ramMb) }, true);
  };

  const openGameDir = () => {
    bridge.openGameDir().catch((e) => console.error('Failed to open game folder:', e));
  };

  const openBot = () => {
    const current = userRef.current;
    if (!current) return;
    const link =
      typeof current.telegramDeepLink === 'string' && current.telegramDeepLink !== ''
        ? current.telegramDeepLink
        : botStartLink(String(current.telegramVerificationCode ?? ''));
    bridge.openExternal(link).catch((e) => console.error('Failed to open the bot link:', e));
  };

  const play = async () => {
    if (!user || !token) {
      setAuthOpen(true);
      return;
    }
    setGameStatus('DOWNLOADING');
    setProgress({ step: 'Подготовка к запуску игры...', progress: 10 });
    try {
      await bridge.launchGame({
        user: { id: user.id, username: user.username, accessToken: token },
        ramMb: settings.ramMb,
        javaPath: settings.javaPath,
        backendUrl: settings.backendUrl,
        profile: settings.profile || DEFAULT_PROFILE,
      });
    } catch (e) {
      console.error('Game launch failed:', e);
      window.alert('Ошибка при запуске игры: ' + errorText(e));
      setGameStatus('IDLE');
    }
  };

  const adminView = isAdminView(user);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-graphite-950">
      <TitleBar serverName={shown(serverInfo.serverName)} bridge={bridge} />
      <main className="main-backdrop flex min-h-0 flex-1 gap-3 p-3">
        <div className="flex min-h-0 w-80 shrink-0 flex-col gap-3">
          <AccountCard user={user} onSignIn={() => setAuthOpen(true)} onSignOut={signOut} />
          {user?.status === 'PENDING_TELEGRAM' && <WhitelistCard user={user} onOpenBot={openBot} />}
          <SkinPanelSlot
            user={user}
            backendUrl={settings.backendUrl}
            token={token}
            onSkinUpdated={onSkinUpdated}
            onCapeUpdated={onCapeUpdated}
          />
        </div>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col gap-3">
          <BannerCard serverInfo={serverInfo} />
          <NewsFeedSlot user={user} token={token} backendUrl={settings.backendUrl} />
          <BottomBar
            user={user}
            adminView={adminView}
            gameStatus={gameStatus}
            progress={progress}
            profile={settings.profile}
            hasLogs={logs.length > 0}
            onSettings={() => setSettingsOpen(true)}
            onConsole={() => setConsoleOpen(true)}
            onGameDir={openGameDir}
            onAdmin={() => setAdminOpen(true)}
            onProfile={selectProfile}
            onPlay={play}
          />
        </div>
      </main>
      <AuthModalSlot
        isOpen={authOpen}
        onClose={() => setAuthOpen(false)}
        backendUrl={settings.backendUrl}
        onLoginSuccess={onLoginSuccess}
      />
      <SettingsModalSlot
        isOpen={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        settings={settings}
        user={user}
        token={token}
        onSave={onSaveSettings}
      />
      <ConsoleModal isOpen={consoleOpen} onClose={() => setConsoleOpen(false)} logs={logs} onClear={() => setLogs([])} />
      {adminView && user && (
        <AdminPanelSlot
          isOpen={adminOpen}
          onClose={() => setAdminOpen(false)}
          backendUrl={settings.backendUrl}
          token={token}
          currentUserId={user.id}
        />
      )}
    </div>
  );
}

function shown(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

export default LauncherApp;

import { useCallback, useEffect, useState } from 'react';
import { LauncherBridge, type Bridge } from '../common/bridge';
import { botStartLink, DEFAULT_PROFILE } from '../common/config';
import { LiveConsole } from './ConsoleModal';
import { announce } from '../common/announce';
import { errorText } from '../common/errors';
import { CrashDialog } from './CrashDialog';
import { useAccountPoll } from './hooks/useAccountPoll';
import { useGameCrash, useMachineMemory } from './hooks/useGameCrash';
import { useHostEvents } from './hooks/useHostEvents';
import { usePauseWhileHidden } from './hooks/usePauseWhileHidden';
import { usePrepareAhead } from './hooks/usePrepareAhead';
import { usePrepareGame } from './hooks/usePrepareGame';
import { useServerStatus } from './hooks/useServerStatus';
import { useSession } from './hooks/useSession';
import { useSettings } from './hooks/useSettings';
import { useVerifyFiles } from './hooks/useVerifyFiles';
import { MainScreen } from './MainScreen';
import { AdminPanel, AuthModal, SettingsModal } from './parts';
import { profileRamMb } from '../common/profiles';
import { supportPageFacts } from '../common/page';
import type { Dialog, UiSettings } from '../common/types';
import { isAdminView } from '../common/user';

/** The root: session, settings, server and host state behind hooks; the main screen and its dialogs. */
export function LauncherApp({ bridge = LauncherBridge }: { bridge?: Bridge }) {
  const session = useSession();
  const { token, user } = session;
  const config = useSettings(bridge);
  const { settings } = config;
  const serverInfo = useServerStatus(settings.backendUrl, settings.autoConnectServer, config.adoptConnectServer);
  useAccountPoll(session, settings.backendUrl);
  const host = useHostEvents(bridge, config.loaded);
  const verify = useVerifyFiles(bridge, host);
  usePauseWhileHidden(bridge, config.loaded);
  const [prepareAhead, setPrepareAhead] = usePrepareAhead();
  // The file check shows as a download too (its status is not "IDLE"), so it holds the preparation off as well.
  const prepareLine = usePrepareGame(bridge, {
    allowed: bridge.isDesktopShell() && prepareAhead && config.loaded && !!token && user?.status === 'ACTIVE',
    loaded: config.loaded,
    idle: host.gameStatus === 'IDLE',
    profile: settings.profile || DEFAULT_PROFILE,
    backendUrl: settings.backendUrl,
    javaPath: settings.javaPath,
  });
  const [dialog, setDialog] = useState<Dialog | null>(null);
  // A dialog closes only itself: a sign-in that succeeds after its dialog was closed leaves others open.
  const closeDialog = useCallback((which: Dialog) => setDialog((open) => (open === which ? null : open)), []);
  // A crash takes the screen whatever was open: the console the player watched the game in, most likely.
  const showCrash = useCallback(() => setDialog('crash'), []);
  const gameCrash = useGameCrash(bridge, config.loaded, showCrash);
  const machineMb = useMachineMemory(bridge);
  const { dismiss: dismissCrash } = gameCrash;
  const closeCrash = useCallback(() => {
    closeDialog('crash');
    dismissCrash();
  }, [closeDialog, dismissCrash]);

  // Declared after every subscription above, so it runs after them: a page the shell made again (it ends a
  // resting page, or it crashed) is then handed the game's status and lines.
  useEffect(() => {
    if (config.loaded) bridge.pageListening().catch(() => undefined);
  }, [bridge, config.loaded]);
  const closeAuth = useCallback(() => closeDialog('auth'), [closeDialog]);
  const closeSettings = useCallback(() => closeDialog('settings'), [closeDialog]);

  const { apply, current } = config;
  const { updateUser } = session;
  const onSkinUpdated = useCallback(
    (skinUrl: string, skinModel: string) => updateUser((u) => ({ ...u, skinUrl, skinModel })),
    [updateUser],
  );
  const onCapeUpdated = useCallback((capeUrl: string) => updateUser((u) => ({ ...u, capeUrl })), [updateUser]);
  const onSaveSettings = useCallback((next: UiSettings) => apply(next, true), [apply]);

  const selectProfile = (id: string) => {
    const before = current();
    apply({ ...before, profile: id, ramMb: profileRamMb(id, before.ramMb) }, true);
  };

  const openGameDir = () => {
    bridge.openGameDir().catch((e) => console.error('Failed to open game folder:', e));
  };

  // The console shows what went wrong; the developer console keeps the details.
  const stopGame = () =>
    bridge.stopGame().catch((e) => {
      console.error('Failed to stop the game:', e);
      throw e;
    });
  const openLaunchLog = () =>
    bridge.openLaunchLog().catch((e) => {
      console.error('Failed to open the launch log:', e);
      throw e;
    });
  const exportSupportReport = () =>
    bridge.exportSupportReport(supportPageFacts()).catch((e) => {
      console.error('Failed to write the support report:', e);
      throw e;
    });
  const openCrashReport = (path: string) =>
    bridge.openCrashReport(path).catch((e) => {
      console.error('Failed to open the crash report:', e);
      throw e;
    });
  const setMemory = (ramMb: number) => apply({ ...current(), ramMb }, true);
  const verifyFiles = bridge.isDesktopShell()
    ? () => void verify.run(settings.profile || DEFAULT_PROFILE, settings.backendUrl)
    : undefined;

  const openBot = () => {
    const now = session.current().user;
    if (!now) return;
    const link =
      typeof now.telegramDeepLink === 'string' && now.telegramDeepLink !== ''
        ? now.telegramDeepLink
        : botStartLink(String(now.telegramVerificationCode ?? ''));
    bridge.openExternal(link).catch((e) => console.error('Failed to open the bot link:', e));
  };

  const play = async () => {
    if (!user || !token) {
      setDialog('auth');
      return;
    }
    host.setGameStatus('DOWNLOADING');
    host.setProgress({ step: 'Подготовка к запуску игры...', progress: 10 });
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
      const text = 'Ошибка при запуске игры: ' + errorText(e);
      announce(text, 'assertive');
      window.alert(text);
      host.setGameStatus('IDLE');
    }
  };

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-graphite-950">
      <MainScreen
        covered={dialog}
        bridge={bridge}
        token={token}
        user={user}
        settings={settings}
        serverInfo={serverInfo}
        gameStatus={host.gameStatus}
        progress={host.progress}
        logs={host.logs}
        prepareLine={prepareLine}
        onSignIn={() => setDialog('auth')}
        onSignOut={session.signOut}
        onOpenBot={openBot}
        onSkinUpdated={onSkinUpdated}
        onCapeUpdated={onCapeUpdated}
        onSettings={() => setDialog('settings')}
        onConsole={() => setDialog('console')}
        onGameDir={openGameDir}
        onAdmin={() => setDialog('admin')}
        onProfile={selectProfile}
        onPlay={play}
      />
      <AuthModal
        isOpen={dialog === 'auth'}
        onClose={closeAuth}
        backendUrl={settings.backendUrl}
        onLoginSuccess={session.signIn}
      />
      <SettingsModal
        isOpen={dialog === 'settings'}
        onClose={closeSettings}
        settings={settings}
        user={user}
        token={token}
        onSave={onSaveSettings}
        // Only the desktop host can look at the game folder.
        onVerifyFiles={verifyFiles}
        busy={host.gameStatus !== 'IDLE'}
        verifyNote={verify.note}
        machineMb={machineMb}
        prepareAhead={prepareAhead}
        onPrepareAhead={bridge.isDesktopShell() ? setPrepareAhead : undefined}
        bridge={bridge}
      />
      <LiveConsole
        isOpen={dialog === 'console'}
        onClose={() => closeDialog('console')}
        lines={host.logs}
        onClear={host.clearLogs}
        gameStatus={host.gameStatus}
        onStopGame={stopGame}
        onOpenLog={openLaunchLog}
        onSupportReport={exportSupportReport}
      />
      <CrashDialog
        crash={dialog === 'crash' ? gameCrash.crash : null}
        onClose={closeCrash}
        ramMb={settings.ramMb}
        machineMb={machineMb}
        onSetMemory={setMemory}
        onVerifyFiles={verifyFiles}
        busy={host.gameStatus !== 'IDLE'}
        verifyNote={verify.note}
        onOpenReport={bridge.isDesktopShell() ? openCrashReport : undefined}
        onSupportReport={bridge.isDesktopShell() ? exportSupportReport : undefined}
      />
      {isAdminView(user) && user && (
        <AdminPanel
          isOpen={dialog === 'admin'}
          onClose={() => closeDialog('admin')}
          backendUrl={settings.backendUrl}
          token={token}
          currentUserId={user.id}
        />
      )}
    </div>
  );
}

export default LauncherApp;

import { useEffect } from 'react';
import { AccountCard } from './AccountCard';
import { BannerCard } from './BannerCard';
import type { Bridge } from '../common/bridge';
import { BottomBar } from './BottomBar';
import { NewsFeed, SkinPanel } from './parts';
import { realignPulses } from './pulsePhase';
import { shown } from '../common/text';
import { TitleBar } from './TitleBar';
import type { Dialog, GameStatus, ProgressPayload, ServerInfo, UiSettings, UserRecord } from '../common/types';
import { isAdminView } from '../common/user';
import { WhitelistCard } from './WhitelistCard';
import type { PrepareLine } from './hooks/usePrepareGame';
import type { LogStore } from './hooks/useHostEvents';

export interface MainScreenProps {
  /** The dialog that covers the whole window, if any: the screen's animations hold still beneath it. */
  covered?: Dialog | null;
  bridge: Bridge;
  token: string | null;
  user: UserRecord | null;
  settings: UiSettings;
  serverInfo: ServerInfo;
  gameStatus: GameStatus;
  progress: ProgressPayload;
  /** The log lines: only the console button's dot follows them, so a batch of output renders no screen. */
  logs: LogStore;
  prepareLine?: PrepareLine | null;
  onSignIn: () => void;
  onSignOut: () => void;
  onOpenBot: () => void;
  onSkinUpdated: (skinUrl: string, skinModel: string) => void;
  onCapeUpdated: (capeUrl: string) => void;
  onSettings: () => void;
  onConsole: () => void;
  onGameDir: () => void;
  onAdmin: () => void;
  onProfile: (id: string) => void;
  onPlay: () => void;
}

/** The one screen: title bar, account column (account, whitelist, wardrobe), banner, news and bottom bar. */
export function MainScreen(props: MainScreenProps) {
  const { user, token, settings } = props;
  // Dots that appeared beneath a dialog start in step with the rest once it closes.
  useEffect(() => {
    if (!props.covered) realignPulses();
  }, [props.covered]);
  // Under a dialog's dark, blurred overlay a pulsing dot is invisible, yet every one of its frames would
  // make the overlay blur the whole window again. The console's body is also redrawn with every frame of
  // output (see style.css).
  const held = props.covered === 'console' ? 'animations-held under-console' : props.covered ? 'animations-held' : '';
  return (
    <div className={`contents ${held}`.trim()}>
      <TitleBar serverName={shown(props.serverInfo.serverName)} bridge={props.bridge} />
      <main className="main-backdrop flex min-h-0 flex-1 gap-3 p-3">
        <div className="flex min-h-0 w-80 shrink-0 flex-col gap-3">
          <AccountCard user={user} onSignIn={props.onSignIn} onSignOut={props.onSignOut} />
          {user?.status === 'PENDING_TELEGRAM' && <WhitelistCard user={user} onOpenBot={props.onOpenBot} />}
          <SkinPanel
            user={user}
            backendUrl={settings.backendUrl}
            token={token}
            onSkinUpdated={props.onSkinUpdated}
            onCapeUpdated={props.onCapeUpdated}
            held={!!props.covered}
          />
        </div>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col gap-3">
          <BannerCard serverInfo={props.serverInfo} />
          <NewsFeed user={user} token={token} backendUrl={settings.backendUrl} />
          <BottomBar
            user={user}
            adminView={isAdminView(user)}
            gameStatus={props.gameStatus}
            progress={props.progress}
            profile={settings.profile}
            logs={props.logs}
            prepareLine={props.prepareLine}
            onSettings={props.onSettings}
            onConsole={props.onConsole}
            onGameDir={props.onGameDir}
            onAdmin={props.onAdmin}
            onProfile={props.onProfile}
            onPlay={props.onPlay}
          />
        </div>
      </main>
    </div>
  );
}

export default MainScreen;

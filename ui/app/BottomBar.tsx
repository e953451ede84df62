import { FolderOpen, Settings, Terminal, Users } from 'lucide-react';
import { IconButton } from './IconButton';
import { useAnnouncement } from '../common/announce';
import { PlayButton, playState } from './PlayButton';
import { ProfileSelector } from './ProfileSelector';
import { ProgressDisplay } from './ProgressDisplay';
import type { PrepareLine } from './hooks/usePrepareGame';
import { useHasLogLines, type LogStore } from './hooks/useHostEvents';
import type { GameStatus, ProgressPayload, UserRecord } from '../common/types';

export interface BottomBarProps {
  user: UserRecord | null;
  adminView: boolean;
  gameStatus: GameStatus;
  progress: ProgressPayload;
  profile: string;
  logs: LogStore;
  onSettings: () => void;
  onConsole: () => void;
  onGameDir: () => void;
  onAdmin: () => void;
  onProfile: (id: string) => void;
  onPlay: () => void;
  /** The background preparation's quiet line under the Play button. */
  prepareLine?: PrepareLine | null;
}

/** What a screen reader hears of a launch: the Play button's state, then the step and the percent in tens. */
export function launchAnnouncement(user: UserRecord | null, gameStatus: GameStatus, progress: ProgressPayload): string {
  const label = `Кнопка запуска: ${playState(user, gameStatus).label}`;
  if (gameStatus === 'IDLE') return label;
  const percent = Number.isFinite(progress.progress)
    ? Math.floor(Math.min(100, Math.max(0, progress.progress)) / 10) * 10
    : 0;
  return `${label} — ${progress.step || 'Запуск...'} ${percent}%`;
}

/** The console button's dot, on while there is a line: it alone follows the log, not the bar around it. */
function LogDot({ lines }: { lines: LogStore }) {
  if (!useHasLogLines(lines)) return null;
  return (
    <span
      data-testid="log-dot"
      className="absolute right-1.5 top-1.5 h-2 w-2 animate-pulse rounded-full bg-emerald-400"
    />
  );
}

export function BottomBar(props: BottomBarProps) {
  const { user, adminView, gameStatus, progress, profile } = props;
  useAnnouncement(launchAnnouncement(user, gameStatus, progress));
  return (
    <footer className="glass-card relative flex h-[76px] shrink-0 items-center gap-2 rounded-2xl px-2 min-[1100px]:gap-3 min-[1100px]:px-3">
      <div className="flex shrink-0 items-center gap-1">
        <IconButton title="Настройки памяти и Java" onClick={props.onSettings}>
          <Settings className="h-[18px] w-[18px]" />
        </IconButton>
        <IconButton title="Консоль игры и лог запуска" onClick={props.onConsole}>
          <Terminal className="h-[18px] w-[18px]" />
          <LogDot lines={props.logs} />
        </IconButton>
        <IconButton title="Папка с игрой" onClick={props.onGameDir}>
          <FolderOpen className="h-[18px] w-[18px]" />
        </IconButton>
        {adminView && (
          <button
            type="button"
            title="Панель управления игроками (Вайтлисты, роли, профили)"
            onClick={props.onAdmin}
            className="flex h-9 shrink-0 items-center gap-1 rounded-xl border border-gold-500/30 bg-gold-500/15 px-2 font-heading text-xs font-bold text-gold-300 transition hover:bg-gold-500/25"
          >
            <Users className="h-4 w-4" />
            Игроки
          </button>
        )}
      </div>

      <div className="min-w-0 flex-1">
        {gameStatus !== 'IDLE' ? (
          <ProgressDisplay progress={progress} />
        ) : (
          <ProfileSelector profile={profile} onProfile={props.onProfile} />
        )}
      </div>

      {/* In the bar's bottom margin under the button, out of the flow: nothing else moves when it comes. */}
      {props.prepareLine && (
        <p
          data-testid="prepare-line"
          title={props.prepareLine.reason}
          className="absolute bottom-[2px] right-2 whitespace-nowrap text-[10px] leading-[10px] text-stone-400 min-[1100px]:right-3"
        >
          {props.prepareLine.text}
        </p>
      )}
      <PlayButton user={user} gameStatus={gameStatus} onPlay={props.onPlay} />
    </footer>
  );
}

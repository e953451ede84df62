import { Play } from 'lucide-react';
import type { GameStatus, UserRecord } from '../common/types';

export interface PlayState {
  label: string;
  enabled: boolean;
  waiting: boolean;
}

/** Play label and state, by priority. */
export function playState(user: UserRecord | null, gameStatus: GameStatus): PlayState {
  if (user?.status === 'PENDING_TELEGRAM') return { label: 'ОЖИДАЕТ ВАЙТЛИСТ', enabled: false, waiting: true };
  if (gameStatus === 'RUNNING') return { label: 'В ИГРЕ', enabled: false, waiting: false };
  if (gameStatus === 'DOWNLOADING') return { label: 'ЗАГРУЗКА...', enabled: false, waiting: false };
  if (gameStatus === 'STARTING') return { label: 'ЗАПУСК...', enabled: false, waiting: false };
  return { label: 'ИГРАТЬ', enabled: true, waiting: false };
}

export function PlayButton({
  user,
  gameStatus,
  onPlay,
}: {
  user: UserRecord | null;
  gameStatus: GameStatus;
  onPlay: () => void;
}) {
  const play = playState(user, gameStatus);
  return (
    <button
      type="button"
      onClick={onPlay}
      disabled={!play.enabled}
      className={`flex h-[52px] w-[136px] shrink-0 items-center justify-center gap-1.5 rounded-xl px-2.5 font-heading text-[13px] font-extrabold min-[1100px]:w-44 min-[1100px]:gap-2 min-[1100px]:text-sm leading-tight tracking-wider transition ${
        play.waiting
          ? 'border border-amber-400/40 bg-amber-500/15 text-amber-300'
          : play.enabled
            ? 'bg-emerald-gradient shadow-emerald-glow border border-emerald-400/30 text-white hover:brightness-110'
            : 'bg-emerald-gradient border border-emerald-400/20 text-emerald-100/70'
      } disabled:cursor-not-allowed`}
    >
      <Play className={`h-5 w-5 shrink-0 ${play.enabled ? 'fill-current' : ''}`} />
      <span className="min-w-0 text-center">{play.label}</span>
    </button>
  );
}

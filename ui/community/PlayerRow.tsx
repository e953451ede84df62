import { useState } from 'react';
import { Clock, Mail, Pen, Send, Trash2, UserCheck, UserX, Users } from 'lucide-react';
import { shown } from '../common/text';
import { avatarUrl, type PlayerRecord } from './players';
import type { RowProps } from './PlayerList';

function Avatar({ username }: { username: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="relative flex h-10 w-10 shrink-0 items-center justify-center overflow-hidden rounded-lg border border-white/[0.08] bg-graphite-800">
      {!failed && (
        <img
          src={avatarUrl(username)}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
          onError={() => setFailed(true)}
          className="absolute inset-0 h-full w-full object-cover [image-rendering:pixelated]"
        />
      )}
      <Users className="relative h-3.5 w-3.5 text-stone-500" />
    </div>
  );
}

function StatusBadge({ status }: { status: unknown }) {
  if (status === 'ACTIVE')
    return (
      <span className="flex shrink-0 items-center gap-1 rounded-full border border-emerald-500/30 bg-emerald-500/10 px-1.5 py-px font-mono text-[9px] font-bold text-emerald-300">
        <span className="h-1.5 w-1.5 rounded-full bg-emerald-400" />
        ACTIVE
      </span>
    );
  if (status === 'PENDING_TELEGRAM')
    return (
      <span className="flex shrink-0 items-center gap-1 rounded-full border border-amber-500/30 bg-amber-500/10 px-1.5 py-px font-mono text-[9px] font-bold text-amber-300">
        <Clock className="h-2.5 w-2.5" />
        PENDING
      </span>
    );
  if (status === 'BANNED')
    return (
      <span className="flex shrink-0 items-center gap-1 rounded-full border border-red-400/30 bg-red-600/15 px-1.5 py-px font-mono text-[9px] font-bold text-red-300">
        <span className="h-1.5 w-1.5 rounded-full bg-red-400" />
        BANNED
      </span>
    );
  return null;
}

export function PlayerRow({
  player,
  isSelf,
  onStatus,
  onEdit,
  onDelete,
  rowProps,
}: {
  player: PlayerRecord;
  /** Its place in the windowed list: position, the list's length, focus order and offset. */
  rowProps?: RowProps;
  isSelf: boolean;
  onStatus: (status: 'ACTIVE' | 'BANNED') => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const name = shown(player.username);
  const telegram = shown(player.telegramUsername);
  const code = shown(player.telegramVerificationCode);
  return (
    <li
      data-testid="player-row"
      data-player={name}
      {...rowProps}
      className="flex items-center gap-3 rounded-xl border border-white/[0.05] bg-white/[0.02] px-3 py-2.5 transition hover:border-white/10 hover:bg-white/[0.04] focus-visible:border-gold-500/50 focus-visible:outline-none"
    >
      <Avatar username={name} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate font-heading text-sm font-bold text-white">{name}</span>
          {player.role === 'ADMIN' && (
            <span className="shrink-0 rounded border border-gold-500/30 bg-gold-500/15 px-1.5 py-px font-heading text-[9px] font-bold tracking-wider text-gold-400">
              DEV
            </span>
          )}
          <StatusBadge status={player.status} />
        </div>
        <div className="mt-0.5 flex min-w-0 items-center gap-3 font-mono text-[11px] text-stone-400">
          <span className="flex min-w-0 items-center gap-1">
            <Mail className="h-3 w-3 shrink-0" />
            <span className="truncate">{shown(player.email)}</span>
          </span>
          {telegram ? (
            <span className="flex shrink-0 items-center gap-1 text-sky-400">
              <Send className="h-3 w-3" />@{telegram}
            </span>
          ) : code ? (
            <span className="shrink-0 text-amber-400">
              Код: <b>{code}</b>
            </span>
          ) : (
            <span className="shrink-0 text-stone-600">нет TG</span>
          )}
          {player.capeUrl && (
            <span className="shrink-0 rounded border border-purple-400/30 bg-purple-400/15 px-1 font-heading text-[9px] font-bold text-purple-300">
              Плащ
            </span>
          )}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        {player.status !== 'ACTIVE' ? (
          <button
            type="button"
            title="Одобрить в вайтлист"
            onClick={() => onStatus('ACTIVE')}
            className="flex h-8 items-center gap-1.5 rounded-lg border border-emerald-500/30 bg-emerald-500/15 px-2.5 font-heading text-xs font-bold text-emerald-300 transition hover:bg-emerald-500/25"
          >
            <UserCheck className="h-4 w-4" />
            <span className="hidden min-[1100px]:inline">Одобрить</span>
          </button>
        ) : (
          <button
            type="button"
            title="Заблокировать игрока"
            onClick={() => onStatus('BANNED')}
            className="flex h-8 w-8 items-center justify-center rounded-lg border border-red-400/30 bg-red-600/15 text-red-300 transition hover:bg-red-600/25"
          >
            <UserX className="h-4 w-4" />
          </button>
        )}
        <button
          type="button"
          title="Редактировать профиль игрока"
          onClick={onEdit}
          className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/[0.08] bg-white/[0.04] text-stone-300 transition hover:border-gold-500/30 hover:text-gold-300"
        >
          <Pen className="h-3.5 w-3.5" />
        </button>
        <button
          type="button"
          title={isSelf ? 'Нельзя удалить себя' : 'Удалить аккаунт'}
          disabled={isSelf}
          onClick={onDelete}
          className="flex h-8 w-8 items-center justify-center rounded-lg border border-white/[0.08] bg-white/[0.04] text-stone-400 transition hover:border-red-400/30 hover:text-red-400 disabled:cursor-not-allowed disabled:opacity-30 disabled:hover:border-white/[0.08] disabled:hover:text-stone-400"
        >
          <Trash2 className="h-3.5 w-3.5" />
        </button>
      </div>
    </li>
  );
}

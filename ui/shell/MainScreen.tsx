import {
  ExternalLink,
  FolderOpen,
  LogOut,
  Play,
  Radio,
  Settings,
  ShieldCheck,
  Swords,
  Terminal,
  User,
  Users,
} from 'lucide-react';
import type { ReactNode } from 'react';
import { BUILD_PROFILES } from './profiles';
import type { GameStatus, ProgressPayload, ServerInfo, UserRecord } from './types';

/** Only text and numbers from the backend reach the screen; anything else shows as nothing. */
function shown(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

export function AccountCard({
  user,
  onSignIn,
  onSignOut,
}: {
  user: UserRecord | null;
  onSignIn: () => void;
  onSignOut: () => void;
}) {
  if (!user) {
    return (
      <section className="glass-card flex shrink-0 items-center gap-3 rounded-2xl p-3">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl border border-white/[0.06] bg-graphite-800">
          <User className="h-6 w-6 text-stone-500" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate font-heading text-sm font-bold text-stone-200">Гостевой режим</div>
          <div className="truncate text-xs text-stone-400">Войдите для игры</div>
        </div>
        <button
          type="button"
          onClick={onSignIn}
          className="bg-gold-gradient shrink-0 rounded-lg px-4 py-2 font-heading text-xs font-bold uppercase tracking-wider text-graphite-950 transition hover:brightness-110"
        >
          Войти
        </button>
      </section>
    );
  }
  const active = user.status === 'ACTIVE';
  return (
    <section className="glass-card flex shrink-0 items-center gap-3 rounded-2xl p-3">
      <div className="relative flex h-12 w-12 shrink-0 items-center justify-center rounded-xl border border-emerald-500/20 bg-gradient-to-br from-bottle-800 to-graphite-900">
        <User className="h-6 w-6 text-emerald-300" />
        <span
          data-testid="account-status-dot"
          className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-graphite-900 ${
            active ? 'bg-emerald-400' : 'bg-amber-400'
          }`}
        />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate font-heading text-sm font-bold text-white">{shown(user.username)}</span>
          {user.role === 'ADMIN' && (
            <span className="shrink-0 rounded border border-gold-500/30 bg-gold-500/15 px-1.5 py-px font-heading text-[9px] font-bold tracking-wider text-gold-400">
              DEV
            </span>
          )}
        </div>
        <div className="mt-0.5 flex items-center gap-1.5 text-xs">
          {active ? (
            <>
              <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-emerald-400" />
              <span className="truncate text-emerald-300">Вайтлист активен</span>
            </>
          ) : (
            <>
              <span className="h-1.5 w-1.5 shrink-0 animate-pulse rounded-full bg-amber-400" />
              <span className="truncate text-amber-300">Ожидает подтверждения</span>
            </>
          )}
        </div>
      </div>
      <button
        type="button"
        title="Выйти из аккаунта"
        onClick={onSignOut}
        className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-white/[0.06] bg-white/[0.04] text-stone-400 transition hover:border-red-400/30 hover:text-red-400"
      >
        <LogOut className="h-4 w-4" />
      </button>
    </section>
  );
}

export function WhitelistCard({ user, onOpenBot }: { user: UserRecord; onOpenBot: () => void }) {
  const code = shown(user.telegramVerificationCode);
  return (
    <section className="glass-card shrink-0 rounded-2xl border-amber-400/20 p-3.5">
      <div className="flex items-center gap-2">
        <ShieldCheck className="h-4 w-4 shrink-0 text-amber-400" />
        <h3 className="font-heading text-sm font-bold text-amber-200">Вайтлист на проверке</h3>
      </div>
      <p className="mt-1.5 text-xs leading-relaxed text-stone-400">
        Вы можете настроить скин. Запуск игры откроется после одобрения заявки администратором.
      </p>
      {code && (
        <div className="mt-2.5 flex items-stretch gap-2">
          <div className="min-w-0 flex-1 rounded-lg border border-gold-500/20 bg-black/30 px-2.5 py-1.5">
            <div className="text-[10px] uppercase tracking-wider text-stone-500">Код для бота</div>
            <div
              data-testid="bot-code"
              className="truncate font-mono text-sm font-bold text-gold-400 select-all"
            >
              {code}
            </div>
          </div>
          <button
            type="button"
            onClick={onOpenBot}
            className="flex shrink-0 items-center gap-1.5 rounded-lg border border-sky-400/30 bg-sky-600/20 px-3 font-heading text-xs font-bold text-sky-400 transition hover:bg-sky-600/30"
          >
            Бот
            <ExternalLink className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
    </section>
  );
}

export function BannerCard({ serverInfo }: { serverInfo: ServerInfo }) {
  const max = typeof serverInfo.maxPlayers === 'number' && serverInfo.maxPlayers !== 0 ? serverInfo.maxPlayers : 20;
  const motd = shown(serverInfo.motd);
  return (
    <section className="glass-card relative shrink-0 overflow-hidden rounded-2xl p-4">
      <div className="pointer-events-none absolute -right-32 -top-40 h-96 w-96 rounded-full bg-gold-400/10 blur-[64px]" />
      <div className="pointer-events-none absolute -bottom-40 -left-32 h-96 w-96 rounded-full bg-emerald-500/10 blur-[64px]" />
      <div className="relative flex gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <span className="flex items-center gap-1.5 rounded-full border border-gold-500/30 bg-gold-500/10 px-2.5 py-1 font-heading text-[11px] font-bold text-gold-300">
              <Swords className="h-3.5 w-3.5" />
              Сезон 4: Last Dance
            </span>
            <span className="flex min-w-0 items-center gap-1.5 rounded-full border border-emerald-500/30 bg-emerald-500/10 px-2.5 py-1 font-mono text-[11px] font-semibold text-emerald-300">
              <span className="h-1.5 w-1.5 shrink-0 animate-pulse rounded-full bg-emerald-400" />
              <span data-testid="server-status" className="truncate">
                {shown(serverInfo.status)}
              </span>
            </span>
          </div>
          <div className="flex min-w-0 items-center gap-3">
            <span className="relative flex h-14 w-14 shrink-0">
              <span aria-hidden="true" className="logo-glow pointer-events-none absolute -inset-3 rounded-full" />
              <img src="/logo.png" alt="Tarnhold Logo" draggable={false} className="relative h-14 w-14 object-contain" />
            </span>
            <div className="min-w-0">
              <div className="gold-gradient-text font-heading text-4xl font-black leading-none tracking-wide">
                TARNHOLD
              </div>
              <div className="mt-1 truncate font-heading text-xs font-semibold tracking-[0.25em] text-stone-400">
                LAST DANCE · SEASON 4
              </div>
            </div>
          </div>
          <p data-testid="motd" title={motd} className="line-clamp-2 text-sm leading-snug text-stone-300">
            {motd}
          </p>
        </div>
        <div className="flex w-40 shrink-0 flex-col justify-between rounded-xl border border-white/[0.07] bg-black/30 p-3.5">
          <div className="flex items-center gap-1.5 text-xs font-semibold text-stone-400">
            <Radio className="h-3.5 w-3.5 text-emerald-400" />
            Онлайн
          </div>
          <div data-testid="online" className="font-mono leading-none text-white">
            <span className="text-3xl font-bold">{shown(serverInfo.onlinePlayers)}</span>{' '}
            <span className="text-sm text-stone-500">/ {max}</span>
          </div>
          <div className="flex items-center gap-1.5 text-[11px] text-emerald-300">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-emerald-400" />
            Сервер активен
          </div>
        </div>
      </div>
    </section>
  );
}

function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-xl border border-white/[0.06] bg-white/[0.04] text-stone-400 transition hover:border-gold-500/30 hover:text-gold-300"
    >
      {children}
    </button>
  );
}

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

export function BottomBar({
  user,
  adminView,
  gameStatus,
  progress,
  profile,
  hasLogs,
  onSettings,
  onConsole,
  onGameDir,
  onAdmin,
  onProfile,
  onPlay,
}: {
  user: UserRecord | null;
  adminView: boolean;
  gameStatus: GameStatus;
  progress: ProgressPayload;
  profile: string;
  hasLogs: boolean;
  onSettings: () => void;
  onConsole: () => void;
  onGameDir: () => void;
  onAdmin: () => void;
  onProfile: (id: string) => void;
  onPlay: () => void;
}) {
  const play = playState(user, gameStatus);
  const percent = Number.isFinite(progress.progress) ? Math.min(100, Math.max(0, progress.progress)) : 0;
  return (
    <footer className="glass-card flex h-[76px] shrink-0 items-center gap-2 rounded-2xl px-2 min-[1100px]:gap-3 min-[1100px]:px-3">
      <div className="flex shrink-0 items-center gap-1">
        <IconButton title="Настройки памяти и Java" onClick={onSettings}>
          <Settings className="h-[18px] w-[18px]" />
        </IconButton>
        <IconButton title="Консоль игры и лог запуска" onClick={onConsole}>
          <Terminal className="h-[18px] w-[18px]" />
          {hasLogs && (
            <span
              data-testid="log-dot"
              className="absolute right-1.5 top-1.5 h-2 w-2 animate-pulse rounded-full bg-emerald-400"
            />
          )}
        </IconButton>
        <IconButton title="Папка с игрой" onClick={onGameDir}>
          <FolderOpen className="h-[18px] w-[18px]" />
        </IconButton>
        {adminView && (
          <button
            type="button"
            title="Панель управления игроками (Вайтлисты, роли, профили)"
            onClick={onAdmin}
            className="flex h-9 shrink-0 items-center gap-1 rounded-xl border border-gold-500/30 bg-gold-500/15 px-2 font-heading text-xs font-bold text-gold-300 transition hover:bg-gold-500/25"
          >
            <Users className="h-4 w-4" />
            Игроки
          </button>
        )}
      </div>

      <div className="min-w-0 flex-1">
        {gameStatus !== 'IDLE' ? (
          <div data-testid="progress" className="flex min-w-0 flex-col gap-1.5">
            <div className="flex min-w-0 items-center justify-between gap-3 text-xs">
              <span data-testid="progress-step" className="truncate text-stone-200">
                {progress.step || 'Запуск...'}
              </span>
              <span data-testid="progress-percent" className="shrink-0 font-mono font-semibold text-gold-400">
                {shown(progress.progress)}%
              </span>
            </div>
            <div className="h-2 w-full overflow-hidden rounded-full bg-white/[0.06]">
              <div
                data-testid="progress-fill"
                className="h-full rounded-full bg-gradient-to-r from-gold-400 to-emerald-500 transition-[width] duration-300"
                style={{ width: `${percent}%` }}
              />
            </div>
            {progress.currentFile && (
              <div data-testid="progress-file" className="truncate font-mono text-[10px] text-stone-500">
                {shown(progress.currentFile)}
              </div>
            )}
          </div>
        ) : (
          <div className="grid grid-cols-3 gap-1">
            {BUILD_PROFILES.map((p) => {
              const Icon = p.icon;
              const selected = p.id === profile;
              return (
                <button
                  key={p.id}
                  type="button"
                  title={p.tooltip}
                  aria-pressed={selected}
                  onClick={() => onProfile(p.id)}
                  className={`flex min-w-0 flex-col justify-center gap-0.5 rounded-xl border px-1.5 py-1.5 text-left min-[1100px]:px-2.5 transition ${
                    selected
                      ? p.selected
                      : 'border-white/[0.06] bg-white/[0.03] text-stone-400 hover:border-white/15 hover:text-stone-200'
                  }`}
                >
                  <span className="flex min-w-0 items-center gap-[3px] min-[1100px]:gap-1.5">
                    <Icon className="h-3 w-3 shrink-0 min-[1100px]:h-3.5 min-[1100px]:w-3.5" />
                    <span className="truncate font-heading text-[11px] font-bold min-[1100px]:text-xs">{p.name}</span>
                    <span className="shrink-0 rounded bg-black/30 px-[3px] font-mono text-[9px] font-semibold">
                      {p.badge}
                    </span>
                  </span>
                  <span className="truncate text-[10px] opacity-80">{p.line}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>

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
    </footer>
  );
}

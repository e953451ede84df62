import { LogOut, User } from 'lucide-react';
import { shown } from '../common/text';
import type { UserRecord } from '../common/types';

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

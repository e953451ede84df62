import type { FormEvent } from 'react';
import { AlertCircle, Check, Flag, KeyRound, LoaderCircle, Pen, Send, Shirt, X } from 'lucide-react';
import { shown } from './http';
import { NO_BACKDROP_BLUR, Overlay } from '../common/Overlay';
import type { PlayerRecord, ProfileFields } from './players';

const LABEL = 'mb-1.5 block font-heading text-[11px] font-bold uppercase tracking-wider text-stone-400';
const FIELD =
  'w-full rounded-lg border border-white/[0.08] bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-stone-600 outline-none transition focus:border-gold-500/50';

export function PlayerEditor({
  player,
  fields,
  onChange,
  saving,
  error,
  onClearError,
  onSave,
  onReset,
  onClose,
}: {
  player: PlayerRecord;
  fields: ProfileFields;
  onChange: (patch: Partial<ProfileFields>) => void;
  saving: boolean;
  error: string | null;
  onClearError: () => void;
  onSave: () => void;
  onReset: (what: 'skin' | 'cape') => void;
  onClose: () => void;
}) {
  // The form's own checks (required name and e-mail, e-mail form) decide before anything is sent.
  const submit = (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (!e.currentTarget.checkValidity()) {
      e.currentTarget.reportValidity();
      return;
    }
    onSave();
  };
  return (
    <Overlay z={9999} dim={0.8}>
      <div
        role="dialog"
        aria-label="Редактировать профиль игрока"
        className="glass-card relative flex max-h-[85vh] w-full max-w-[32rem] flex-col overflow-hidden rounded-2xl border-gold-500/25"
        style={NO_BACKDROP_BLUR}
      >
        <button
          type="button"
          title="Закрыть"
          onClick={onClose}
          className="absolute right-3 top-3 z-10 flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-white"
        >
          <X className="h-4 w-4" />
        </button>
        <div className="flex shrink-0 items-center gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-3.5 pr-12">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl border border-gold-500/30 bg-gold-500/15">
            <Pen className="h-4 w-4 text-gold-400" />
          </div>
          <div className="min-w-0">
            <h2 className="truncate font-heading text-base font-bold text-white">Редактировать: {shown(player.username)}</h2>
            <div className="truncate font-mono text-[11px] text-stone-500">ID: {shown(player.id)}</div>
          </div>
        </div>

        <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 space-y-3.5 overflow-y-auto px-5 py-4">
            {error && (
              <div
                role="alert"
                className="flex items-start gap-2 rounded-lg border border-red-400/30 bg-red-600/15 px-3 py-2 text-sm text-red-300"
              >
                <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
                <span className="min-w-0 flex-1">{error}</span>
                <button type="button" title="Скрыть" onClick={onClearError} className="shrink-0 text-red-300 hover:text-white">
                  <X className="h-4 w-4" />
                </button>
              </div>
            )}
            <div className="grid grid-cols-2 gap-3">
              <label className="block min-w-0">
                <span className={LABEL}>Никнейм</span>
                <input
                  type="text"
                  name="username"
                  required
                  value={fields.username}
                  onChange={(e) => onChange({ username: e.target.value })}
                  className={`${FIELD} font-mono`}
                />
              </label>
              <label className="block min-w-0">
                <span className={LABEL}>Email</span>
                <input
                  type="email"
                  name="email"
                  required
                  value={fields.email}
                  onChange={(e) => onChange({ email: e.target.value })}
                  className={FIELD}
                />
              </label>
            </div>

            <label className="block">
              <span className={LABEL}>
                Сменить пароль игроку{' '}
                <span className="font-sans normal-case tracking-normal text-stone-500">(оставьте пустым, если не нужно)</span>
              </span>
              <span className="relative block">
                <KeyRound className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-stone-500" />
                <input
                  type="password"
                  name="password"
                  autoComplete="new-password"
                  placeholder="Новый пароль..."
                  value={fields.password}
                  onChange={(e) => onChange({ password: e.target.value })}
                  className={`${FIELD} pl-9`}
                />
              </span>
            </label>

            <div className="grid grid-cols-2 gap-3">
              <label className="block min-w-0">
                <span className={LABEL}>Роль в системе</span>
                <select
                  name="role"
                  value={fields.role}
                  onChange={(e) => onChange({ role: e.target.value })}
                  className={`${FIELD} cursor-pointer`}
                >
                  <option value="USER" className="bg-graphite-900">
                    Игрок (USER)
                  </option>
                  <option value="ADMIN" className="bg-graphite-900">
                    Администратор (ADMIN)
                  </option>
                </select>
              </label>
              <label className="block min-w-0">
                <span className={LABEL}>Статус вайтлиста</span>
                <select
                  name="status"
                  value={fields.status}
                  onChange={(e) => onChange({ status: e.target.value })}
                  className={`${FIELD} cursor-pointer`}
                >
                  <option value="ACTIVE" className="bg-graphite-900">
                    ACTIVE (Вайтлист активен)
                  </option>
                  <option value="PENDING_TELEGRAM" className="bg-graphite-900">
                    PENDING (Ожидает Telegram)
                  </option>
                  <option value="BANNED" className="bg-graphite-900">
                    BANNED (Заблокирован)
                  </option>
                </select>
              </label>
            </div>

            <label className="block">
              <span className={LABEL}>Telegram Никнейм</span>
              <span className="relative block">
                <Send className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-sky-400" />
                <input
                  type="text"
                  name="telegramUsername"
                  placeholder="username (без @)"
                  value={fields.telegramUsername}
                  onChange={(e) => onChange({ telegramUsername: e.target.value })}
                  className={`${FIELD} pl-9`}
                />
              </span>
            </label>

            <div className="border-t border-white/[0.06] pt-3">
              <div className={LABEL}>Косметика (Скин и Плащ)</div>
              <div className="grid grid-cols-2 gap-2">
                <button
                  type="button"
                  onClick={() => onReset('skin')}
                  className="flex items-center justify-center gap-1.5 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 font-heading text-xs font-bold text-amber-300 transition hover:bg-amber-500/20"
                >
                  <Shirt className="h-4 w-4" />
                  Сбросить скин
                </button>
                <button
                  type="button"
                  onClick={() => onReset('cape')}
                  className="flex items-center justify-center gap-1.5 rounded-lg border border-purple-400/30 bg-purple-400/10 px-3 py-2 font-heading text-xs font-bold text-purple-300 transition hover:bg-purple-400/20"
                >
                  <Flag className="h-4 w-4" />
                  Удалить плащ
                </button>
              </div>
            </div>
          </div>

          <div className="flex shrink-0 justify-end gap-2 border-t border-white/5 bg-graphite-900/60 px-5 py-3">
            <button
              type="button"
              onClick={onClose}
              className="rounded-lg border border-white/[0.08] bg-white/[0.04] px-4 py-2 font-heading text-sm font-semibold text-stone-300 transition hover:bg-white/[0.08]"
            >
              Отмена
            </button>
            <button
              type="submit"
              disabled={saving}
              className="bg-gold-gradient flex items-center gap-1.5 rounded-lg px-4 py-2 font-heading text-sm font-bold text-graphite-950 transition hover:brightness-110 disabled:cursor-wait disabled:opacity-70"
            >
              {saving ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <Check className="h-4 w-4" />}
              Сохранить
            </button>
          </div>
        </form>
      </div>
    </Overlay>
  );
}

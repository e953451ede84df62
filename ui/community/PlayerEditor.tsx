import type { FormEvent } from 'react';
import { Check, Flag, KeyRound, LoaderCircle, Pen, Send, Shirt } from 'lucide-react';
import { shown } from '../common/text';
import { Dialog, TitleIcon } from '../common/Dialog';
import { DialogFooter, ErrorAlert, FIELD_LABEL, PanelField, PanelSelect } from '../common/form';
import type { PlayerRecord, ProfileFields } from './players';

const ROLES = [
  { value: 'USER', label: 'Игрок (USER)' },
  { value: 'ADMIN', label: 'Администратор (ADMIN)' },
];
const STATUSES = [
  { value: 'ACTIVE', label: 'ACTIVE (Вайтлист активен)' },
  { value: 'PENDING_TELEGRAM', label: 'PENDING (Ожидает Telegram)' },
  { value: 'BANNED', label: 'BANNED (Заблокирован)' },
];

/** The player's role and whitelist status. */
function AccessFields({
  fields,
  onChange,
}: {
  fields: ProfileFields;
  onChange: (patch: Partial<ProfileFields>) => void;
}) {
  return (
    <div className="grid grid-cols-2 gap-3">
      <PanelSelect
        label="Роль в системе"
        name="role"
        value={fields.role}
        options={ROLES}
        onValue={(role) => onChange({ role })}
      />
      <PanelSelect
        label="Статус вайтлиста"
        name="status"
        value={fields.status}
        options={STATUSES}
        onValue={(status) => onChange({ status })}
      />
    </div>
  );
}

/** The resets of the player's skin and cape, each asked for again before it is done. */
function CosmeticsResets({ onReset }: { onReset: (what: 'skin' | 'cape') => void }) {
  return (
    <div className="border-t border-white/[0.06] pt-3">
      <div className={FIELD_LABEL}>Косметика (Скин и Плащ)</div>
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
  );
}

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
    <Dialog
      layer={{ z: 9999, dim: 0.8 }}
      card={{
        role: 'dialog',
        'aria-label': 'Редактировать профиль игрока',
        className:
          'glass-card relative flex max-h-[85vh] w-full max-w-[32rem] flex-col overflow-hidden rounded-2xl border-gold-500/25',
      }}
      onClose={onClose}
      closeAt="absolute right-3 top-3 z-10"
    >
      <div className="flex shrink-0 items-center gap-3 border-b border-white/5 bg-graphite-900/80 px-5 py-3.5 pr-12">
        <TitleIcon>
          <Pen className="h-4 w-4 text-gold-400" />
        </TitleIcon>
        <div className="min-w-0">
          <h2 className="truncate font-heading text-base font-bold text-white">
            Редактировать: {shown(player.username)}
          </h2>
          <div className="truncate font-mono text-[11px] text-stone-500">ID: {shown(player.id)}</div>
        </div>
      </div>

      <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 space-y-3.5 overflow-y-auto px-5 py-4">
          {error && <ErrorAlert text={error} onHide={onClearError} />}
          <div className="grid grid-cols-2 gap-3">
            <PanelField
              label="Никнейм"
              wide={false}
              name="username"
              required
              value={fields.username}
              onValue={(username) => onChange({ username })}
              className="font-mono"
            />
            <PanelField
              label="Email"
              wide={false}
              type="email"
              name="email"
              required
              value={fields.email}
              onValue={(email) => onChange({ email })}
            />
          </div>

          <PanelField
            label={
              <>
                Сменить пароль игроку{' '}
                <span className="font-sans normal-case tracking-normal text-stone-500">
                  (оставьте пустым, если не нужно)
                </span>
              </>
            }
            icon={KeyRound}
            iconClass="text-stone-500"
            type="password"
            name="password"
            autoComplete="new-password"
            placeholder="Новый пароль..."
            value={fields.password}
            onValue={(password) => onChange({ password })}
          />

          <AccessFields fields={fields} onChange={onChange} />

          <PanelField
            label="Telegram Никнейм"
            icon={Send}
            iconClass="text-sky-400"
            name="telegramUsername"
            placeholder="username (без @)"
            value={fields.telegramUsername}
            onValue={(telegramUsername) => onChange({ telegramUsername })}
          />

          <CosmeticsResets onReset={onReset} />
        </div>

        <DialogFooter onCancel={onClose} saving={saving}>
          {saving ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <Check className="h-4 w-4" />}
          Сохранить
        </DialogFooter>
      </form>
    </Dialog>
  );
}

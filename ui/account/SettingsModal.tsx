import { AlertCircle, Check, Cpu, FileCheck, FolderOpen, Globe, Layers, Server, Settings, Shield } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { LauncherBridge, type Bridge } from '../common/bridge';
import { Dialog, TitleIcon } from '../common/Dialog';
import { INPUT_LOOK } from '../common/form';
import { backendError, requestJson, unanswered, type JsonReply } from '../common/http';
import { DEFAULT_BACKEND_URL, DEFAULT_GAME_SERVER, DEFAULT_PROFILE, DEFAULT_RAM_MB } from '../common/config';
import { SettingsFieldLabel } from './SettingsFieldLabel';
import { SettingsProfileCards } from './SettingsProfileCards';
import type { UiSettings, UserRecord } from '../common/types';
import { isAdminView } from '../common/user';
import { memoryWarning } from '../common/memory';

export const RAM_MIN_MB = 2048;
export const RAM_MAX_MB = 16384;
export const RAM_STEP_MB = 512;

/** The fields the dialog edits; every other settings key passes through unchanged. */
export interface SettingsEdit {
  profile: string;
  ramMb: number;
  javaPath: string;
  backendUrl: string;
  autoConnectServer: string;
}

/** The build profile cards; a card sets its memory too. */
function ProfileField({ edit, change }: { edit: SettingsEdit; change: (patch: Partial<SettingsEdit>) => void }) {
  return (
    <section className="mt-3">
      <SettingsFieldLabel
        icon={<Layers className="h-3.5 w-3.5 text-gold-400" />}
        note={<span className="shrink-0 font-mono text-[10px] text-stone-500">Автонастройка шейдеров и FPS</span>}
      >
        Профиль сборки
      </SettingsFieldLabel>
      <SettingsProfileCards profile={edit.profile} onSelect={(id, ramMb) => change({ profile: id, ramMb })} />
    </section>
  );
}

/** The memory slider with its reading in GB and MB, and a warning when it does not fit the machine. */
function MemoryField({
  edit,
  change,
  machineMb,
}: {
  edit: SettingsEdit;
  change: (patch: Partial<SettingsEdit>) => void;
  machineMb: number | null;
}) {
  const warning = memoryWarning(edit.ramMb, machineMb);
  return (
    <section className="mt-3 rounded-xl border border-white/[0.06] bg-black/30 p-2.5">
      <SettingsFieldLabel
        icon={<Cpu className="h-3.5 w-3.5 text-emerald-400" />}
        note={
          <span data-testid="ram-label" className="shrink-0 font-mono text-xs font-bold text-white">
            {memoryGb(edit.ramMb)} GB <span className="font-normal text-stone-500">({edit.ramMb} MB)</span>
          </span>
        }
      >
        Выделение памяти (RAM)
      </SettingsFieldLabel>
      <input
        type="range"
        aria-label="Выделение памяти (RAM)"
        min={RAM_MIN_MB}
        max={RAM_MAX_MB}
        step={RAM_STEP_MB}
        value={edit.ramMb}
        onChange={(e) => change({ ramMb: parseInt(e.target.value, 10) })}
        className="w-full accent-emerald-500"
      />
      <div className="mt-0.5 flex justify-between font-mono text-[10px] text-stone-500">
        <span>2 GB</span>
        <span>4 GB (Рекомендуется)</span>
        <span>8 GB</span>
        <span>16 GB</span>
      </div>
      {/* Always in the page, so a screen reader hears the warning when it appears. */}
      <div data-testid="ram-warning" role="status" className="empty:hidden">
        {warning !== null && machineMb !== null && (
          <p className="mt-1.5 flex items-start gap-1.5 text-[11px] leading-4 text-amber-300">
            <AlertCircle className="mt-px h-3.5 w-3.5 shrink-0 text-amber-400" />
            <span>
              {warning}. У компьютера {memoryGb(machineMb)} GB памяти.
            </span>
          </p>
        )}
      </div>
    </section>
  );
}

/** For administrators: the backend address and the game server every launcher connects to. */
function AdminAddresses({
  edit,
  change,
  refusal,
}: {
  edit: SettingsEdit;
  change: (patch: Partial<SettingsEdit>) => void;
  refusal: string | null;
}) {
  return (
    <section
      data-testid="admin-settings"
      className="mt-3 flex flex-col gap-2 rounded-xl border border-gold-500/25 bg-gold-500/[0.06] p-2.5"
    >
      <div className="flex items-center gap-1.5 font-heading text-xs font-bold text-gold-300">
        <Shield className="h-3.5 w-3.5" />
        Параметры администратора (Скрыто от игроков)
      </div>
      <label className="block">
        <SettingsFieldLabel icon={<Globe className="h-3.5 w-3.5 text-gold-400" />}>
          Адрес Сервера API / CDN / Yggdrasil
        </SettingsFieldLabel>
        <input
          type="text"
          spellCheck={false}
          placeholder={DEFAULT_BACKEND_URL}
          value={edit.backendUrl}
          onChange={(e) => change({ backendUrl: e.target.value })}
          className={INPUT_LOOK.compact}
        />
      </label>
      <label className="block">
        <SettingsFieldLabel
          icon={<Server className="h-3.5 w-3.5 text-gold-400" />}
          note={<span className="shrink-0 text-[10px] text-gold-400/80">Применяется для всех</span>}
        >
          Игровой сервер Minecraft (IP:Port)
        </SettingsFieldLabel>
        <input
          type="text"
          spellCheck={false}
          placeholder="192.168.1.10:25565"
          value={edit.autoConnectServer}
          onChange={(e) => change({ autoConnectServer: e.target.value })}
          className={INPUT_LOOK.compact}
        />
      </label>
      {/* Under its field, one line: a full alert box would push the footer out of a small window. */}
      {refusal !== null && (
        <p role="alert" className="-mt-1 flex items-start gap-1.5 text-[11px] leading-4 text-red-300">
          <AlertCircle className="mt-px h-3.5 w-3.5 shrink-0 text-red-400" />
          {refusal}
        </p>
      )}
    </section>
  );
}

export function editFromSettings(s: UiSettings): SettingsEdit {
  return {
    profile: s.profile || DEFAULT_PROFILE,
    ramMb: s.ramMb || DEFAULT_RAM_MB,
    javaPath: s.javaPath || '',
    backendUrl: s.backendUrl || DEFAULT_BACKEND_URL,
    autoConnectServer: s.autoConnectServer || DEFAULT_GAME_SERVER,
  };
}

const REFUSED_FALLBACK = 'Сервер отклонил новый адрес игрового сервера';

/** Why the backend did not take the new server address, or null when it did (or could not be asked). */
export function serverConfigRefusal(reply: JsonReply): string | null {
  if (reply.kind === 'refused' || (reply.kind === 'ok' && reply.body.success === false)) {
    return backendError(reply.body) || REFUSED_FALLBACK;
  }
  if (reply.kind === 'network' && reply.status !== undefined && (reply.status < 200 || reply.status >= 300)) {
    return REFUSED_FALLBACK;
  }
  return null;
}

/** Memory in gigabytes with one decimal: 8192 -> "8.0". */
export function memoryGb(ramMb: number): string {
  return (ramMb / 1024).toFixed(1);
}

export interface SettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
  settings: UiSettings;
  user: UserRecord | null;
  token: string | null;
  onSave: (settings: UiSettings) => void;
  /** Runs the check of the game files ("Проверить файлы игры"); no button without it. */
  onVerifyFiles?: () => void;
  /** A launch or a game (or a check) is under way: the check waits. */
  busy?: boolean;
  /** One line about the check: its progress, then its summary. */
  verifyNote?: string | null;
  /** The machine's memory in MB, for the memory warning; null when not known. */
  machineMb?: number | null;
  /** "Готовить игру заранее": the page's own choice, applied on save; no switch without `onPrepareAhead`. */
  prepareAhead?: boolean;
  onPrepareAhead?: (on: boolean) => void;
}

export type SettingsModalAllProps = SettingsModalProps & { bridge?: Bridge };

/** "Настройки Клиента": build profile, memory, Java, the game folder, and for administrators the addresses. */
export function SettingsModal({
  isOpen,
  onClose,
  settings,
  onSave,
  user,
  token,
  onVerifyFiles,
  busy = false,
  verifyNote = null,
  prepareAhead = true,
  onPrepareAhead,
  machineMb = null,
  bridge = LauncherBridge,
}: SettingsModalAllProps) {
  const [edit, setEdit] = useState<SettingsEdit>(() => editFromSettings(settings));
  const [wasOpen, setWasOpen] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [ahead, setAhead] = useState(prepareAhead);
  // Each opening starts from the stored settings; edits live only while the dialog is open.
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    setRefusal(null);
    if (isOpen) {
      setEdit(editFromSettings(settings));
      setAhead(prepareAhead);
    }
  }

  // The save under way, if any; a save whose dialog was closed meanwhile (by its own buttons or from
  // outside, also when it has been opened again since) applies nothing and closes nothing.
  const pendingSave = useRef<object | null>(null);
  useEffect(() => {
    if (!isOpen) pendingSave.current = null;
    return () => {
      pendingSave.current = null;
    };
  }, [isOpen]);

  if (!isOpen) return null;

  const admin = isAdminView(user);
  const close = () => {
    pendingSave.current = null;
    onClose();
  };
  const change = (patch: Partial<SettingsEdit>) => setEdit((e) => ({ ...e, ...patch }));

  const openGameDir = () => {
    bridge.openGameDir().catch((e) => console.error('Failed to open game folder:', e));
  };

  const save = async () => {
    const edited = edit;
    const ticket = {};
    pendingSave.current = ticket;
    setRefusal(null);
    if (admin && token && edited.autoConnectServer !== settings.autoConnectServer) {
      // Every launcher takes the address over from the backend. A refused address would be taken back by the
      // next status poll, so nothing of the change is kept and the dialog stays open with the reason.
      const reply = await requestJson(`${edited.backendUrl}/api/admin/server-config`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ connectServer: edited.autoConnectServer.trim() }),
      });
      if (unanswered(reply)) console.error('Failed to sync server config to backend', reply.error);
      if (pendingSave.current !== ticket) return;
      const refused = serverConfigRefusal(reply);
      if (refused !== null) {
        setRefusal(refused);
        return;
      }
    }
    pendingSave.current = null;
    if (onPrepareAhead && ahead !== prepareAhead) onPrepareAhead(ahead);
    onSave({ ...settings, ...edited });
    onClose();
  };

  return (
    <Dialog
      backdrop="fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-4 backdrop-blur-xl"
      card={{
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'settings-title',
        className: 'glass-card relative max-h-[92vh] w-full max-w-xl overflow-y-auto rounded-2xl p-4',
      }}
      onClose={close}
      closeAt="absolute right-3 top-3"
    >
      <div className="flex items-center gap-3 pr-8">
        <TitleIcon>
          <Settings className="h-5 w-5 text-gold-400" />
        </TitleIcon>
        <div className="min-w-0">
          <h2 id="settings-title" className="font-heading text-lg font-bold leading-tight text-white">
            Настройки Клиента
          </h2>
          <p className="text-xs text-stone-400">Сборки производительности, выделение памяти и подключение</p>
        </div>
      </div>

      <ProfileField edit={edit} change={change} />

      <MemoryField edit={edit} change={change} machineMb={machineMb} />

      {admin && <AdminAddresses edit={edit} change={change} refusal={refusal} />}

      <label className="mt-3 block">
        <SettingsFieldLabel icon={<Cpu className="h-3.5 w-3.5 text-sky-400" />}>
          Путь к Java 17 (Пусто = автоопределение)
        </SettingsFieldLabel>
        <input
          type="text"
          spellCheck={false}
          placeholder="Автоопределение (Temurin / Oracle JDK 17)"
          value={edit.javaPath}
          onChange={(e) => change({ javaPath: e.target.value })}
          className={INPUT_LOOK.compact}
        />
      </label>

      {onPrepareAhead && (
        <label className="mt-2 flex w-fit cursor-pointer items-center gap-2 text-xs text-stone-300">
          <input
            type="checkbox"
            data-testid="prepare-ahead"
            checked={ahead}
            onChange={(e) => setAhead(e.target.checked)}
            className="h-3.5 w-3.5 cursor-pointer accent-emerald-500"
          />
          Готовить игру заранее
        </label>
      )}

      {onVerifyFiles && (
        <>
          <button
            type="button"
            data-testid="verify-files"
            onClick={onVerifyFiles}
            disabled={busy}
            className="mt-2 flex w-full items-center justify-center gap-2 rounded-xl border border-white/[0.08] bg-white/[0.04] py-1.5 text-xs font-semibold text-stone-300 transition hover:border-gold-500/30 hover:text-gold-300 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:border-white/[0.08] disabled:hover:text-stone-300"
          >
            <FileCheck className="h-4 w-4" />
            Проверить файлы игры
          </button>
          {verifyNote && (
            <p data-testid="verify-note" role="status" className="mt-1 truncate text-[11px] text-stone-400">
              {verifyNote}
            </p>
          )}
        </>
      )}

      <button
        type="button"
        onClick={openGameDir}
        className="mt-2 flex w-full items-center justify-center gap-2 rounded-xl border border-white/[0.08] bg-white/[0.04] py-1.5 text-xs font-semibold text-stone-300 transition hover:border-gold-500/30 hover:text-gold-300"
      >
        <FolderOpen className="h-4 w-4" />
        Открыть папку игры (.tarnhold)
      </button>

      <div className="mt-3 grid grid-cols-2 gap-3">
        <button
          type="button"
          onClick={close}
          className="rounded-xl border border-white/[0.08] bg-white/[0.04] py-2 font-heading text-sm font-bold text-stone-300 transition hover:bg-white/[0.08]"
        >
          Отмена
        </button>
        <button
          type="button"
          onClick={save}
          className="bg-emerald-gradient flex items-center justify-center gap-2 rounded-xl border border-emerald-400/30 py-2 font-heading text-sm font-bold text-white transition hover:brightness-110"
        >
          <Check className="h-4 w-4" />
          Сохранить
        </button>
      </div>
    </Dialog>
  );
}

export default SettingsModal;

import { AlertTriangle, ArrowDown, ArrowUp, FileCheck, FileText, LifeBuoy } from 'lucide-react';
import { useState } from 'react';
import { Dialog } from '../common/Dialog';
import { errorText } from '../common/errors';
import { memoryStepDown, memoryStepUp } from '../common/memory';
import type { CrashCause, CrashInfo } from '../common/types';

/** The cause in one or two plain sentences; `ramMb` is the memory the game had. */
export function crashSentence({ cause, mods, report }: CrashInfo, ramMb: number): string {
  switch (cause) {
    case 'out_of_memory':
      return `Игре не хватило памяти: ей было выделено ${ramMb} МБ. Дайте ей больше памяти и запустите снова.`;
    case 'memory_unavailable':
      return `Компьютер не смог выделить игре ${ramMb} МБ памяти. Уменьшите память для игры или закройте другие программы.`;
    case 'java_version':
      // A mod built for a newer Java is the mod's fault, not the runtime's.
      return mods.length > 0
        ? 'Мод собран для более новой Java, чем Java 17 этой сборки. Проверьте файлы игры: лаунчер вернёт моды сборки.'
        : 'Игра запущена не той версией Java: сборке нужна Java 17. Очистите путь к Java в настройках, и лаунчер выберет её сам.';
    case 'mod_dependencies':
      return 'Модам не хватает других модов, или их версии не подходят. Проверьте файлы игры: лаунчер вернёт моды сборки.';
    case 'duplicate_mods':
      return 'Один и тот же мод лежит в папке mods дважды. Удалите лишний файл из папки mods и запустите игру снова.';
    case 'mod_failed':
      return 'Мод не смог загрузиться. Проверьте файлы игры; если не поможет, отправьте отчёт для поддержки.';
    case 'graphics':
      return 'Видеокарта не смогла запустить игру (ошибка драйвера или OpenGL). Обновите драйвер видеокарты.';
    case 'damaged_files':
      return 'Файлы игры повреждены. Проверьте файлы игры: лаунчер скачает испорченные заново.';
    default:
      return report !== ''
        ? 'Лаунчер не узнал причину сбоя. Откройте отчёт о сбое или отправьте отчёт для поддержки.'
        : 'Лаунчер не узнал причину сбоя. Отправьте отчёт для поддержки: в нём журнал игры.';
  }
}

// The causes the file check can put right: it brings the profile's files back as the build has them.
const FILE_CAUSES: readonly CrashCause[] = ['mod_dependencies', 'mod_failed', 'damaged_files', 'unknown'];

const BUTTON =
  'flex w-full items-center justify-center gap-2 rounded-xl border border-white/[0.08] bg-white/[0.04] py-2 text-sm font-semibold text-stone-200 transition hover:border-gold-500/30 hover:text-gold-300 disabled:cursor-not-allowed disabled:opacity-50';
const MAIN_BUTTON =
  'bg-emerald-gradient flex w-full items-center justify-center gap-2 rounded-xl border border-emerald-400/30 py-2 font-heading text-sm font-bold text-white transition hover:brightness-110';

export interface CrashDialogProps {
  crash: CrashInfo | null;
  onClose: () => void;
  /** The memory setting now. */
  ramMb: number;
  /** The machine's memory in MB; null when not known. */
  machineMb: number | null;
  /** Saves the memory setting. */
  onSetMemory: (ramMb: number) => void;
  /** The file check; no button without it. */
  onVerifyFiles?: () => void;
  /** A launch or a check is under way: the check waits. */
  busy?: boolean;
  verifyNote?: string | null;
  /** Opens the report; no button without it or without a report. */
  onOpenReport?: (path: string) => Promise<unknown>;
  /** Resolves with the support archive's path; no button without it. */
  onSupportReport?: () => Promise<string>;
}

/** "Игра завершилась с ошибкой": why, the mods it names, and the actions that fit. */
export function CrashDialog({
  crash,
  onClose,
  ramMb,
  machineMb,
  onSetMemory,
  onVerifyFiles,
  busy = false,
  verifyNote = null,
  onOpenReport,
  onSupportReport,
}: CrashDialogProps) {
  // Each crash starts afresh: what was saved or shown belongs to the one before. `gameMb` is the memory the
  // crashed game had, kept while the setting changes under the dialog.
  const [shownFor, setShownFor] = useState<CrashInfo | null>(crash);
  const [gameMb, setGameMb] = useState(ramMb);
  const [saved, setSaved] = useState<number | null>(null);
  const [notice, setNotice] = useState<{ text: string; failed: boolean } | null>(null);
  if (crash !== shownFor) {
    setShownFor(crash);
    setGameMb(ramMb);
    setSaved(null);
    setNotice(null);
  }
  if (!crash) return null;

  const { cause } = crash;
  const up = cause === 'out_of_memory' ? memoryStepUp(gameMb, machineMb) : null;
  const down = cause === 'memory_unavailable' ? memoryStepDown(gameMb, machineMb) : null;
  const setMemory = (mb: number) => {
    onSetMemory(mb);
    setSaved(mb);
  };
  const run = (action: () => Promise<unknown>, done?: (value: unknown) => string | null) => {
    setNotice(null);
    action().then(
      (value) => {
        const text = done?.(value);
        if (text) setNotice({ text, failed: false });
      },
      (e) => setNotice({ text: errorText(e), failed: true }),
    );
  };
  const filesWord = cause === 'duplicate_mods' || cause === 'damaged_files' ? 'Файлы' : 'Моды';

  return (
    <Dialog
      backdrop="fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-4 backdrop-blur-xl"
      card={{
        role: 'alertdialog',
        'aria-labelledby': 'crash-title',
        'aria-describedby': 'crash-cause',
        'data-testid': 'crash-dialog',
        className: 'glass-card relative max-h-[92vh] w-full max-w-lg overflow-y-auto rounded-2xl p-5',
      }}
      onClose={onClose}
      closeAt="absolute right-3 top-3"
    >
      <div className="flex items-center gap-3 pr-8">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl border border-red-400/30 bg-red-600/15 text-red-400">
          <AlertTriangle className="h-5 w-5" />
        </div>
        <h2 id="crash-title" className="font-heading text-lg font-bold leading-tight text-white">
          Игра завершилась с ошибкой
        </h2>
      </div>
      <p id="crash-cause" data-testid="crash-cause" className="mt-3 text-sm leading-relaxed text-stone-200">
        {crashSentence(crash, gameMb)}
      </p>
      {crash.mods.length > 0 && (
        <div className="mt-2 text-xs text-stone-300">
          <span className="font-semibold text-stone-400">{filesWord}:</span>
          <ul data-testid="crash-mods" className="mt-1 flex flex-wrap gap-1.5">
            {crash.mods.map((m) => (
              <li key={m} className="rounded-md border border-white/10 bg-black/30 px-1.5 py-0.5 font-mono text-[11px]">
                {m}
              </li>
            ))}
          </ul>
        </div>
      )}
      {crash.details !== '' && (
        <details className="mt-2 text-[11px] text-stone-500">
          <summary className="cursor-pointer select-none">Подробности</summary>
          <p className="mt-1 break-words font-mono">{crash.details}</p>
        </details>
      )}

      <div className="mt-4 flex flex-col gap-2">
        {saved !== null ? (
          <p data-testid="crash-memory-saved" role="status" className="text-sm text-emerald-300">
            Память для игры: {saved} МБ. Запустите игру снова.
          </p>
        ) : (
          <>
            {up !== null && (
              <button type="button" className={MAIN_BUTTON} onClick={() => setMemory(up)}>
                <ArrowUp className="h-4 w-4" />
                Увеличить память до {up} МБ
              </button>
            )}
            {cause === 'out_of_memory' && up === null && (
              <p className="text-xs text-amber-300">Больше памяти этому компьютеру не выделить.</p>
            )}
            {down !== null && (
              <button type="button" className={MAIN_BUTTON} onClick={() => setMemory(down)}>
                <ArrowDown className="h-4 w-4" />
                Уменьшить память
              </button>
            )}
          </>
        )}
        {onVerifyFiles && (FILE_CAUSES.includes(cause) || (cause === 'java_version' && crash.mods.length > 0)) && (
          <button type="button" className={BUTTON} onClick={onVerifyFiles} disabled={busy}>
            <FileCheck className="h-4 w-4" />
            Проверить файлы игры
          </button>
        )}
        {verifyNote && (
          <p data-testid="crash-verify-note" role="status" className="truncate text-[11px] text-stone-400">
            {verifyNote}
          </p>
        )}
        {onOpenReport && crash.report !== '' && (
          <button type="button" className={BUTTON} onClick={() => run(() => onOpenReport(crash.report))}>
            <FileText className="h-4 w-4" />
            Открыть отчёт о сбое
          </button>
        )}
        {onSupportReport && (
          <button
            type="button"
            className={BUTTON}
            onClick={() =>
              run(onSupportReport, (path) =>
                typeof path === 'string' && path !== '' ? `Отчёт сохранён: ${path}` : null,
              )
            }
          >
            <LifeBuoy className="h-4 w-4" />
            Отчёт для поддержки
          </button>
        )}
        {notice && (
          <p
            role={notice.failed ? 'alert' : 'status'}
            className={`break-words text-xs ${notice.failed ? 'text-red-300' : 'text-stone-300'}`}
          >
            {notice.text}
          </p>
        )}
        <button
          type="button"
          onClick={onClose}
          className="mt-1 rounded-xl border border-white/[0.08] bg-white/[0.04] py-2 font-heading text-sm font-bold text-stone-300 transition hover:bg-white/[0.08]"
        >
          Закрыть
        </button>
      </div>
    </Dialog>
  );
}

export default CrashDialog;

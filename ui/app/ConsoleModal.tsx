import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Check, Copy, FileText, LifeBuoy, Search, Square, Terminal, Trash2, X } from 'lucide-react';
import { errorText } from '../common/errors';
import { useDialogFocus } from '../common/focus';
import type { GameStatus, LogLine } from '../common/types';
import { ConsoleBody, logLineClass } from './ConsoleBody';
import { useLogLines, type LogStore } from './hooks/useHostEvents';

export { logLineClass };

type Action = (() => Promise<unknown> | unknown) | undefined;

interface Props {
  isOpen: boolean;
  onClose: () => void;
  logs: readonly LogLine[];
  onClear: () => void;
  /** The stop button is offered only while this is "RUNNING". */
  gameStatus?: GameStatus;
  onStopGame?: Action;
  onOpenLog?: Action;
  /** Resolves with the report archive's path. */
  onSupportReport?: Action;
}

const COPIED_MS = 2000;

/** The lines that hold the query, ignoring letter case; all of them for an empty query. */
export function filterLogLines(logs: readonly LogLine[], query: string): readonly LogLine[] {
  if (query === '') return logs;
  const needle = query.toLocaleLowerCase();
  return logs.filter((line) => line.text.toLocaleLowerCase().includes(needle));
}

const iconButton =
  'flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5';

interface ToolsProps {
  query: string;
  onQuery: (query: string) => void;
  shownCount: number;
  total: number;
  copied: boolean;
  onCopy: () => void;
  onOpenLog: () => void;
  running: boolean;
  confirming: boolean;
  onConfirming: (asking: boolean) => void;
  onStop: () => void;
  onSupportReport: () => void;
  onClear: () => void;
  onClose: () => void;
}

/** A header button named by its title, for the mouse and for a screen reader alike. */
function ToolButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={`${iconButton} hover:text-white`}
    >
      {children}
    </button>
  );
}

/** The header's right side: search, copy, log file, support report or stop, clear, close. */
function ConsoleTools(p: ToolsProps) {
  return (
    <div className="flex shrink-0 items-center gap-1">
      <label className="flex h-8 items-center gap-1.5 rounded-lg border border-white/10 bg-black/40 px-2 focus-within:border-gold-400/60">
        <Search className="h-3.5 w-3.5 shrink-0 text-stone-500" />
        <input
          type="search"
          aria-label="Поиск по консоли"
          placeholder="Поиск"
          value={p.query}
          onChange={(e) => p.onQuery(e.target.value)}
          className={`${p.running && p.confirming ? 'w-16' : 'w-32'} bg-transparent font-mono text-[12px] text-stone-200 outline-none placeholder:text-stone-600`}
        />
      </label>
      {p.query !== '' && (
        <span
          data-testid="console-count"
          className="shrink-0 whitespace-nowrap px-1 font-mono text-[11px] text-stone-400"
        >
          {p.shownCount} из {p.total}
        </span>
      )}
      <ToolButton label="Копировать" onClick={p.onCopy}>
        {p.copied ? <Check className="h-4 w-4 text-emerald-400" /> : <Copy className="h-4 w-4" />}
      </ToolButton>
      <ToolButton label="Открыть журнал" onClick={p.onOpenLog}>
        <FileText className="h-4 w-4" />
      </ToolButton>
      {/* While a game runs its stop button takes this room, and the title keeps its whole width. */}
      {!p.running && (
        <ToolButton label="Отчёт для поддержки" onClick={p.onSupportReport}>
          <LifeBuoy className="h-4 w-4" />
        </ToolButton>
      )}
      {p.running &&
        (p.confirming ? (
          <span className="flex shrink-0 items-center gap-1 whitespace-nowrap pl-1 text-[12px] text-stone-300">
            Остановить игру?
            <button
              type="button"
              data-testid="stop-game-confirm"
              onClick={p.onStop}
              className="rounded-md bg-red-600/80 px-2 py-1 font-semibold text-white transition hover:bg-red-600"
            >
              Да
            </button>
            <button
              type="button"
              onClick={() => p.onConfirming(false)}
              className="rounded-md px-2 py-1 text-stone-400 transition hover:bg-white/5 hover:text-white"
            >
              Отмена
            </button>
          </span>
        ) : (
          <button
            type="button"
            title="Остановить игру"
            onClick={() => p.onConfirming(true)}
            className="flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg border border-red-500/40 px-2.5 text-[12px] font-semibold text-red-300 transition hover:bg-red-500/10 hover:text-red-200"
          >
            <Square className="h-3 w-3 fill-current" />
            Остановить игру
          </button>
        ))}
      <button type="button" title="Очистить консоль" onClick={p.onClear} className={`${iconButton} hover:text-red-400`}>
        <Trash2 className="h-4 w-4" />
      </button>
      <button type="button" title="Закрыть" onClick={p.onClose} className={`${iconButton} hover:text-white`}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

/** The console dialog: header with its tools, an error line when a tool failed, and the lines. */
export function ConsoleModal({
  isOpen,
  onClose,
  logs,
  onClear,
  gameStatus,
  onStopGame,
  onOpenLog,
  onSupportReport,
}: Props) {
  const cardRef = useRef<HTMLDivElement>(null);
  useDialogFocus(cardRef, isOpen);
  const [query, setQuery] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [copied, setCopied] = useState(false);
  const [notice, setNotice] = useState('');
  const shown = useMemo(() => filterLogLines(logs, query), [logs, query]);
  const running = gameStatus === 'RUNNING';

  // A confirmation belongs to the game it was asked for.
  useEffect(() => {
    if (!running) setConfirming(false);
  }, [running]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  if (!isOpen) return null;

  const report = (action: Action) => {
    setNotice('');
    try {
      Promise.resolve(action?.()).catch((e) => setNotice(errorText(e)));
    } catch (e) {
      setNotice(errorText(e));
    }
  };
  const copy = () => {
    const text = shown.map((line) => line.text).join('\n');
    setCopied(true);
    navigator.clipboard?.writeText(text)?.catch(() => {});
  };

  return (
    // Painted in software the overlay leaves the title bar uncovered (its buttons keep working) and dims the
    // screen, which holds still beneath it (style.css).
    <div className="console-overlay fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-4 backdrop-blur-md">
      {/* Opaque, with no blur of its own (style.css): the overlay already blurs the window, and a blur under the
          card would only be redone with every line. */}
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="console-title"
        tabIndex={-1}
        className="glass-card dialog-card flex h-[520px] w-full max-w-3xl flex-col overflow-hidden rounded-2xl"
      >
        <div className="flex h-11 shrink-0 items-center justify-between gap-2 border-b border-white/5 bg-graphite-900/80 px-4">
          {/* Short of room (the stop button or its confirmation, a search count) the title's second half wraps
              onto a line its one-line height hides: it yields whole, its first half always stays, and the
              heading's name stays whole. */}
          <div className="flex items-center gap-2">
            <Terminal className="h-4 w-4 shrink-0 text-gold-400" />
            <h2
              id="console-title"
              className="flex h-5 flex-wrap overflow-hidden font-heading text-sm font-bold uppercase leading-5 tracking-wider"
            >
              <span className="gold-gradient-text whitespace-nowrap">Консоль игры</span>
              {/* The space between the halves is a node of its own, for the heading's name; a flex line drops it
                  from view, so the second half draws its own. */}{' '}
              <span data-testid="console-title-rest" className="gold-gradient-text whitespace-pre pl-[0.3em]">
                / Логи запуска
              </span>
            </h2>
          </div>
          <ConsoleTools
            query={query}
            onQuery={setQuery}
            shownCount={shown.length}
            total={logs.length}
            copied={copied}
            onCopy={copy}
            onOpenLog={() => report(onOpenLog)}
            running={running}
            confirming={confirming}
            onConfirming={setConfirming}
            onStop={() => {
              setConfirming(false);
              report(onStopGame);
            }}
            onSupportReport={() =>
              report(async () => {
                const path = await onSupportReport?.();
                if (typeof path === 'string' && path !== '') setNotice(`Отчёт сохранён: ${path}`);
              })
            }
            onClear={onClear}
            onClose={onClose}
          />
        </div>
        {notice !== '' && (
          <div
            role="alert"
            className="shrink-0 border-b border-red-500/20 bg-red-950/40 px-4 py-1.5 text-[12px] text-red-300"
          >
            {notice}
          </div>
        )}
        <ConsoleBody shown={shown} hasLines={logs.length > 0} />
      </div>
    </div>
  );
}

/** The console fed from the log store: a frame of output renders the console alone. */
export function LiveConsole({ lines, ...props }: Omit<Props, 'logs'> & { lines: LogStore }) {
  const logs = useLogLines(lines);
  return <ConsoleModal {...props} logs={logs} />;
}

export default ConsoleModal;

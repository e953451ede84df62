import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Check, Copy, FileText, LifeBuoy, Search, Square, Terminal, Trash2, X } from 'lucide-react';
import { errorText } from '../common/errors';
import { useDialogFocus } from '../common/focus';
import type { GameStatus, LogLine } from '../common/types';

interface Props {
  isOpen: boolean;
  onClose: () => void;
  logs: readonly LogLine[];
  onClear: () => void;
  /** The stop button is offered only while this is "RUNNING". */
  gameStatus?: GameStatus;
  onStopGame?: () => Promise<unknown> | unknown;
  onOpenLog?: () => Promise<unknown> | unknown;
  /** Resolves with the report archive's path. */
  onSupportReport?: () => Promise<unknown> | unknown;
}

const COPIED_MS = 2000;

/** The lines that hold the query, ignoring letter case; all of them for an empty query. */
export function filterLogLines(logs: readonly LogLine[], query: string): readonly LogLine[] {
  if (query === '') return logs;
  const needle = query.toLocaleLowerCase();
  return logs.filter((line) => line.text.toLocaleLowerCase().includes(needle));
}

/** Colour of one log line; the host marks the game's error stream with "[ERR] ". First match wins. */
export function logLineClass(line: string): string {
  if (line.includes('[ERR]') || line.includes('Exception') || line.includes('ERROR')) return 'text-red-400';
  if (line.includes('WARN')) return 'text-amber-400';
  if (line.includes('INFO')) return 'text-emerald-400/90';
  return 'text-stone-300';
}

// Keyed by the line's sequence number and memoised: a new frame of lines draws only the rows it adds.
const LogRow = memo(function LogRow({ text }: { text: string }) {
  return <div className={`min-h-[1em] whitespace-pre-wrap break-all ${logLineClass(text)}`}>{text}</div>;
});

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
  const bodyRef = useRef<HTMLDivElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  useDialogFocus(cardRef, isOpen);
  const [query, setQuery] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [copied, setCopied] = useState(false);
  const [notice, setNotice] = useState('');
  const shown = useMemo(() => filterLogLines(logs, query), [logs, query]);
  const running = gameStatus === 'RUNNING';

  // Follow new output; opening alone keeps the position.
  useEffect(() => {
    const body = bodyRef.current;
    if (body) body.scrollTop = body.scrollHeight;
  }, [shown]);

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

  const report = (action: (() => Promise<unknown> | unknown) | undefined) => {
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
  const stop = () => {
    setConfirming(false);
    report(onStopGame);
  };
  const supportReport = () =>
    report(async () => {
      const path = await onSupportReport?.();
      if (typeof path === 'string' && path !== '') setNotice(`Отчёт сохранён: ${path}`);
    });

  const iconButton =
    'flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5';

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-4 backdrop-blur-md">
      {/* The overlay already blurs the window; a second blur under the card would only be redone with every line. */}
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby="console-title"
        tabIndex={-1}
        className="glass-card flex h-[520px] w-full max-w-3xl flex-col overflow-hidden rounded-2xl"
        style={{ backdropFilter: 'none', WebkitBackdropFilter: 'none' }}
      >
        <div className="flex h-11 shrink-0 items-center justify-between gap-2 border-b border-white/5 bg-graphite-900/80 px-4">
          <div className="flex min-w-0 items-center gap-2">
            <Terminal className="h-4 w-4 shrink-0 text-gold-400" />
            <h2
              id="console-title"
              className="gold-gradient-text truncate font-heading text-sm font-bold uppercase tracking-wider"
            >
              Консоль игры / Логи запуска
            </h2>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <label className="flex h-8 items-center gap-1.5 rounded-lg border border-white/10 bg-black/40 px-2 focus-within:border-gold-400/60">
              <Search className="h-3.5 w-3.5 shrink-0 text-stone-500" />
              <input
                type="search"
                aria-label="Поиск по консоли"
                placeholder="Поиск"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
                className="w-32 bg-transparent font-mono text-[12px] text-stone-200 outline-none placeholder:text-stone-600"
              />
            </label>
            {query !== '' && (
              <span data-testid="console-count" className="whitespace-nowrap px-1 font-mono text-[11px] text-stone-400">
                {shown.length} из {logs.length}
              </span>
            )}
            <button
              type="button"
              title="Копировать"
              aria-label="Копировать"
              onClick={copy}
              className={`${iconButton} hover:text-white`}
            >
              {copied ? <Check className="h-4 w-4 text-emerald-400" /> : <Copy className="h-4 w-4" />}
            </button>
            <button
              type="button"
              title="Открыть журнал"
              aria-label="Открыть журнал"
              onClick={() => report(onOpenLog)}
              className={`${iconButton} hover:text-white`}
            >
              <FileText className="h-4 w-4" />
            </button>
            {/* While a game runs its stop button takes this room, and the title keeps its whole width. */}
            {!running && (
              <button
                type="button"
                title="Отчёт для поддержки"
                aria-label="Отчёт для поддержки"
                onClick={supportReport}
                className={`${iconButton} hover:text-white`}
              >
                <LifeBuoy className="h-4 w-4" />
              </button>
            )}
            {running &&
              (confirming ? (
                <span className="flex items-center gap-1 whitespace-nowrap pl-1 text-[12px] text-stone-300">
                  Остановить игру?
                  <button
                    type="button"
                    data-testid="stop-game-confirm"
                    onClick={stop}
                    className="rounded-md bg-red-600/80 px-2 py-1 font-semibold text-white transition hover:bg-red-500"
                  >
                    Да
                  </button>
                  <button
                    type="button"
                    onClick={() => setConfirming(false)}
                    className="rounded-md px-2 py-1 text-stone-400 transition hover:bg-white/5 hover:text-white"
                  >
                    Отмена
                  </button>
                </span>
              ) : (
                <button
                  type="button"
                  title="Остановить игру"
                  onClick={() => setConfirming(true)}
                  className="flex h-8 shrink-0 items-center gap-1.5 whitespace-nowrap rounded-lg border border-red-500/40 px-2.5 text-[12px] font-semibold text-red-300 transition hover:bg-red-500/10 hover:text-red-200"
                >
                  <Square className="h-3 w-3 fill-current" />
                  Остановить игру
                </button>
              ))}
            <button
              type="button"
              title="Очистить консоль"
              onClick={onClear}
              className={`${iconButton} hover:text-red-400`}
            >
              <Trash2 className="h-4 w-4" />
            </button>
            <button type="button" title="Закрыть" onClick={onClose} className={`${iconButton} hover:text-white`}>
              <X className="h-4 w-4" />
            </button>
          </div>
        </div>
        {notice !== '' && (
          <div
            role="alert"
            className="shrink-0 border-b border-red-500/20 bg-red-950/40 px-4 py-1.5 text-[12px] text-red-300"
          >
            {notice}
          </div>
        )}
        <div
          ref={bodyRef}
          data-testid="console-body"
          role="region"
          aria-label="Вывод игры"
          tabIndex={0}
          className="selectable min-h-0 flex-1 overflow-y-auto bg-[#050608] p-4 font-mono text-[12px] leading-relaxed [contain:content]"
        >
          {logs.length === 0 ? (
            <p className="italic text-stone-400">Логи пусты. Запустите игру для просмотра вывода процесса.</p>
          ) : shown.length === 0 ? (
            <p className="italic text-stone-500">Нет строк с этим текстом.</p>
          ) : (
            shown.map((line) => <LogRow key={line.seq} text={line.text} />)
          )}
        </div>
      </div>
    </div>
  );
}

export default ConsoleModal;

import { memo, useEffect, useRef } from 'react';
import { Terminal, Trash2, X } from 'lucide-react';
import type { LogLine } from './types';

interface Props {
  isOpen: boolean;
  onClose: () => void;
  logs: readonly LogLine[];
  onClear: () => void;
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

export function ConsoleModal({ isOpen, onClose, logs, onClear }: Props) {
  const bodyRef = useRef<HTMLDivElement>(null);

  // Follow new output; opening alone keeps the position.
  useEffect(() => {
    const body = bodyRef.current;
    if (body) body.scrollTop = body.scrollHeight;
  }, [logs]);

  if (!isOpen) return null;

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-4 backdrop-blur-md">
      {/* The overlay already blurs the window; a second blur under the card would only be redone with every line. */}
      <div
        className="glass-card flex h-[520px] w-full max-w-3xl flex-col overflow-hidden rounded-2xl"
        style={{ backdropFilter: 'none', WebkitBackdropFilter: 'none' }}
      >
        <div className="flex h-11 shrink-0 items-center justify-between border-b border-white/5 bg-graphite-900/80 px-4">
          <div className="flex min-w-0 items-center gap-2">
            <Terminal className="h-4 w-4 shrink-0 text-gold-400" />
            <h2 className="gold-gradient-text truncate font-heading text-sm font-bold uppercase tracking-wider">
              Консоль игры / Логи запуска
            </h2>
          </div>
          <div className="flex items-center gap-1">
            <button
              type="button"
              title="Очистить консоль"
              onClick={onClear}
              className="flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-red-400"
            >
              <Trash2 className="h-4 w-4" />
            </button>
            <button
              type="button"
              title="Закрыть"
              onClick={onClose}
              className="flex h-8 w-8 items-center justify-center rounded-lg text-stone-400 transition hover:bg-white/5 hover:text-white"
            >
              <X className="h-4 w-4" />
            </button>
          </div>
        </div>
        <div
          ref={bodyRef}
          data-testid="console-body"
          className="selectable min-h-0 flex-1 overflow-y-auto bg-[#050608] p-4 font-mono text-[12px] leading-relaxed [contain:content]"
        >
          {logs.length === 0 ? (
            <p className="italic text-stone-500">Логи пусты. Запустите игру для просмотра вывода процесса.</p>
          ) : (
            logs.map((line) => <LogRow key={line.seq} text={line.text} />)
          )}
        </div>
      </div>
    </div>
  );
}

export default ConsoleModal;

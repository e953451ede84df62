import { useLayoutEffect, useRef } from 'react';
import type { LogLine } from '../common/types';

/** Colour of one log line; the host marks the game's error stream with "[ERR] ". First match wins. */
export function logLineClass(line: string): string {
  if (line.includes('[ERR]') || line.includes('Exception') || line.includes('ERROR')) return 'text-red-400';
  if (line.includes('WARN')) return 'text-amber-400';
  if (line.includes('INFO')) return 'text-emerald-400/90';
  return 'text-stone-300';
}

const ROW_CLASS = 'min-h-[1em] whitespace-pre-wrap break-all ';

type Row = { seq: number; el: HTMLDivElement };

/**
 * Brings the body's rows in line with `lines` (both in sequence order): rows of lines that left are removed,
 * rows of new lines made once, with their colour, and put in place. A row, once made, is never touched
 * again: a frame of a flood costs the rows it adds and removes, and no React work per line.
 */
function syncRows(body: HTMLElement, rows: Row[], lines: readonly LogLine[]): Row[] {
  const next: Row[] = [];
  let i = 0;
  let added: DocumentFragment | null = null;
  const flushAdded = (before: Node | null) => {
    if (added) body.insertBefore(added, before);
    added = null;
  };
  for (const line of lines) {
    while (i < rows.length && rows[i].seq < line.seq) rows[i++].el.remove();
    if (i < rows.length && rows[i].seq === line.seq) {
      flushAdded(rows[i].el);
      next.push(rows[i++]);
      continue;
    }
    const el = document.createElement('div');
    el.className = ROW_CLASS + logLineClass(line.text);
    el.textContent = line.text;
    (added ??= document.createDocumentFragment()).appendChild(el);
    next.push({ seq: line.seq, el });
  }
  flushAdded(i < rows.length ? rows[i].el : null);
  while (i < rows.length) rows[i++].el.remove();
  return next;
}

interface BodyProps {
  /** The lines to show, in order (the search already applied). */
  shown: readonly LogLine[];
  /** Whether there are any lines at all (else the empty-log text). */
  hasLines: boolean;
}

/**
 * The console's scrolling body. Its rows are plain elements kept by `syncRows`; React draws only the texts
 * for an empty log or an empty search. Follows new output to the end; opening alone keeps the position.
 */
export function ConsoleBody({ shown, hasLines }: BodyProps) {
  const bodyRef = useRef<HTMLDivElement>(null);
  const rows = useRef<Row[]>([]);
  const opened = useRef(false);

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    rows.current = syncRows(body, rows.current, shown);
    if (opened.current) body.scrollTop = body.scrollHeight;
    opened.current = true;
  }, [shown]);

  return (
    <div
      ref={bodyRef}
      data-testid="console-body"
      role="region"
      aria-label="Вывод игры"
      tabIndex={0}
      className="selectable min-h-0 flex-1 overflow-y-auto bg-[#050608] p-4 font-mono text-[12px] leading-relaxed [contain:strict]"
    >
      {!hasLines ? (
        <p className="italic text-stone-400">Логи пусты. Запустите игру для просмотра вывода процесса.</p>
      ) : shown.length === 0 ? (
        <p className="italic text-stone-500">Нет строк с этим текстом.</p>
      ) : null}
    </div>
  );
}

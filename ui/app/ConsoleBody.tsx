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
// Rows of more screen lines than this skip layout while out of view; shorter ones cost less than the skip.
const LONG_ROW_LINES = 3;

type Row = { seq: number; el: HTMLDivElement };

/**
 * A row off screen is not laid out (content-visibility, style.css): it stands in with the height it will
 * have, counted from its length in the body's monospace columns, so the scroll to the end lands where it
 * will be once the rows in view are laid out.
 */
type Measure = { columns: number; lineHeight: number } | null;

function measure(body: HTMLElement): Measure {
  const probe = document.createElement('span');
  probe.textContent = '0'.repeat(100);
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
  body.appendChild(probe);
  const charWidth = probe.getBoundingClientRect().width / 100;
  probe.remove();
  const style = getComputedStyle(body);
  const width = body.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const lineHeight = parseFloat(style.lineHeight);
  if (!(charWidth > 0) || !(width > 0) || !(lineHeight > 0)) return null;
  return { columns: Math.max(1, Math.floor(width / charWidth)), lineHeight };
}

/**
 * Brings the body's rows in line with `lines` (both in sequence order): rows of lines that left are removed,
 * rows of new lines get their text and colour once and are put in place; rows that stay are not touched. A
 * frame of a flood costs the rows it adds and removes, and no React work per line; a removed row's element
 * serves a new line in the same frame, so a flood leaves no trail of dead elements behind.
 */
function syncRows(body: HTMLElement, rows: Row[], lines: readonly LogLine[], size: Measure): Row[] {
  const next: Row[] = [];
  const spare: HTMLDivElement[] = [];
  const drop = (row: Row) => {
    row.el.remove();
    spare.push(row.el);
  };
  let i = 0;
  let added: DocumentFragment | null = null;
  const flushAdded = (before: Node | null) => {
    if (added) body.insertBefore(added, before);
    added = null;
  };
  for (const line of lines) {
    while (i < rows.length && rows[i].seq < line.seq) drop(rows[i++]);
    if (i < rows.length && rows[i].seq === line.seq) {
      flushAdded(rows[i].el);
      next.push(rows[i++]);
      continue;
    }
    const el = spare.pop() ?? document.createElement('div');
    const screenLines = size ? Math.ceil(line.text.length / size.columns) : 0;
    const long = size !== null && screenLines > LONG_ROW_LINES;
    el.className = ROW_CLASS + logLineClass(line.text) + (long ? ' console-row-long' : '');
    el.style.containIntrinsicSize = long ? `auto ${screenLines * size.lineHeight}px` : '';
    el.textContent = line.text;
    (added ??= document.createDocumentFragment()).appendChild(el);
    next.push({ seq: line.seq, el });
  }
  flushAdded(i < rows.length ? rows[i].el : null);
  while (i < rows.length) drop(rows[i++]);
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
  const size = useRef<Measure | undefined>(undefined);

  // Painted in software, the dimmed screen beneath would be repainted with every frame of output: where
  // the opaque body covers it, it is left out (style.css).
  useLayoutEffect(() => {
    const body = bodyRef.current;
    // (the host's mark, as common/page reads it)
    if (!body || document.documentElement.dataset.painting !== 'software') return;
    const root = document.documentElement.style;
    const place = () => {
      const r = body.getBoundingClientRect();
      root.setProperty('--console-hole-left', `${r.left}px`);
      root.setProperty('--console-hole-top', `${r.top}px`);
      root.setProperty('--console-hole-right', `${r.right}px`);
      root.setProperty('--console-hole-bottom', `${r.bottom}px`);
    };
    place();
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('resize', place);
      for (const side of ['left', 'top', 'right', 'bottom']) root.removeProperty(`--console-hole-${side}`);
    };
  }, []);

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    if (size.current === undefined && shown.length > 0) size.current = measure(body);
    rows.current = syncRows(body, rows.current, shown, size.current ?? null);
    if (!opened.current) {
      opened.current = true;
      return;
    }
    body.scrollTop = body.scrollHeight;
    // The rows that came into view are laid out in this frame: their true height may move the end a little.
    const settle = requestAnimationFrame(() => (body.scrollTop = body.scrollHeight));
    return () => cancelAnimationFrame(settle);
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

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
const PRINTABLE = /^[\x20-\x7e]*$/;
// Rows laid out beyond the view at the end: one more screen's worth, so a small scroll finds them there.
const KEEP_SCREENS = 2;

/**
 * How many of the first rows a body scrolled to its end can leave out of layout: the leading rows of known
 * height (`exact`) that lie wholly above the last `KEEP_SCREENS` views. Rows of unknown height end the run,
 * so what is left out always has the height it stands in for. The rows kept below are counted at the least
 * height they can have, one line each: counted taller (a wrapped row as a whole view), a few wrapped rows at
 * the end passed for two views, and the view's top showed the empty stand-in of the rows left out.
 */
export function rowsAboveView(exact: readonly boolean[], lineHeight: number, viewHeight: number): number {
  const last = Math.max(0, exact.length - Math.ceil((KEEP_SCREENS * viewHeight) / lineHeight));
  let n = 0;
  while (n < last && exact[n]) n++;
  return n;
}
// Rows of more screen lines than this skip layout while out of view; shorter ones cost less than the skip.
const LONG_ROW_LINES = 3;

/**
 * `exact`: the row is one screen line (printable ASCII shorter than the columns: a scroll bar that came after
 * the columns were counted may take one), so its height is a row's.
 */
type Row = { seq: number; el: HTMLDivElement; exact: boolean };

/**
 * A row off screen is not laid out (content-visibility, style.css): it stands in with the height it will
 * have, counted from its length in the body's monospace columns, so the scroll to the end lands where it
 * will be once the rows in view are laid out.
 */
type Measure = { columns: number; lineHeight: number; rowHeight: number; viewHeight: number } | null;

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
  // A row of one screen line, as laid out (its line box may be rounded from the line height).
  const row = document.createElement('div');
  row.className = ROW_CLASS;
  row.textContent = '0';
  body.appendChild(row);
  const rowHeight = row.getBoundingClientRect().height;
  row.remove();
  if (!(charWidth > 0) || !(width > 0) || !(lineHeight > 0) || !(rowHeight > 0)) return null;
  return { columns: Math.max(1, Math.floor(width / charWidth)), lineHeight, rowHeight, viewHeight: body.clientHeight };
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
    el.hidden = false;
    el.style.marginTop = '';
    el.style.containIntrinsicSize = long ? `auto ${screenLines * size.lineHeight}px` : '';
    el.textContent = line.text;
    (added ??= document.createDocumentFragment()).appendChild(el);
    next.push({
      seq: line.seq,
      el,
      exact: size !== null && line.text.length < size.columns && PRINTABLE.test(line.text),
    });
  }
  flushAdded(i < rows.length ? rows[i].el : null);
  while (i < rows.length) drop(rows[i++]);
  return next;
}

/**
 * Following a flood, only the rows at the end are seen: the ones above the view are left out of layout
 * (hidden), the first row shown standing in for their height with its top margin, so the scroll bar and the
 * end stay where they were. Not while the player selects text in the body: a selection keeps every row it
 * may hold.
 */
function leaveOutAbove(body: HTMLElement, rows: Row[], size: Measure) {
  const selection = document.getSelection();
  const selecting = selection !== null && !selection.isCollapsed && body.contains(selection.anchorNode);
  const n =
    size === null || selecting
      ? 0
      : rowsAboveView(
          rows.map((r) => r.exact),
          size.rowHeight,
          size.viewHeight,
        );
  // Only what changes is written: a frame of long rows, none of them left out, touches no row here.
  rows.forEach((row, i) => {
    const hidden = i < n;
    const margin = i === n && n > 0 && size !== null ? `${n * size.rowHeight}px` : '';
    if (row.el.hidden !== hidden) row.el.hidden = hidden;
    if (row.el.style.marginTop !== margin) row.el.style.marginTop = margin;
  });
}

/** Every row back in layout, where it was: the player scrolls, points, types or selects in the body. */
function bringBackAll(body: HTMLElement, rows: Row[]) {
  if (!rows[0]?.el.hidden) return;
  const top = body.scrollTop;
  for (const row of rows) {
    row.el.hidden = false;
    row.el.style.marginTop = '';
  }
  body.scrollTop = top;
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
  const ownTop = useRef(0);

  // Painted in software, the dimmed screen beneath would be repainted with every frame of output: where
  // the opaque body covers it, it is left out (style.css). The hole is set on the screen's main element
  // alone, in properties its children do not inherit: set on the page's root, it restyled the whole page,
  // and the dialog's focus right after paid for that.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    // (the host's mark, as common/page reads it)
    if (!body || document.documentElement.dataset.painting !== 'software') return;
    const screen = document.querySelector<HTMLElement>('.under-console > main');
    if (!screen) return;
    const root = screen.style;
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
    const back = () => bringBackAll(body, rows.current);
    // A scroll up from where the body put itself is the player's.
    const onScroll = () => {
      if (body.scrollTop < ownTop.current - 1) back();
    };
    const events = ['pointerdown', 'wheel', 'keydown', 'selectstart'] as const;
    for (const e of events) body.addEventListener(e, back, { passive: true });
    body.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      for (const e of events) body.removeEventListener(e, back);
      body.removeEventListener('scroll', onScroll);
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
    leaveOutAbove(body, rows.current, size.current ?? null);
    const toEnd = () => {
      body.scrollTop = body.scrollHeight;
      ownTop.current = body.scrollTop;
    };
    toEnd();
    // The rows that came into view are laid out in this frame: their true height may move the end a little.
    const settle = requestAnimationFrame(toEnd);
    return () => cancelAnimationFrame(settle);
  }, [shown]);

  return (
    <div
      ref={bodyRef}
      data-testid="console-body"
      role="region"
      aria-label="Вывод игры"
      tabIndex={0}
      className="selectable min-h-0 flex-1 overflow-y-auto bg-[#050608] p-4 console-text font-mono text-[12px] leading-relaxed [contain:strict]"
    >
      {!hasLines ? (
        <p className="italic text-stone-400">Логи пусты. Запустите игру для просмотра вывода процесса.</p>
      ) : shown.length === 0 ? (
        <p className="italic text-stone-500">Нет строк с этим текстом.</p>
      ) : null}
    </div>
  );
}

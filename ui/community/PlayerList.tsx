import {
  Fragment,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from 'react';

/** A row's box (62 px) and the gap under it: every row has this height, so positions are arithmetic. */
export const ROW_SLOT = 68;
const ROW_BOX = 62;
/** Rows laid out beyond each edge of the view, so that Tab and a fast wheel find the next one present. */
const OVERSCAN = 3;

/** The first and past-the-last index of the rows a view of `height` px scrolled to `top` needs. */
export function rowWindow(count: number, top: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(top / ROW_SLOT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / ROW_SLOT) + OVERSCAN);
  return [Math.min(first, last), last];
}

function viewHeight(el: HTMLElement | null): number {
  // Before layout (and where nothing is laid out) the window's height stands for the view.
  return el && el.clientHeight > 0 ? el.clientHeight : window.innerHeight;
}

const NAV_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp']);

/**
 * A list of many rows of one height where only the rows in view (and the focused one) exist. Each row tells its
 * position and the list's length; the arrow keys, Home, End and the page keys move the focus between rows, so
 * the keyboard reaches rows never laid out yet.
 */
export function PlayerList<T>({
  items,
  label,
  keyOf,
  renderRow,
  resetKey,
}: {
  items: T[];
  label: string;
  keyOf: (item: T, index: number) => string | number;
  renderRow: (item: T, index: number, rowProps: RowProps) => ReactNode;
  /** A change scrolls back to the top (a new search or filter). */
  resetKey: string;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(() => window.innerHeight);
  const [focused, setFocused] = useState<number | null>(null);
  const [active, setActive] = useState(0);
  const pendingFocus = useRef<number | null>(null);
  const count = items.length;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setHeight(viewHeight(el));
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setHeight(viewHeight(el)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setTop(0);
    setActive(0);
    setFocused(null);
  }, [resetKey]);

  // A list that shrank (a deletion) keeps its marks inside it.
  const activeRow = Math.min(active, Math.max(0, count - 1));
  const focusedRow = focused !== null && focused < count ? focused : null;

  useLayoutEffect(() => {
    const i = pendingFocus.current;
    if (i === null) return;
    pendingFocus.current = null;
    scroller.current?.querySelector<HTMLElement>(`[data-index="${i}"]`)?.focus();
  });

  const moveTo = (i: number) => {
    const el = scroller.current;
    const to = Math.max(0, Math.min(count - 1, i));
    if (el) {
      const h = viewHeight(el);
      if (to * ROW_SLOT < el.scrollTop) el.scrollTop = to * ROW_SLOT;
      else if (to * ROW_SLOT + ROW_BOX > el.scrollTop + h) el.scrollTop = to * ROW_SLOT + ROW_BOX - h;
      setTop(el.scrollTop);
    }
    setActive(to);
    pendingFocus.current = to;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    // Only on a row itself: in a row's buttons the keys keep their own meaning.
    const row = (e.target as HTMLElement).dataset?.index;
    if (row === undefined || !NAV_KEYS.has(e.key) || count === 0) return;
    e.preventDefault();
    const i = Number(row);
    const page = Math.max(1, Math.floor(viewHeight(scroller.current) / ROW_SLOT) - 1);
    const next = { ArrowDown: i + 1, ArrowUp: i - 1, Home: 0, End: count - 1, PageDown: i + page, PageUp: i - page };
    moveTo(next[e.key as keyof typeof next]);
  };

  const [first, last] = rowWindow(count, top, height);
  const shown: number[] = [];
  if (focusedRow !== null && focusedRow < first) shown.push(focusedRow);
  for (let i = first; i < last; i++) shown.push(i);
  if (focusedRow !== null && focusedRow >= last) shown.push(focusedRow);

  return (
    <div
      ref={scroller}
      data-testid="player-list"
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      className="min-h-0 flex-1 overflow-y-auto px-5 pb-5"
    >
      <ul
        aria-label={label}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          const at = (e.target as HTMLElement).closest<HTMLElement>('[data-index]')?.dataset.index;
          if (at !== undefined) {
            setFocused(Number(at));
            setActive(Number(at));
          }
        }}
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
        }}
        className="relative"
        style={{ height: count * ROW_SLOT - (count > 0 ? ROW_SLOT - ROW_BOX : 0) }}
      >
        {shown.map((i) => (
          <Fragment key={keyOf(items[i]!, i)}>
            {renderRow(items[i]!, i, {
              'data-index': i,
              'aria-posinset': i + 1,
              'aria-setsize': count,
              tabIndex: i === activeRow ? 0 : -1,
              style: { position: 'absolute', top: i * ROW_SLOT, left: 0, right: 0, height: ROW_BOX },
            })}
          </Fragment>
        ))}
      </ul>
    </div>
  );
}

export interface RowProps {
  'data-index': number;
  'aria-posinset': number;
  'aria-setsize': number;
  tabIndex: number;
  style: CSSProperties;
}

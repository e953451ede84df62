import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';
import type { Bridge } from '../../common/bridge';
import type { GameStatus, LogLine, ProgressPayload } from '../../common/types';
import { isResting, subscribeWake } from '../../common/wake';

/** Lines kept before a new one is appended: the list holds at most this plus one. */
const LOG_KEEP = 100;
const LOG_MAX = LOG_KEEP + 1;

function release(handle: unknown): void {
  if (typeof handle !== 'function') return;
  try {
    handle();
  } catch {
    // a host that cannot remove its listener leaves it inert (see below)
  }
}

/** Appends `added` to `prev` and keeps the newest LOG_MAX lines, in order. */
export function appendLogLines(prev: readonly LogLine[], added: readonly LogLine[]): readonly LogLine[] {
  if (added.length >= LOG_MAX) return added.slice(added.length - LOG_MAX);
  const keep = Math.max(0, LOG_MAX - added.length);
  return [...prev.slice(Math.max(0, prev.length - keep)), ...added];
}

/**
 * The log lines, kept outside React state: a frame of a flood renders only what shows the lines (the
 * console), not the whole screen around it.
 */
export interface LogStore {
  get(): readonly LogLine[];
  subscribe(listener: () => void): () => void;
}

function createLogStore() {
  let lines: readonly LogLine[] = [];
  const listeners = new Set<() => void>();
  return {
    get: () => lines,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(change: (prev: readonly LogLine[]) => readonly LogLine[]) {
      const next = change(lines);
      if (next === lines) return;
      lines = next;
      listeners.forEach((fn) => fn());
    },
  };
}

/** The lines as component state. */
export function useLogLines(store: LogStore): readonly LogLine[] {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

/** Whether there is any line: a component that shows only this renders when it flips, not with each batch. */
export function useHasLogLines(store: LogStore): boolean {
  const has = () => store.get().length > 0;
  return useSyncExternalStore(store.subscribe, has, has);
}

/**
 * Lines that came since the last frame. Only the newest LOG_MAX can be shown, so only they are kept, in a ring:
 * a flood costs no object and no array work per line, only the count.
 */
class LineRing {
  private texts: string[] = [];
  private head = 0;
  count = 0;
  push(text: string) {
    this.texts[this.head] = text;
    this.head = (this.head + 1) % LOG_MAX;
    this.count++;
  }
  /** The kept lines in order, numbered on from `seq` (the dropped ones count too); empties the ring. */
  take(seq: { current: number }): LogLine[] {
    const n = Math.min(this.count, LOG_MAX);
    const first = seq.current + this.count - n;
    const start = (this.head - n + LOG_MAX) % LOG_MAX;
    const lines = Array.from({ length: n }, (_, i) => ({ seq: first + i, text: this.texts[(start + i) % LOG_MAX] }));
    seq.current += this.count;
    this.clear();
    return lines;
  }
  clear() {
    this.texts = [];
    this.head = 0;
    this.count = 0;
  }
}

interface Pending {
  status?: GameStatus;
  progress?: ProgressPayload;
  lines: LineRing;
}

type FrameRequest = (callback: () => void) => unknown;

function frameScheduler(): FrameRequest {
  if (typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function') {
    return (cb) => window.requestAnimationFrame(cb);
  }
  return (cb) => setTimeout(cb, 16);
}

/**
 * The host's three event streams: game status, progress and log lines. Subscribes once `enabled`
 * (after the stored settings are read) and unsubscribes on unmount. A host whose subscription hands back
 * no remover keeps its listener; the listener then no longer reaches this component.
 *
 * A flood of events must not cost one render each: a batch from the host arrives within one task and
 * is applied as one update; log lines are gathered over batches and applied at most once per animation
 * frame. Only the newest lines can be shown, so no more than that are held while waiting for the frame.
 */
export function useHostEvents(bridge: Bridge, enabled: boolean) {
  const [gameStatus, setStatusState] = useState<GameStatus>('IDLE');
  const [progress, setProgressState] = useState<ProgressPayload>({ step: '', progress: 0 });
  const [store] = useState(createLogStore);
  const setLogs = store.set;
  const pending = useRef<Pending>({ lines: new LineRing() });
  const nextSeq = useRef(1);

  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    let frameScheduled = false;
    let batchEndScheduled = false;
    const requestFrame = frameScheduler();

    const flush = () => {
      if (!alive) return;
      // While the window rests the lines wait (only the newest are kept) and go in with the first frame back.
      const holdLines = isResting();
      const { status, progress: next, lines: ring } = pending.current;
      if (status === undefined && next === undefined && (holdLines || ring.count === 0)) return;
      pending.current = { lines: ring };
      const lines = holdLines ? [] : ring.take(nextSeq);
      // Drawn in this frame, not in a later task: the console keeps up with the flood it shows.
      flushSync(() => {
        if (next !== undefined) setProgressState(next);
        if (lines.length > 0) setLogs((prev) => appendLogLines(prev, lines));
        if (status !== undefined) setStatusState(status);
      });
    };
    // Lines wait for the next frame. A status or progress change goes at the end of its batch (every step
    // of a launch shows), taking the lines gathered so far with it.
    const atFrame = () => {
      if (frameScheduled || isResting()) return;
      frameScheduled = true;
      requestFrame(() => {
        frameScheduled = false;
        flush();
      });
    };
    const atBatchEnd = () => {
      if (batchEndScheduled) return;
      batchEndScheduled = true;
      queueMicrotask(() => {
        batchEndScheduled = false;
        flush();
      });
    };
    const whileMounted =
      <T>(fn: (value: T) => void, schedule: () => void) =>
      (value: T) => {
        if (!alive) return;
        fn(value);
        schedule();
      };

    const subscriptions = [
      bridge.onProgress(whileMounted((payload: ProgressPayload) => (pending.current.progress = payload), atBatchEnd)),
      bridge.onLog(whileMounted((line: string) => pending.current.lines.push(line), atFrame)),
      bridge.onGameStatus(whileMounted((status: string) => (pending.current.status = status), atBatchEnd)),
    ].map((p) => p.catch(() => undefined));
    const stopWake = subscribeWake(() => {
      if (!isResting() && pending.current.lines.count > 0) atFrame();
    });
    return () => {
      alive = false;
      stopWake();
      pending.current = { lines: new LineRing() };
      for (const s of subscriptions) void s.then(release);
    };
  }, [bridge, enabled, setLogs]);

  // A local change is newer than any host value still waiting for its frame.
  const setGameStatus = useCallback((status: GameStatus) => {
    pending.current.status = undefined;
    setStatusState(status);
  }, []);
  const setProgress = useCallback((payload: ProgressPayload) => {
    pending.current.progress = undefined;
    setProgressState(payload);
  }, []);
  const clearLogs = useCallback(() => {
    pending.current.lines.clear();
    setLogs(() => []);
    bridge.linesCleared().catch(() => undefined);
  }, [bridge, setLogs]);
  // A line of the front end's own (a summary of work the host did without log events).
  const addLine = useCallback(
    (text: string) => {
      setLogs((prev) => appendLogLines(prev, [{ seq: nextSeq.current++, text }]));
    },
    [setLogs],
  );

  return { gameStatus, setGameStatus, progress, setProgress, logs: store as LogStore, clearLogs, addLine };
}

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Bridge } from '../../common/bridge';
import { errorText } from '../../common/errors';
import type { PrepareEvent } from '../../common/types';

/** The first preparation waits until the window has been open this long (the start-up has its own work). */
export const PREPARE_FIRST_MS = 20_000;
/** Then again this often while the window stays open. */
export const PREPARE_EVERY_MS = 30 * 60_000;
/** A changed profile or backend address (or a player who just became able to play) waits this long. */
export const PREPARE_SETTLE_MS = 2_000;

export const PREPARE_READY = 'Игра готова к запуску';
export const PREPARE_FAILED = 'Подготовка не удалась — всё скачается при запуске';

/** The quiet line under the Play button; `reason` becomes its tooltip. */
export interface PrepareLine {
  text: string;
  reason?: string;
}

/** "из 1 файла", "из 21 файла", otherwise "из N файлов". */
function ofFiles(total: number): string {
  return total % 10 === 1 && total % 100 !== 11 ? 'файла' : 'файлов';
}

/** A progress event as the line shows it: files while the mod sync counts them, a plain line for the rest. */
export function prepareProgressLine(done: number, total: number): PrepareLine {
  if (total <= 1) return { text: 'Подготовка обновления…' };
  return { text: `Подготовка обновления: ${Math.min(done, total)} из ${total} ${ofFiles(total)}` };
}

export interface PrepareInputs {
  /** Desktop host, switch on, stored settings read, a signed-in player whose whitelist status is active. */
  allowed: boolean;
  /** The stored settings have been read: from then on a changed profile or address counts as a change. */
  loaded: boolean;
  /** No launch prepares, no game runs, no file check runs. */
  idle: boolean;
  profile: string;
  backendUrl: string;
  javaPath: string;
}

/**
 * Asks the host to bring the chosen profile's installation up to date while the player only looks at the
 * screen: 20 s after the window opened, shortly after the profile or the backend address changed, and every
 * 30 minutes. A trigger that comes while the window is hidden is made up for once when it is shown again.
 * Answers the line to show under the Play button, or null.
 */
export function usePrepareGame(bridge: Bridge, inputs: PrepareInputs): PrepareLine | null {
  const [line, setLine] = useState<PrepareLine | null>(null);
  const latest = useRef(inputs);
  // Only the preparation this page started, and only until a launch took over, may change the line.
  const running = useRef(false);
  const generation = useRef(0);
  const again = useRef(false);
  const missed = useRef(false);
  const firstDone = useRef(false);
  const soon = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listening = useRef<Promise<unknown> | null>(null);
  const onEvent = useRef<(e: PrepareEvent) => void>(() => {});

  // Before any timer can run after this render: a Play just pressed already counts.
  useLayoutEffect(() => {
    latest.current = inputs;
  });

  const attempt = useCallback(() => {
    if (document.hidden) {
      missed.current = true;
      return;
    }
    const now = latest.current;
    if (!now.allowed || !now.idle) return;
    if (running.current) {
      // The profile may have changed meanwhile: once this one ends, prepare what is chosen now.
      again.current = true;
      return;
    }
    running.current = true;
    again.current = false;
    const mine = ++generation.current;
    void (async () => {
      try {
        listening.current ??= bridge.onPrepare((e) => onEvent.current(e)).catch(() => undefined);
        await listening.current;
        const reply = await bridge.prepareGame(now.profile, now.backendUrl, now.javaPath);
        if (mine !== generation.current || reply.started) return;
        // Metered, busy or a game running: nothing to show, the next trigger tries again.
        running.current = false;
        setLine(null);
      } catch (e) {
        if (mine !== generation.current) return;
        running.current = false;
        setLine({ text: PREPARE_FAILED, reason: errorText(e) });
      }
    })();
  }, [bridge]);

  const attemptSoon = useCallback(() => {
    if (soon.current !== null) clearTimeout(soon.current);
    soon.current = setTimeout(() => {
      soon.current = null;
      attempt();
    }, PREPARE_SETTLE_MS);
  }, [attempt]);

  useEffect(() => {
    onEvent.current = (e) => {
      if (!running.current) return;
      if (e.kind === 'progress') {
        setLine(prepareProgressLine(e.done, e.total));
        return;
      }
      running.current = false;
      if (e.kind === 'done') setLine({ text: PREPARE_READY });
      else if (e.kind === 'failed') setLine({ text: PREPARE_FAILED, reason: e.reason });
      else setLine(null);
      if (again.current && e.kind !== 'stopped') attemptSoon();
    };
  }, [attemptSoon]);

  // The window's own schedule, and the make-up run after it was hidden.
  useEffect(() => {
    const first = setTimeout(() => {
      firstDone.current = true;
      attempt();
    }, PREPARE_FIRST_MS);
    const every = setInterval(attempt, PREPARE_EVERY_MS);
    const shown = () => {
      if (document.hidden || !missed.current) return;
      missed.current = false;
      attempt();
    };
    document.addEventListener('visibilitychange', shown);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      if (soon.current !== null) clearTimeout(soon.current);
      document.removeEventListener('visibilitychange', shown);
    };
  }, [attempt]);

  // A changed profile or backend address; the stored settings replacing the built-in ones is no change.
  const { loaded, profile, backendUrl, allowed, idle } = inputs;
  const seenTarget = useRef<string | null>(null);
  useEffect(() => {
    if (!loaded) return;
    const target = `${profile}\n${backendUrl}`;
    if (seenTarget.current !== null && seenTarget.current !== target) attemptSoon();
    seenTarget.current = target;
  }, [loaded, profile, backendUrl, attemptSoon]);

  // A player who becomes able to play (signs in, is approved, switches it on) after the first run was due.
  const wasAllowed = useRef(allowed);
  useEffect(() => {
    if (allowed && !wasAllowed.current && firstDone.current) attemptSoon();
    wasAllowed.current = allowed;
  }, [allowed, attemptSoon]);

  // A launch (or the file check) takes over: the launch's own progress replaces the line (in the same
  // render, so a launch's first frame costs nothing more), and whatever the preparation still reports no
  // longer counts.
  const [wasIdle, setWasIdle] = useState(idle);
  if (idle !== wasIdle) {
    setWasIdle(idle);
    if (!idle) setLine(null);
  }
  useEffect(() => {
    if (idle) return;
    generation.current++;
    running.current = false;
    again.current = false;
  }, [idle]);

  return allowed && idle ? line : null;
}

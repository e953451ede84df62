import { useCallback, useState } from 'react';

/** The player's choice "Готовить игру заранее": the page's own, never part of the host's settings file. */
export const PREPARE_AHEAD_KEY = 'tarnhold.prepareAhead';

/** On unless the player switched it off; storage that cannot be read counts as never touched. */
export function readPrepareAhead(): boolean {
  try {
    return localStorage.getItem(PREPARE_AHEAD_KEY) !== 'off';
  } catch {
    return true;
  }
}

export function usePrepareAhead(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(readPrepareAhead);
  const change = useCallback((next: boolean) => {
    setOn(next);
    try {
      localStorage.setItem(PREPARE_AHEAD_KEY, next ? 'on' : 'off');
    } catch {
      // kept for this window only
    }
  }, []);
  return [on, change];
}

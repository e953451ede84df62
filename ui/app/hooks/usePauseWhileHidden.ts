import { useEffect } from 'react';
import type { Bridge } from '../../common/bridge';
import { pageAsleep, setResting, subscribeWake } from '../../common/wake';
import { realignPulses } from '../pulsePhase';

/** Marks the page while the window is minimised, hidden or resting; the style sheet then holds every animation. */
export const HIDDEN_CLASS = 'page-hidden';

export function usePauseWhileHidden(bridge?: Bridge, listen = true) {
  useEffect(() => {
    const root = document.documentElement;
    const apply = () => {
      const asleep = pageAsleep();
      root.classList.toggle(HIDDEN_CLASS, asleep);
      if (!asleep) realignPulses();
    };
    apply();
    const stop = subscribeWake(apply);
    return () => {
      stop();
      root.classList.remove(HIDDEN_CLASS);
    };
  }, []);

  // The host tells when the window rests (a game runs and the window is minimised or left alone). Heard
  // once the host's three event streams are (`listen`), after them.
  useEffect(() => {
    if (!bridge || !listen) return;
    let alive = true;
    void bridge
      .onWindowRest((resting) => {
        if (alive) setResting(resting);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      setResting(false);
    };
  }, [bridge, listen]);
}

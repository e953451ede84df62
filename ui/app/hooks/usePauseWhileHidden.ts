import { useEffect } from 'react';
import { realignPulses } from '../pulsePhase';

/** Marks the page while the window is minimised or hidden; the style sheet then holds every animation. */
export const HIDDEN_CLASS = 'page-hidden';

export function usePauseWhileHidden() {
  useEffect(() => {
    const root = document.documentElement;
    const apply = () => {
      root.classList.toggle(HIDDEN_CLASS, document.hidden);
      if (!document.hidden) realignPulses();
    };
    apply();
    document.addEventListener('visibilitychange', apply);
    return () => {
      document.removeEventListener('visibilitychange', apply);
      root.classList.remove(HIDDEN_CLASS);
    };
  }, []);
}

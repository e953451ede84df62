import { useSyncExternalStore } from 'react';

// The one switch for less motion. The page shows its still look while <html data-motion="reduce"> is set:
// the style sheet stops the pulses, spinners and transitions under it, and the wardrobe's model stands
// still. It follows the system's "reduce motion" wish (on GNOME, animations off), and the host can force it
// by setting data-motion="reduce" on the document element before the app's module runs (for instance where
// every frame is painted in software); a forced switch stays on.

export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

const listeners = new Set<() => void>();

/** Whether the page shows its still look now. */
export function reducedMotion(doc: Document = document): boolean {
  return doc.documentElement.dataset.motion === 'reduce';
}

/** Keeps data-motion in line with the system's wish (unless the host forced it); returns the undo. */
export function followReducedMotion(doc: Document = document): () => void {
  const root = doc.documentElement;
  const forced = root.dataset.motion === 'reduce';
  const view = doc.defaultView;
  if (forced || !view || typeof view.matchMedia !== 'function') return () => {};
  const query = view.matchMedia(REDUCED_MOTION_QUERY);
  const apply = () => {
    if (query.matches) root.dataset.motion = 'reduce';
    else delete root.dataset.motion;
    listeners.forEach((notify) => notify());
  };
  apply();
  query.addEventListener('change', apply);
  return () => query.removeEventListener('change', apply);
}

function subscribe(notify: () => void) {
  listeners.add(notify);
  return () => listeners.delete(notify);
}

/** `reducedMotion()` as component state: true while the page shows its still look. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => reducedMotion(),
    () => false,
  );
}

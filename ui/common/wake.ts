import { useSyncExternalStore } from 'react';

// The page sleeps while no one can see it: the window minimised or hidden, or resting (the host's word for
// a window left alone while a game runs). Asleep, no timer, poll or animation runs; resting, the page also
// lets go of what it can build again (decoded photos, the 3D model's renderer) and holds console lines back.

let resting = false;
const listeners = new Set<() => void>();

const notify = () => listeners.forEach((fn) => fn());

/** The host's rest signal. */
export function setResting(next: boolean): void {
  if (resting === next) return;
  resting = next;
  notify();
}

export function isResting(): boolean {
  return resting;
}

/** Whether the page should do no work it would only show. */
export function pageAsleep(doc: Document = document): boolean {
  return doc.hidden || resting;
}

/** Calls `fn` whenever the page falls asleep or wakes; returns the undo. */
export function subscribeWake(fn: () => void): () => void {
  listeners.add(fn);
  document.addEventListener('visibilitychange', fn);
  return () => {
    listeners.delete(fn);
    document.removeEventListener('visibilitychange', fn);
  };
}

/** Component state: true while the page is seen and not resting. */
export function useAwake(): boolean {
  return useSyncExternalStore(
    subscribeWake,
    () => !pageAsleep(),
    () => true,
  );
}

/** Component state: true while the host says the window rests. */
export function useResting(): boolean {
  return useSyncExternalStore(subscribeWake, isResting, () => false);
}

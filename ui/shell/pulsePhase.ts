// Live dots appear at different moments; left alone each would pulse in its own phase, and under software
// painting every dot's change of opacity is a frame of its own. Started on one clock, all of them change
// in the same frames.

function isPulse(a: Animation): boolean {
  const name = (a as CSSAnimation).animationName;
  return typeof name === 'string' && name.startsWith('pulse');
}

/**
 * Puts every running pulse on the document timeline's origin. Held pulses keep their place: a dot born
 * while the screen was held is set right when the screen runs again (called then).
 */
export function realignPulses(doc: Document = document): void {
  if (typeof doc.getAnimations !== 'function') return;
  for (const a of doc.getAnimations()) if (isPulse(a) && a.playState === 'running') a.startTime = 0;
}

/** Aligns each pulse as it starts; returns the undo. */
export function alignPulses(doc: Document = document): () => void {
  const onStart = (e: Event) => {
    if ((e as AnimationEvent).animationName?.startsWith('pulse')) realignPulses(doc);
  };
  doc.addEventListener('animationstart', onStart, true);
  return () => doc.removeEventListener('animationstart', onStart, true);
}

import { reducedMotion } from '../common/motion';
import { paintedInSoftware } from '../common/page';
import { pageAsleep } from '../common/wake';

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

/**
 * Under software painting each pulse sample is a frame the machine pays for, and a CSS animation keeps the
 * engine ticking every display frame even between samples. There the dots are driven from one timer instead:
 * the "pulse" curve (cubic-bezier(0.4, 0, 0.6, 1), 1 → 0.5 → 1 over 2 s) sampled eight times a second, every
 * dot in the same phase. Held dots (beneath a dialog, or the window hidden) keep their value.
 */
export const PULSE_SAMPLES = [
  1, 0.983, 0.932, 0.851, 0.75, 0.649, 0.568, 0.517, 0.5, 0.517, 0.568, 0.649, 0.75, 0.851, 0.932, 0.983,
] as const;
export const PULSE_SAMPLE_MS = 2000 / PULSE_SAMPLES.length;

// A change of opacity gives the dot a layer of its own, and software painting pays about three times as much
// for that frame as for the same dot repainted with a translucent fill. A plain dot (a fill and nothing in
// it) looks the same either way, so it takes the sample as its fill's alpha; anything else keeps opacity.
// Each dot's colour is read again when its class list (and so maybe its colour) changes.
type Dot = { className: string; rgba: [number, number, number, number] | null; shown?: string };
const dots = new WeakMap<HTMLElement, Dot>();
const RGB = /^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\s*\)$/;

function read(dot: HTMLElement): Dot {
  const known = dots.get(dot);
  if (known && known.className === dot.className) return known;
  dot.style.backgroundColor = '';
  dot.style.opacity = '';
  const m = dot.childElementCount === 0 ? RGB.exec(getComputedStyle(dot).backgroundColor) : null;
  const alpha = m ? (m[4] === undefined ? 1 : Number(m[4])) : 0;
  const fresh: Dot = {
    className: dot.className,
    rgba: m && alpha > 0 ? [Number(m[1]), Number(m[2]), Number(m[3]), alpha] : null,
  };
  dots.set(dot, fresh);
  return fresh;
}

function show(dot: HTMLElement, sample: number): void {
  const state = read(dot);
  const { rgba } = state;
  const value = rgba ? `rgba(${rgba[0]}, ${rgba[1]}, ${rgba[2]}, ${+(rgba[3] * sample).toFixed(3)})` : String(sample);
  if (state.shown === value) return;
  state.shown = value;
  if (rgba) dot.style.backgroundColor = value;
  else dot.style.opacity = value;
}

/** Starts the timer where the page is painted in software; returns the stop. */
export function startPulseClock(doc: Document = document, now: () => number = () => performance.now()): () => void {
  if (!paintedInSoftware(doc)) return () => {};
  const tick = () => {
    if (pageAsleep(doc)) return;
    // With less motion asked for, the dots stand at full strength.
    const still = reducedMotion(doc);
    const sample = still ? 1 : PULSE_SAMPLES[Math.floor(now() / PULSE_SAMPLE_MS) % PULSE_SAMPLES.length];
    // Standing still, held dots stand at full strength too: the timer may not come back for them.
    for (const dot of doc.querySelectorAll<HTMLElement>('.animate-pulse'))
      if (still || dot.closest('.animations-held') === null) show(dot, sample);
  };
  // With less motion the dots stand at full strength: one tick sets them, and the timer sleeps until the
  // switch changes.
  let timer: number | undefined;
  const follow = () => {
    tick();
    if (reducedMotion(doc)) {
      window.clearInterval(timer);
      timer = undefined;
    } else if (timer === undefined) timer = window.setInterval(tick, PULSE_SAMPLE_MS);
  };
  follow();
  const watch = new MutationObserver(follow);
  watch.observe(doc.documentElement, { attributes: true, attributeFilter: ['data-motion'] });
  return () => {
    watch.disconnect();
    window.clearInterval(timer);
  };
}

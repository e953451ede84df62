import { useEffect, useRef } from 'react';

// Screen-reader announcements: two live regions outside the app's root, unseen (one polite for progress and
// state, one assertive for refusals). A region must be in the page before its text changes to be read out,
// so each is made on first use and filled only on later changes.

export type Politeness = 'polite' | 'assertive';

const UNSEEN =
  'position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);white-space:nowrap;border:0';

function region(kind: Politeness, doc: Document = document): HTMLElement {
  const id = `announce-${kind}`;
  const known = doc.getElementById(id);
  if (known) return known;
  const el = doc.createElement('div');
  el.id = id;
  el.setAttribute('role', kind === 'assertive' ? 'alert' : 'status');
  el.setAttribute('aria-live', kind);
  el.setAttribute('aria-atomic', 'true');
  el.setAttribute('style', UNSEEN);
  doc.body.append(el);
  return el;
}

/** Reads `text` out through the region of `kind` (the same text twice is read twice). */
export function announce(text: string, kind: Politeness = 'polite'): void {
  const el = region(kind);
  if (el.textContent === text) el.textContent = '';
  el.textContent = text;
}

/** Reads `text` out whenever it changes after the first render (not at mount). */
export function useAnnouncement(text: string, kind: Politeness = 'polite'): void {
  const last = useRef<string | null>(null);
  useEffect(() => {
    if (last.current === null) region(kind);
    else if (last.current !== text) announce(text, kind);
    last.current = text;
  }, [text, kind]);
}

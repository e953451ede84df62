import { useEffect, type RefObject } from 'react';

// Keyboard focus inside dialogs: an open dialog takes the focus, Tab and Shift+Tab stay inside it, and the
// control that opened it gets the focus back when it closes. Dialogs can stack (a confirmation over an
// editor over the players panel); only the topmost one holds the focus.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const FIELD = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled])';

const open: HTMLElement[] = [];

// Whether the last thing the player did was a key press rather than a pointer press. Opened by the mouse, a
// dialog takes the focus on its card, so nothing in it shows the look of a focused field; opened from the
// keyboard, its first field gets it, ready to type.
let byKeyboard = false;
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', () => (byKeyboard = true), true);
  document.addEventListener('pointerdown', () => (byKeyboard = false), true);
  document.addEventListener('mousedown', () => (byKeyboard = false), true);
}

/** The controls Tab reaches inside `card`, in order; hidden ones are left out (without layout, as in jsdom, all count). */
export function focusablesIn(card: HTMLElement): HTMLElement[] {
  const all = [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[hidden]'));
  if (all.every((el) => el.getClientRects().length === 0)) return all;
  return all.filter((el) => el.getClientRects().length > 0);
}

function top(): HTMLElement | undefined {
  return open[open.length - 1];
}

function onKey(e: KeyboardEvent) {
  const card = top();
  if (e.key !== 'Tab' || !card) return;
  const items = focusablesIn(card);
  if (items.length === 0) {
    e.preventDefault();
    card.focus();
    return;
  }
  const at = items.indexOf(document.activeElement as HTMLElement);
  const inside = card.contains(document.activeElement);
  if (e.shiftKey && (at === 0 || !inside || (at === -1 && document.activeElement === card))) {
    e.preventDefault();
    items[items.length - 1].focus();
  } else if (!e.shiftKey && (at === items.length - 1 || !inside)) {
    e.preventDefault();
    items[0].focus();
  }
}

// Focus that lands outside the top dialog (a script, a click on the backdrop's page beneath) goes back in.
function onFocusIn(e: FocusEvent) {
  const card = top();
  const target = e.target as Node | null;
  if (!card || !target || card.contains(target)) return;
  card.focus();
}

function install() {
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('focusin', onFocusIn, true);
}

function uninstall() {
  document.removeEventListener('keydown', onKey, true);
  document.removeEventListener('focusin', onFocusIn, true);
}

/**
 * Holds the keyboard focus in the dialog card `ref` while it is mounted (`active`). The card needs
 * `tabIndex={-1}` so that it can hold the focus itself.
 */
export function useDialogFocus(ref: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    const card = ref.current;
    if (!active || !card) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (open.length === 0) install();
    open.push(card);
    const items = byKeyboard ? focusablesIn(card) : [];
    const field = items.find((el) => el.matches(FIELD)) ?? items[0];
    (field ?? card).focus();
    return () => {
      const i = open.indexOf(card);
      if (i >= 0) open.splice(i, 1);
      if (open.length === 0) uninstall();
      // Back to the opener, unless it went away with the dialog (then to the dialog beneath, if any).
      if (opener && opener.isConnected && opener !== document.body) opener.focus();
      else top()?.focus();
    };
  }, [ref, active]);
}

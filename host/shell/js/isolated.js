// Bridge world: the only place that sees the native message handler. Injected into the app's own top
// frame only; relays the page's requests and the host's events as JSON text.
(() => {
  'use strict';
  const REQUEST = 'tarnhold-bridge-request';
  const REPLY = 'tarnhold-bridge-reply';
  const EVENTS = 'tarnhold-bridge-events';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnhold;
  if (!handler) return;

  const reply = (id, text) =>
    document.dispatchEvent(new CustomEvent(REPLY, { detail: '{"id":' + id + ',"reply":' + text + '}' }));

  document.addEventListener(REQUEST, (ev) => {
    const detail = ev.detail;
    if (typeof detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(detail).id;
    } catch {
      return;
    }
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(detail).then(
      (text) => reply(id, typeof text === 'string' ? text : JSON.stringify({ ok: false, error: 'bad host reply' })),
      (e) => reply(id, JSON.stringify({ ok: false, error: String((e && e.message) || e) })),
    );
  });

  // Called by the host with a batch of events as one JSON text.
  globalThis.__tarnholdDeliver = (text) => {
    document.dispatchEvent(new CustomEvent(EVENTS, { detail: text }));
  };
})();

// Page world: the objects the front end uses. Talks to the isolated bridge world only through DOM
// events carrying JSON text, so nothing in the page can reach the native handler directly.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TARNHOLD_INTERNALS__')) return;

  const REQUEST = 'tarnhold-bridge-request';
  const REPLY = 'tarnhold-bridge-reply';
  const EVENTS = 'tarnhold-bridge-events';
  const doc = document;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function send(kind, name, args) {
    return new Promise((resolve, reject) => {
      let detail;
      const id = nextId++;
      try {
        detail = stringify({ id, kind, name: String(name), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent(REQUEST, { detail }));
    });
  }

  doc.addEventListener(REPLY, (ev) => {
    if (typeof ev.detail !== 'string') return;
    let msg;
    try {
      msg = parse(ev.detail);
    } catch {
      return;
    }
    const waiter = pending.get(msg.id);
    if (!waiter || !msg.reply) return;
    pending.delete(msg.id);
    if (msg.reply.ok) waiter.resolve(msg.reply.value === undefined ? null : msg.reply.value);
    else waiter.reject(typeof msg.reply.error === 'string' ? msg.reply.error : String(msg.reply.error));
  });

  doc.addEventListener(EVENTS, (ev) => {
    if (typeof ev.detail !== 'string') return;
    let batch;
    try {
      batch = parse(ev.detail);
    } catch {
      return;
    }
    for (const [name, payload] of batch) {
      const list = listeners.get(name);
      if (!list) continue;
      for (const callback of list.slice()) {
        try {
          callback(payload);
        } catch (e) {
          // One failing listener must not cost the others their events.
          setTimeout(() => {
            throw e;
          });
        }
      }
    }
  });

  const win = (name, args) => () => send('window', name, args);
  const internals = Object.freeze({
    invoke: (command, args) => send('invoke', command, args),
    listen(event, callback) {
      if (typeof callback !== 'function') throw new TypeError('listen: callback must be a function');
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(callback);
    },
    // What the page tells the host about itself: it has subscribed to the host's events (a page made again
    // is then handed what the old one showed), or its console lines were cleared.
    page: Object.freeze({
      listening: () => send('page', 'listening'),
      linesCleared: () => send('page', 'linesCleared'),
    }),
    window: Object.freeze({
      minimize: win('minimize'),
      maximize: win('maximize'),
      unmaximize: win('unmaximize'),
      isMaximized: win('isMaximized'),
      close: win('close'),
      startDragging: win('startDragging'),
      setFocus: win('setFocus'),
      setTitle: (title) => send('window', 'setTitle', { title: String(title) }),
      isMinimized: win('isMinimized'),
      isFocused: win('isFocused'),
      isVisible: win('isVisible'),
      isFullscreen: win('isFullscreen'),
      isDecorated: win('isDecorated'),
      isResizable: win('isResizable'),
      innerSize: win('innerSize'),
      outerSize: win('outerSize'),
      outerPosition: win('outerPosition'),
      scaleFactor: win('scaleFactor'),
      title: win('title'),
    }),
  });
  const marker = Object.freeze({ name: 'Tarnhold', version: '@TARNHOLD_VERSION@', label: 'main' });
  // Styles that need a compositor (backdrop filters) have software stand-ins keyed on this.
  const root = document.documentElement;
  if (root) {
    root.dataset.painting = '@TARNHOLD_PAINTING@';
    // Painted in software every moving frame costs a large share of a core: there the page keeps its
    // still look, set before the app's module runs so that it stays on.
    if (root.dataset.painting === 'software') root.dataset.motion = 'reduce';
  }
  Object.defineProperty(window, '__TARNHOLD_INTERNALS__', { value: internals, enumerable: false });
  Object.defineProperty(window, '__TARNHOLD__', { value: marker, enumerable: false });
})();

// Records everything the bridge delivers so the test can inspect it.
const t = window.__TARNHOLD_INTERNALS__;
window.received = { first: [], second: [], combined: [], held: 0 };
t.listen('test:seq', (p) => window.received.first.push(p));
t.listen('test:seq', (p) => window.received.second.push(p));
t.listen('test:seq', (p) => window.received.combined.push(p.tag + ':' + p.n));
t.listen('game:log', (line) => window.received.combined.push(line));
t.listen('test:held', () => {
  window.received.held += 1;
  if (window.autoRelease !== false) t.invoke('release', {});
});
document.getElementById('bar').addEventListener('mousedown', (e) => {
  if (e.button === 0) t.window.startDragging();
});
document.getElementById('status').textContent = 'ready';
window.pageReady = true;
// What a console page shows, in order; said to the host once heard, so that a page made again is handed
// what the old one showed.
window.shown = [];
for (const name of ['game:status', 'game:log', 'window:rest'])
  t.listen(name, (p) => {
    window.shown.push(name === 'window:rest' ? 'rest:' + p.resting : p);
    // A page made again cannot be asked by a test driver: it reports what it shows to the host at the rest's
    // end, or on the line "note".
    if ((name === 'window:rest' && !p.resting) || (name === 'game:log' && p === 'note'))
      t.invoke('note', { shown: window.shown, token: localStorage.getItem('token') });
  });
t.page.listening();

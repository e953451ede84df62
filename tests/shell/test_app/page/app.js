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

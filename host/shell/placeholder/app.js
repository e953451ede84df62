// Host-only builds: a notice page that still exercises the bridge (title bar, settings).
const t = window.__TARNHOLD_INTERNALS__;
if (t) {
  const w = t.window;
  document.getElementById('bar').addEventListener('mousedown', (e) => {
    if (e.button === 0 && !e.target.closest('button')) w.startDragging();
  });
  document.getElementById('min').onclick = () => w.minimize();
  document.getElementById('max').onclick = async () => ((await w.isMaximized()) ? w.unmaximize() : w.maximize());
  document.getElementById('close').onclick = () => w.close();
  t.invoke('get_settings', {}).then(
    (s) => { document.getElementById('settings').textContent = 'Настройки: ' + JSON.stringify(s); },
    (e) => { document.getElementById('settings').textContent = 'Ошибка: ' + e; },
  );
}

// The page's frame is painted before the app starts. The app's module (React and the screens, preloaded with
// the page) is fetched and parsed meanwhile: that parse fills the wait for the frame instead of following it.
const app = import('./boot');
requestAnimationFrame(() => setTimeout(() => void app.then((m) => m.start()), 0));

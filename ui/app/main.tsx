// The page's frame is painted before the app's module runs: the module (React and the screens, preloaded with
// the page) is run only after that first frame.
requestAnimationFrame(() => setTimeout(() => void import('./boot'), 0));

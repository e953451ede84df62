// The page's frame is painted before the app's module is even read: the module (React and the screens) is
// fetched and run only after that first frame.
requestAnimationFrame(() => setTimeout(() => void import('./boot'), 0));

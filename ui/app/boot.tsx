import '@fontsource/plus-jakarta-sans/latin-400.css';
import '@fontsource/plus-jakarta-sans/latin-500.css';
import '@fontsource/plus-jakarta-sans/latin-600.css';
import '@fontsource/plus-jakarta-sans/latin-700.css';
import '@fontsource/plus-jakarta-sans/latin-800.css';
import '@fontsource/outfit/latin-500.css';
import '@fontsource/outfit/latin-600.css';
import '@fontsource/outfit/latin-700.css';
import '@fontsource/outfit/latin-800.css';
import '@fontsource/outfit/latin-900.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-500.css';
import '@fontsource/jetbrains-mono/latin-600.css';
import '@fontsource/jetbrains-mono/latin-700.css';
import '@fontsource/jetbrains-mono/cyrillic-400.css';
import '@fontsource/jetbrains-mono/cyrillic-500.css';
import '@fontsource/jetbrains-mono/cyrillic-600.css';
import '@fontsource/jetbrains-mono/cyrillic-700.css';
import { createRoot } from 'react-dom/client';
import { followReducedMotion } from '../common/motion';
import { ErrorBoundary } from './ErrorBoundary';
import { LauncherApp } from './LauncherApp';
import { alignPulses, startPulseClock } from './pulsePhase';

/** Starts the app; the page calls it once its frame is painted. */
export function start() {
  followReducedMotion();
  alignPulses();
  startPulseClock();

  // The first render replaces the frame index.html painted. It waits for the fonts index.html started (bounded,
  // so a stuck font never holds the screen back).
  Promise.race([document.fonts.ready, new Promise((r) => setTimeout(r, 500))]).then(() =>
    createRoot(document.getElementById('root')!).render(
      <ErrorBoundary>
        <LauncherApp />
      </ErrorBoundary>,
    ),
  );
}

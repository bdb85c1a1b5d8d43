import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource-variable/geist';
import './styles.css';
import { WindowRouter } from './App';
import { windowForHash } from './router';
import { followSystemTheme } from './theme';
// Loaded at start so the native side can deliver events as soon as the page runs.
import './bridge/transport';

followSystemTheme();

// Decided once: only the preview window follows later hash changes, inside its view.
const kind = windowForHash(window.location.hash);

if (kind === 'preview') {
  // The preview shows files only; the web view's own context menu has nothing for it.
  window.addEventListener('contextmenu', (e) => e.preventDefault());
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <WindowRouter kind={kind} />
  </StrictMode>,
);

// The theme follows the system's colour-scheme preference, live; the
// application has no theme setting of its own.

const QUERY = '(prefers-color-scheme: dark)';

/** Sets `dark` on the root element now and on every later change; returns a stop function. */
export function followSystemTheme(root: HTMLElement = document.documentElement): () => void {
  const media = window.matchMedia(QUERY);
  const apply = () => root.classList.toggle('dark', media.matches);
  apply();
  media.addEventListener('change', apply);
  return () => media.removeEventListener('change', apply);
}

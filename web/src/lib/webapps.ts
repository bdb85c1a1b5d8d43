// Address texts and the icon of a web app, shared by the web apps page, the
// web-app window's strip and the quick panel.

import type { Tone } from './tones';

function parsed(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

/** The host (with its port) of an address; for one that does not parse, the text between the scheme and the first "/". */
export function webAppHost(url: string): string {
  const u = parsed(url);
  if (u) return u.host;
  return url.replace(/^https?:\/\//iu, '').split('/')[0] ?? '';
}

/**
 * The path of an address, empty for "/" and for an address that does not
 * parse. The query and the fragment are left out on purpose: sign-in pages
 * put one-time codes and tokens there (`?code=…`, `#access_token=…`), and
 * the strip is on screen for anyone to read.
 */
export function webAppPath(url: string): string {
  const u = parsed(url);
  if (!u || u.pathname === '/') return '';
  return u.pathname;
}

/** What the strip shows of an address: host and path. */
export function webAppPlace(url: string): string {
  return webAppHost(url) + webAppPath(url);
}

/** The icon's letter: the trimmed name's first character, else the host's, else "?", upper-cased. */
export function webAppLetter(app: { name: string; url: string }): string {
  const first = (text: string) => Array.from(text)[0];
  return (first(app.name.trim()) ?? first(webAppHost(app.url)) ?? '?').toUpperCase();
}

export const WEBAPP_TONES: readonly Tone[] = ['brand', 'green', 'blue', 'violet', 'amber', 'teal'];

/** The icon's colour, by a hash of the address alone: renaming keeps it. */
export function webAppTone(url: string): Tone {
  let hash = 0;
  for (let i = 0; i < url.length; i++) hash = (Math.imul(hash, 31) + url.charCodeAt(i)) >>> 0;
  return WEBAPP_TONES[hash % WEBAPP_TONES.length]!;
}

/** Web apps at these list places open from the quick panel with Mod and the digit place + 5. */
export const PANEL_DIGIT_SLOTS = 5;

/** The panel digit of the web app at `index` (5 to 9), or null past the fifth. */
export function panelDigit(index: number): number | null {
  return index >= 0 && index < PANEL_DIGIT_SLOTS ? index + 5 : null;
}

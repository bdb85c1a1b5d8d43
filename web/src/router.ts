// Which window this page is, decided from the URL hash when the page starts.

export type WindowKind = 'main' | 'panel' | 'confirm' | 'preview' | 'webapp';

/** The window for a hash; the test is on the beginning, anything else is the main window. */
export function windowForHash(hash: string): WindowKind {
  if (hash.startsWith('#/panel')) return 'panel';
  if (hash.startsWith('#/confirm')) return 'confirm';
  if (hash.startsWith('#/preview')) return 'preview';
  if (hash.startsWith('#/webapp')) return 'webapp';
  return 'main';
}

/** The file item id of a preview hash ("#/preview?id=…"), or null. */
export function previewIdFromHash(hash: string): string | null {
  const q = hash.indexOf('?');
  if (q < 0) return null;
  const id = new URLSearchParams(hash.slice(q + 1)).get('id');
  return id ? id : null;
}

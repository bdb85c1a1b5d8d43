// The back end's item search, over list rows this window already holds. A
// page filter shows these rows in the keystroke's own frame; the back end's
// answer, the same rows, takes their place when it arrives. The rules are
// the back end's: the query lower-cased and split at Unicode white space,
// every term contained in the row's search text, titles that start with the
// first term first, and otherwise the list's own order (newest first).

import type { ItemSummary } from '@/bridge';

// Unicode White_Space (what the back end splits at; JavaScript's \s also
// takes U+FEFF and leaves out U+0085).
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/u;

export function searchTerms(query: string): string[] {
  return query
    .toLowerCase()
    .split(WHITE_SPACE)
    .filter((t) => t !== '');
}

/** The lower-cased text a row is found by: title, subtitle, provider, tags and a password list's accounts. */
export function searchText(row: ItemSummary): string {
  let text = `${row.title} ${row.subtitle} ${row.provider ?? ''}`;
  for (const tag of row.tags) text += ` ${tag}`;
  for (const a of row.note?.accounts ?? []) text += ` ${a.title} ${a.username} ${a.host}`;
  return text.toLowerCase();
}

/** The rows of `list` (in the back end's list order) that the search for `query` answers, in its order. */
export function searchRows(list: readonly ItemSummary[], query: string): ItemSummary[] {
  const terms = searchTerms(query);
  if (terms.length === 0) return [...list];
  const first: ItemSummary[] = [];
  const rest: ItemSummary[] = [];
  for (const row of list) {
    if (row.deleted) continue;
    const text = searchText(row);
    if (!terms.every((t) => text.includes(t))) continue;
    (row.title.toLowerCase().startsWith(terms[0]!) ? first : rest).push(row);
  }
  return first.concat(rest);
}

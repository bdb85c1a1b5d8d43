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
  for (const tag of row.tags ?? []) text += ` ${tag}`;
  for (const a of row.note?.accounts ?? []) text += ` ${a.title} ${a.username} ${a.host}`;
  return text.toLowerCase();
}

// Rows are never changed in place (a change brings new rows), so each row's
// lower-cased texts are made once: lower-casing thousands of texts that hold
// "••••" is most of a keystroke's search in the web view.
const lowered = new WeakMap<ItemSummary, { text: string; title: string }>();

function loweredTexts(row: ItemSummary): { text: string; title: string } {
  let held = lowered.get(row);
  if (!held) {
    held = { text: searchText(row), title: row.title.toLowerCase() };
    lowered.set(row, held);
  }
  return held;
}

// A render may ask for the same search more than once.
let last: { list: readonly ItemSummary[]; query: string; rows: ItemSummary[] } | null = null;

/** The rows of `list` (in the back end's list order) that the search for `query` answers, in its order. */
export function searchRows(list: readonly ItemSummary[], query: string): ItemSummary[] {
  if (last?.list === list && last.query === query) return last.rows;
  const terms = searchTerms(query);
  let rows: ItemSummary[];
  if (terms.length === 0) {
    rows = [...list];
  } else {
    const first: ItemSummary[] = [];
    const rest: ItemSummary[] = [];
    for (const row of list) {
      if (row.deleted) continue;
      const { text, title } = loweredTexts(row);
      if (!terms.every((t) => text.includes(t))) continue;
      (title.startsWith(terms[0]!) ? first : rest).push(row);
    }
    rows = first.concat(rest);
  }
  last = { list, query, rows };
  return rows;
}

// What the list page derives from its rows: effective groups, the group
// filter, facets and their counts. Every step keeps the rows' order.

import type { ItemSummary } from '@/bridge';

export const PUBLIC = '__public__';
export const OTHER_FACET = '其他';

export interface Named {
  id: string;
  name: string;
}

/** The item's group when that group exists, else null ("public"). */
export function effectiveGroup(row: Pick<ItemSummary, 'group_id'>, groups: readonly Named[]): string | null {
  return row.group_id && groups.some((g) => g.id === row.group_id) ? row.group_id : null;
}

/** A group filter naming a group that no longer exists counts as none. */
export function liveFilter(filter: string | null, groups: readonly Named[]): string | null {
  if (filter === null || filter === PUBLIC) return filter;
  return groups.some((g) => g.id === filter) ? filter : null;
}

export function filterByGroup<T extends Pick<ItemSummary, 'group_id'>>(
  rows: readonly T[],
  filter: string | null,
  groups: readonly Named[],
): T[] {
  const f = liveFilter(filter, groups);
  if (f === null) return [...rows];
  if (f === PUBLIC) return rows.filter((r) => effectiveGroup(r, groups) === null);
  return rows.filter((r) => effectiveGroup(r, groups) === f);
}

/** The facet values of a row: its provider (or "其他") for API keys, its tags for notes. */
export function facetsOf(row: Pick<ItemSummary, 'provider' | 'tags'>, type: string): string[] {
  return type === 'api_key' ? [row.provider ?? OTHER_FACET] : (row.tags ?? []);
}

/** Facet values with counts, largest first, ties in first-seen order. */
export function facetCounts(rows: readonly Pick<ItemSummary, 'provider' | 'tags'>[], type: string): [string, number][] {
  const counts = new Map<string, number>();
  for (const r of rows) for (const f of facetsOf(r, type)) counts.set(f, (counts.get(f) ?? 0) + 1);
  // Array.prototype.sort is stable, so ties keep the insertion order.
  return [...counts.entries()].sort((a, b) => b[1] - a[1]);
}

/** Rows per group id, and the public ones under PUBLIC. */
export function groupCounts(rows: readonly Pick<ItemSummary, 'group_id'>[], groups: readonly Named[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const r of rows) {
    const g = effectiveGroup(r, groups) ?? PUBLIC;
    counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  return counts;
}

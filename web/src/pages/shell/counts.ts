// The sidebar's counters, recomputed when one of their sources changes (not
// on a timer: a key that crosses the 7-day line unnoticed counts at the next change).

import type { ItemSummary, RepoList, RepoRow } from '@/bridge';

export const EXPIRY_WINDOW_MS = 604_800_000;

export interface SidebarCounts {
  byType: Record<string, number>;
  expiring: number;
  repoUpdates: number;
  trash: number;
  update: boolean;
  webApps: number;
}

/** The end of an `expires_at` day, 23:59:59 local time, or null for an unparsable date. */
export function expiryEnd(date: string | null | undefined): number | null {
  const m = date ? /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(date.trim()) : null;
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const end = new Date(y, mo - 1, d, 23, 59, 59);
  if (end.getFullYear() !== y || end.getMonth() !== mo - 1 || end.getDate() !== d) return null;
  return end.getTime();
}

export function visibleRepos(list: RepoList | null): RepoRow[] {
  return list ? list.repos.filter((r) => !r.hidden) : [];
}

export function sidebarCounts({
  items,
  trash,
  repos,
  update,
  webApps,
  now = Date.now(),
}: {
  items: ItemSummary[];
  trash: ItemSummary[];
  repos: RepoList | null;
  update: boolean;
  webApps: number;
  now?: number;
}): SidebarCounts {
  const byType: Record<string, number> = {};
  let expiring = 0;
  for (const row of items) {
    byType[row.type] = (byType[row.type] ?? 0) + 1;
    const end = expiryEnd(row.expires_at);
    if (end !== null && end < now + EXPIRY_WINDOW_MS) expiring++;
  }
  const shown = visibleRepos(repos);
  if (repos) byType.git_repo = shown.length;
  return {
    byType,
    expiring,
    repoUpdates: shown.filter((r) => (r.status?.behind ?? 0) > 0).length,
    trash: trash.length,
    update,
    webApps,
  };
}

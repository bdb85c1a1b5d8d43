// What the repositories page shows for a list, its filter, group and search:
// the rows, the chips with their counts, and the not-cloned banner.

import { homeRelative } from '@/lib/files';
import type { Repo, RepoGroup, Repos } from '@/lib/repos';

export type StatusFilter = 'all' | 'updates' | 'dirty' | 'attention' | 'not_cloned' | 'secrets' | 'hidden';

/** The group selection's marker for repositories without a group. */
export const NO_GROUP = '__none__';

/** Per repository: its tracked secret files and those that need the user. */
export interface SecretCount {
  count: number;
  attention: number;
}

const NEEDS_USER: ReadonlySet<string> = new Set(['conflict', 'vault_conflict', 'local_deleted', 'blocked']);

/** Counts `secret_list` rows per repository. */
export function secretCounts(rows: readonly { repo_id: string; state?: { kind?: string } | null }[]): Map<string, SecretCount> {
  const out = new Map<string, SecretCount>();
  for (const r of rows) {
    const c = out.get(r.repo_id) ?? { count: 0, attention: 0 };
    c.count++;
    if (r.state?.kind && NEEDS_USER.has(r.state.kind)) c.attention++;
    out.set(r.repo_id, c);
  }
  return out;
}

type ChipFilter = Exclude<StatusFilter, 'secrets' | 'hidden'>;

/** The status chips in their order, with the test each applies. */
export const STATUS_FILTERS: readonly { key: ChipFilter; label: string; test: (r: Repo) => boolean }[] = [
  { key: 'all', label: '全部', test: () => true },
  { key: 'updates', label: '有更新', test: (r) => (r.status?.behind ?? 0) > 0 },
  {
    key: 'dirty',
    label: '有改动',
    test: (r) => r.status !== null && r.status.staged + r.status.modified + r.status.conflicted > 0,
  },
  {
    key: 'attention',
    label: '需处理',
    test: (r) =>
      !!r.local_path &&
      (r.state === 'missing' ||
        r.state === 'not_repo' ||
        !!r.error ||
        r.last_op?.outcome.kind === 'skipped' ||
        r.last_op?.outcome.kind === 'failed'),
  },
  { key: 'not_cloned', label: '未 clone', test: (r) => !r.local_path },
];

export interface Chip<K extends string = string> {
  key: K;
  label: string;
  n: number;
}

export interface RepoView {
  /** Repositories not hidden on this device. */
  visible: Repo[];
  hidden: Repo[];
  /** The group selection that applies (a deleted group's selection drops). */
  group: string | null;
  filter: StatusFilter;
  rows: Repo[];
  statusChips: Chip<ChipFilter>[];
  /** "密档待处理 {n}", when shown. */
  secrets: number | null;
  /** "已隐藏 {n}", when shown. */
  hiddenChip: number | null;
  groupChips: Chip[];
  /** "未分组 {n}", when shown. */
  ungrouped: number | null;
  /** Visible repositories of the group scope without a folder here, when the banner shows. */
  notCloned: Repo[];
}

export function buildRepoView(
  list: Pick<Repos, 'repos' | 'groups'>,
  { filter, group, query, secrets }: { filter: StatusFilter; group: string | null; query: string; secrets: ReadonlyMap<string, SecretCount> },
): RepoView {
  const visible = list.repos.filter((r) => !r.hidden);
  const hidden = list.repos.filter((r) => r.hidden);
  const live = group === NO_GROUP || (group !== null && list.groups.some((g) => g.id === group)) ? group : null;
  const inScope = (r: Repo) => live === null || (live === NO_GROUP ? !r.group_id : r.group_id === live);
  const scopeVisible = visible.filter(inScope);
  const scopeHidden = hidden.filter(inScope);
  const effective: StatusFilter = filter === 'hidden' && hidden.length === 0 ? 'all' : filter;
  const attention = (r: Repo) => (secrets.get(r.id)?.attention ?? 0) > 0;

  let rows: Repo[];
  if (effective === 'hidden') rows = scopeHidden;
  else if (effective === 'secrets') rows = scopeVisible.filter(attention);
  else {
    const test = STATUS_FILTERS.find((f) => f.key === effective)!.test;
    rows = scopeVisible.filter(test);
  }
  const q = query.trim().toLowerCase();
  if (q) rows = rows.filter((r) => `${r.name} ${r.group} ${r.url} ${(r.tags ?? []).join(' ')}`.toLowerCase().includes(q));

  const statusChips = STATUS_FILTERS.map((f) => ({ key: f.key, label: f.label, n: scopeVisible.filter(f.test).length })).filter(
    (c) => c.key === 'all' || c.n > 0 || c.key === effective,
  );
  const secretN = scopeVisible.filter(attention).length;

  const perGroup = new Map<string, number>();
  let ungrouped = 0;
  for (const r of visible) {
    if (r.group_id && list.groups.some((g) => g.id === r.group_id)) perGroup.set(r.group_id, (perGroup.get(r.group_id) ?? 0) + 1);
    else if (!r.group_id) ungrouped++;
  }
  const groupChips = list.groups
    .map((g: RepoGroup) => ({ key: g.id, label: g.name, n: perGroup.get(g.id) ?? 0, count: g.count }))
    .filter((c) => !(c.n === 0 && c.count > 0) || c.key === live)
    .map(({ key, label, n }) => ({ key, label, n }));

  return {
    visible,
    hidden,
    group: live,
    filter: effective,
    rows,
    statusChips,
    secrets: secretN > 0 || effective === 'secrets' ? secretN : null,
    hiddenChip: hidden.length > 0 ? scopeHidden.length : null,
    groupChips,
    ungrouped: list.groups.length > 0 ? ungrouped : null,
    notCloned: effective === 'all' || effective === 'not_cloned' ? scopeVisible.filter((r) => !r.local_path) : [],
  };
}

/** The not-cloned banner's text, from "本机还有" to where clones go. */
export function notClonedText(
  n: number,
  { group, groups, root, home }: { group: string | null; groups: readonly RepoGroup[]; root: string; home: string },
): string {
  const selected = group !== null && group !== NO_GROUP ? groups.find((g) => g.id === group) : undefined;
  const scope = selected ? `（分组 ${selected.name}）` : group === NO_GROUP ? '（未分组）' : '';
  const where =
    group !== null || groups.length === 0
      ? `默认放到 ${homeRelative(selected?.effective_dir ?? root, home)}/<名称>`
      : '按分组放到各自的目录，Clone 前可以修改';
  return `本机还有 ${n} 个仓库没有 clone${scope}，${where}`;
}

/** The progress card's bar, a whole percentage (0 for an empty batch). */
export function batchPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

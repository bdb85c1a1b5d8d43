// What the secret files dialog shows and sends: the state chip and the one
// action of a row, scope labels, the size text, the add view's candidates
// (scan rows and typed paths) and the compare view's columns and keys.

import type { Tone } from '@/lib/tones';

export type SecretScope = 'all' | 'device';

export type SecretStateKind =
  | 'in_sync'
  | 'local_changed'
  | 'vault_changed'
  | 'conflict'
  | 'vault_conflict'
  | 'local_deleted'
  | 'not_cloned'
  | 'other_device'
  | 'blocked';

/** A `secret_list` row. */
export interface SecretRow {
  id: string;
  repo_id: string;
  path: string;
  scope: SecretScope;
  mine: boolean;
  owner_name: string | null;
  edited_on: string | null;
  notes?: string | null;
  size: number;
  updated_at: number;
  conflict: { edited_on: string | null; at?: number | null; size?: number } | null;
  state: { kind: SecretStateKind; reason?: string } | null;
  checked_at?: number | null;
}

/** A `secret_scan` row. */
export interface ScanRow {
  path: string;
  size: number;
  ignored: boolean;
  too_large: boolean;
  tracked_id: string | null;
  suggested_scope: SecretScope;
}

export interface TrackSummary {
  added: number;
  failed: { path: string; message: string }[];
}

export interface SecretVersion {
  size: number;
  lines: number;
  edited_on: string | null;
  at: number | null;
}

/** One key of a comparison; each side holds the back end's masked value, or null. */
export interface KeyRow {
  key: string;
  same: boolean;
  disk: string | null;
  vault: string | null;
  other: string | null;
}

export interface SecretDiff {
  disk: SecretVersion | null;
  vault: SecretVersion;
  other: SecretVersion | null;
  keys: KeyRow[];
}

export const SCOPE_CHOICES: readonly { value: SecretScope; label: string }[] = [
  { value: 'all', label: '多机' },
  { value: 'device', label: '本机' },
];

/** States whose versions can be compared from the row's menu. */
const COMPARABLE: ReadonlySet<string> = new Set(['conflict', 'vault_conflict', 'local_changed', 'vault_changed']);

const OTHER_COMPUTER = '其他电脑';

/** The state chip of a row; `auto` is the setting `secret_auto`. */
export function secretStateChip(row: Pick<SecretRow, 'state' | 'owner_name'>, auto: boolean): { tone: Tone; text: string } {
  switch (row.state?.kind) {
    case undefined:
      return { tone: 'gray', text: '检查中' };
    case 'in_sync':
      return { tone: 'green', text: '已同步' };
    case 'local_changed':
      return { tone: 'amber', text: auto ? '待保存' : '本机有改动' };
    case 'vault_changed':
      return { tone: 'blue', text: auto ? '待写入' : '保险库有新版本' };
    case 'conflict':
      return { tone: 'red', text: '本机与保险库冲突' };
    case 'vault_conflict':
      return { tone: 'red', text: '两台电脑的修改冲突' };
    case 'local_deleted':
      return { tone: 'amber', text: '本机已删除' };
    case 'not_cloned':
      return { tone: 'gray', text: '本机没有仓库' };
    case 'other_device':
      return { tone: 'gray', text: `${row.owner_name ?? OTHER_COMPUTER} 的本机密档` };
    case 'blocked':
      return { tone: 'red', text: '无法同步' };
    default:
      return { tone: 'gray', text: '检查中' };
  }
}

export type RowAction =
  | { kind: 'compare'; label: '处理冲突' }
  | { kind: 'resolve'; label: string; choice: 'disk' | 'vault'; done: string }
  | { kind: 'claim'; label: '认领到本机'; done: '已认领到本机' }
  | { kind: 'exclude'; label: '加进本机排除'; done: '已加进本机排除规则' };

/** The row's one action button, or null; saving and writing only in manual mode. */
export function secretRowAction(row: Pick<SecretRow, 'state'>, auto: boolean): RowAction | null {
  const state = row.state;
  switch (state?.kind) {
    case 'conflict':
    case 'vault_conflict':
      return { kind: 'compare', label: '处理冲突' };
    case 'local_changed':
      return auto ? null : { kind: 'resolve', label: '保存到保险库', choice: 'disk', done: '已保存到保险库' };
    case 'vault_changed':
      return auto ? null : { kind: 'resolve', label: '写入本机', choice: 'vault', done: '已写入本机' };
    case 'local_deleted':
      return { kind: 'resolve', label: '还原到本机', choice: 'vault', done: '已还原到本机' };
    case 'other_device':
      return { kind: 'claim', label: '认领到本机', done: '已认领到本机' };
    case 'blocked':
      return state.reason?.includes('没有被 git 忽略') ? { kind: 'exclude', label: '加进本机排除', done: '已加进本机排除规则' } : null;
    default:
      return null;
  }
}

/** Whether "对比版本…" is offered for the row. */
export function canCompare(row: Pick<SecretRow, 'state'>): boolean {
  return row.state !== null && COMPARABLE.has(row.state.kind);
}

/** "多机", "本机", or "本机 · {owner}" for another computer's file. */
export function scopeLabel(row: Pick<SecretRow, 'scope' | 'mine' | 'owner_name'>): string {
  if (row.scope === 'all') return '多机';
  return row.mine ? '本机' : `本机 · ${row.owner_name ?? OTHER_COMPUTER}`;
}

/** "{n} B" under 1 KB; KB with one decimal under 10 KB, whole from there. */
export function formatKb(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kb = bytes / 1024;
  return `${bytes < 10_240 ? kb.toFixed(1) : Math.round(kb)} KB`;
}

/** Who made the synchronisation's other version, for a row with a conflict. */
export function conflictSource(row: Pick<SecretRow, 'conflict'>): string {
  return row.conflict?.edited_on ?? OTHER_COMPUTER;
}

// --- the add view ----------------------------------------------------------

/** A row of the add view: a scan row or a typed path, with the user's choice. */
export interface Candidate extends ScanRow {
  scope: SecretScope;
  selected: boolean;
}

/** Tracked and too-large rows cannot be chosen. */
export function choosable(c: ScanRow): boolean {
  return c.tracked_id === null && !c.too_large;
}

/** Scan rows as candidates: git-ignored choosable rows start selected, each with its suggested scope. */
export function startCandidates(rows: readonly ScanRow[]): Candidate[] {
  return rows.map((r) => ({ ...r, scope: r.suggested_scope, selected: choosable(r) && r.ignored }));
}

/** Toggles a choosable row; the others stay as they are. */
export function toggleCandidate(list: readonly Candidate[], path: string): Candidate[] {
  return list.map((c) => (c.path === path && choosable(c) ? { ...c, selected: !c.selected } : c));
}

/** A scope change also selects the row. */
export function setCandidateScope(list: readonly Candidate[], path: string, scope: SecretScope): Candidate[] {
  return list.map((c) => (c.path === path && choosable(c) ? { ...c, scope, selected: true } : c));
}

/** A typed path, trimmed, with "/" separators and one leading "./" or "/" dropped. */
export function normalizeManualPath(text: string): string {
  const path = text.trim().replace(/\\/g, '/');
  if (path.startsWith('./')) return path.slice(2);
  if (path.startsWith('/')) return path.slice(1);
  return path;
}

/** "本机" when a dot-separated part of the file name is "local". */
export function suggestedScope(path: string): SecretScope {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name.split('.').includes('local') ? 'device' : 'all';
}

/**
 * Adds a typed path as a selected row. Answers the new list, or the same
 * list when the path is empty or already listed (the field is cleared
 * either way, except for an empty path).
 */
export function addManualPath(list: readonly Candidate[], text: string): readonly Candidate[] {
  const path = normalizeManualPath(text);
  if (!path || list.some((c) => c.path === path)) return list;
  const row: Candidate = {
    path,
    size: 0,
    ignored: false,
    too_large: false,
    tracked_id: null,
    suggested_scope: suggestedScope(path),
    scope: suggestedScope(path),
    selected: true,
  };
  return [...list, row];
}

/** What `secret_track` is sent: the chosen rows; paths git does not ignore go into the local exclude file. */
export function trackEntries(list: readonly Candidate[]): { path: string; scope: SecretScope; exclude: boolean }[] {
  return list.filter((c) => c.selected && choosable(c)).map((c) => ({ path: c.path, scope: c.scope, exclude: !c.ignored }));
}

/** The toast after adding: success when nothing failed, else a warning listing each failure. */
export function trackToast(summary: TrackSummary): { tone: 'success' | 'warning'; title: string; description?: string } {
  if (summary.failed.length === 0) return { tone: 'success', title: `已添加 ${summary.added} 个密档` };
  return {
    tone: 'warning',
    title: `添加 ${summary.added} 个，${summary.failed.length} 个失败`,
    description: summary.failed.map((f) => `${f.path}：${f.message}`).join('\n'),
  };
}

// --- the compare view ------------------------------------------------------

export type Side = 'disk' | 'vault' | 'other';

/** The columns in their order: "本机" when the file is on disk, "保险库", the other version when kept. */
export function compareColumns(diff: Pick<SecretDiff, 'disk' | 'vault' | 'other'>, otherLabel: string): { side: Side; label: string; version: SecretVersion }[] {
  const out: { side: Side; label: string; version: SecretVersion }[] = [];
  if (diff.disk) out.push({ side: 'disk', label: '本机', version: diff.disk });
  out.push({ side: 'vault', label: '保险库', version: diff.vault });
  if (diff.other) out.push({ side: 'other', label: otherLabel, version: diff.other });
  return out;
}

/** The other version's label: the computer that made it, else "另一台电脑". */
export function otherVersionLabel(row: Pick<SecretRow, 'conflict'> | null): string {
  return row?.conflict?.edited_on ?? '另一台电脑';
}

/** The keys shown: only the differing ones unless all are asked for; `same` counts the equal keys. */
export function shownKeys(keys: readonly KeyRow[], all: boolean): { rows: readonly KeyRow[]; same: number } {
  const same = keys.filter((k) => k.same).length;
  return { rows: all ? keys : keys.filter((k) => !k.same), same };
}

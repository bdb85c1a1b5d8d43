// The rules of the three dialogs that bring many repositories in at once:
// the hosting import (rows, selection, entries, the token's host), the folder
// scan (hit status and entries) and the batch clone (folders, preview, the
// folders a start changes and the check of typed paths).

import { homeRelative, joinPath } from '@/lib/files';
import type { Tone } from '@/lib/tones';
import { TOKEN_PROVIDERS, type Repo, type RepoGroup } from '@/lib/repos';

// --- records ---------------------------------------------------------------

/** A repository of the token's account, as `repo_remote_list` answers it. */
export interface RemoteRow {
  name: string;
  group: string;
  full_name: string;
  ssh_url: string;
  https_url: string;
  default_branch: string | null;
  description: string | null;
  private: boolean;
  fork: boolean;
  archived: boolean;
  pushed_at: string | null;
  exists: boolean;
}

/** A clone found under the scanned folder, as `repo_scan` answers it. */
export interface ScanHit {
  path: string;
  remote_url: string | null;
  branch: string | null;
  name: string;
  group: string;
  matched_id: string | null;
  matched_name: string | null;
  linked: boolean;
}

export interface ImportSummary {
  created: number;
  linked: number;
  skipped: number;
}

// --- placement -------------------------------------------------------------

/** Where imported repositories go: by owner, no group, or a group id. */
export type Placement = string;
export const PLACE_AUTO = '__auto__';
export const PLACE_NONE = '__none__';

/** The group fields of one entry: the owner's group (found or made by the back end), a group id, or nothing. */
export function placementFields(placement: Placement, owner: string): { group?: string; group_id?: string } {
  if (placement === PLACE_AUTO) return owner ? { group: owner } : {};
  if (placement === PLACE_NONE) return {};
  return { group_id: placement };
}

/** The placement that applies: a group deleted meanwhile falls back to the default. */
export function livePlacement(placement: Placement, groups: readonly { id: string }[]): Placement {
  return placement === PLACE_AUTO || placement === PLACE_NONE || groups.some((g) => g.id === placement) ? placement : PLACE_AUTO;
}

// --- hosting import --------------------------------------------------------

export type AddressKind = 'ssh' | 'https';

export interface RowFilter {
  hideForks: boolean;
  hideArchived: boolean;
  text: string;
}

/** The rows the toggles and the filter text leave in view. */
export function visibleRows(rows: readonly RemoteRow[], { hideForks, hideArchived, text }: RowFilter): RemoteRow[] {
  const q = text.trim().toLowerCase();
  return rows.filter(
    (r) =>
      !(hideForks && r.fork) &&
      !(hideArchived && r.archived) &&
      (q === '' || `${r.full_name} ${r.description ?? ''}`.toLowerCase().includes(q)),
  );
}

/** After a read: every row neither listed already nor archived. */
export function initialSelection(rows: readonly RemoteRow[]): Set<string> {
  return new Set(rows.filter((r) => !r.exists && !r.archived).map((r) => r.full_name));
}

/** The master check box over the visible rows not yet listed. */
export function masterState(visible: readonly RemoteRow[], selected: ReadonlySet<string>): { checked: boolean; disabled: boolean } {
  const open = visible.filter((r) => !r.exists);
  return { checked: open.length > 0 && open.every((r) => selected.has(r.full_name)), disabled: open.length === 0 };
}

/** The selection with every visible, not yet listed row added or removed. */
export function toggleVisible(selected: ReadonlySet<string>, visible: readonly RemoteRow[], on: boolean): Set<string> {
  const next = new Set(selected);
  for (const r of visible) if (!r.exists) on ? next.add(r.full_name) : next.delete(r.full_name);
  return next;
}

/** Selected rows that are in view and not listed yet: hidden rows are never imported. */
export function rowsToImport(visible: readonly RemoteRow[], selected: ReadonlySet<string>): RemoteRow[] {
  return visible.filter((r) => !r.exists && selected.has(r.full_name));
}

/** Whether the token goes with HTTPS addresses: git can use GitHub's and GitLab's tokens. */
export function tokenGoesWith(kind: AddressKind, provider: string | null | undefined): boolean {
  return kind === 'https' && TOKEN_PROVIDERS.includes((provider ?? '').toLowerCase());
}

/** The `repo_import` entries of the rows to import. */
export function hostingEntries(
  rows: readonly RemoteRow[],
  { kind, placement, tokenId, provider }: { kind: AddressKind; placement: Placement; tokenId: string; provider: string | null | undefined },
): Record<string, unknown>[] {
  const auth = tokenGoesWith(kind, provider) ? tokenId : null;
  return rows.map((r) => ({
    name: r.name,
    url: kind === 'ssh' ? r.ssh_url : r.https_url,
    ...placementFields(placement, r.group),
    default_branch: r.default_branch,
    description: r.description,
    auth_ref: auth,
  }));
}

/** The footer's line about how addresses log in. */
export function addressHint(kind: AddressKind, provider: string | null | undefined): string {
  if (kind === 'ssh') return 'SSH 地址用本机的 SSH 密钥 clone。';
  return tokenGoesWith(kind, provider)
    ? 'HTTPS 地址会用这个 Token 登录（只交给 git 命令本身，不写入任何配置）。'
    : 'Gitee 的 HTTPS 地址使用系统保存的凭据。';
}

/** Public host names of the three services. */
export const PUBLIC_HOSTS: Readonly<Record<string, string>> = { github: 'github.com', gitlab: 'gitlab.com', gitee: 'gitee.com' };

/** "自托管 · {host}" for a token with its own server, else "官方 · {public host}". */
export function tokenHostLabel(
  baseUrl: string | null | undefined,
  provider: string | null | undefined,
): { prefix: string; host: string; title: string } {
  const base = (baseUrl ?? '').trim();
  if (base) return { prefix: '自托管 · ', host: base.replace(/^https?:\/\//iu, ''), title: base };
  const host = PUBLIC_HOSTS[(provider ?? '').toLowerCase()] ?? '';
  return { prefix: '官方 · ', host, title: host ? `https://${host}` : '' };
}

export function importToast(s: ImportSummary): { title: string; description?: string } {
  return {
    title: `已导入 ${s.created} 个仓库`,
    ...(s.skipped > 0 ? { description: `${s.skipped} 个已在清单中，已跳过` } : {}),
  };
}

// --- folder scan -----------------------------------------------------------

export interface HitStatus {
  tone: Tone;
  text: string;
  canAdd: boolean;
}

/** A hit's chip, first rule that applies; only listed-elsewhere and new clones can be added. */
export function scanHitStatus(h: Pick<ScanHit, 'remote_url' | 'linked' | 'matched_id'>): HitStatus {
  if (!h.remote_url) return { tone: 'gray', text: '没有远程地址', canAdd: false };
  if (h.linked) return { tone: 'green', text: '已关联', canAdd: false };
  if (h.matched_id) return { tone: 'blue', text: '已在清单 · 记下本机路径', canAdd: true };
  return { tone: 'brand', text: '新仓库', canAdd: true };
}

export function scanSelection(hits: readonly ScanHit[]): Set<string> {
  return new Set(hits.filter((h) => scanHitStatus(h).canAdd).map((h) => h.path));
}

/** Selected hits that can be added. */
export function hitsToAdd(hits: readonly ScanHit[], selected: ReadonlySet<string>): ScanHit[] {
  return hits.filter((h) => selected.has(h.path) && scanHitStatus(h).canAdd);
}

/** The `repo_import` entries of the hits: a listed repository keeps its listed name. */
export function scanEntries(hits: readonly ScanHit[], placement: Placement): Record<string, unknown>[] {
  return hits.map((h) => ({
    name: h.matched_name ?? h.name,
    url: h.remote_url,
    ...placementFields(placement, h.group),
    default_branch: h.branch,
    local_path: h.path,
  }));
}

export function scanToast(s: ImportSummary): { title: string; description?: string } {
  return {
    title: `新增 ${s.created} 个，关联 ${s.linked} 个`,
    ...(s.skipped > 0 ? { description: `${s.skipped} 个已在清单中且已有本机路径` } : {}),
  };
}

// --- batch clone -----------------------------------------------------------

export interface CloneGroup {
  group: RepoGroup;
  count: number;
}

/** The groups holding the dialog's repositories, in the list's order, with their counts. */
export function cloneGroups(repos: readonly Pick<Repo, 'group_id'>[], groups: readonly RepoGroup[]): CloneGroup[] {
  const counts = new Map<string, number>();
  for (const r of repos) if (r.group_id) counts.set(r.group_id, (counts.get(r.group_id) ?? 0) + 1);
  return groups.filter((g) => counts.has(g.id)).map((g) => ({ group: g, count: counts.get(g.id)! }));
}

/** The folder texts the dialog starts with: each group's saved folder, or empty. */
export function startFolders(groups: readonly RepoGroup[]): Record<string, string> {
  return Object.fromEntries(groups.map((g) => [g.id, g.dir ?? '']));
}

/** Where a group's clones go: its typed folder, else the root joined with its name. */
export function groupFolder(text: string | undefined, root: string, name: string): string {
  const t = (text ?? '').trim();
  return t || joinPath(root.trim(), name);
}

/** One line per repository: where it will be cloned, written from "~". */
export function previewTargets(
  repos: readonly Pick<Repo, 'id' | 'name' | 'group_id'>[],
  { groups, folders, root, home }: { groups: readonly RepoGroup[]; folders: Readonly<Record<string, string>>; root: string; home: string },
): { id: string; path: string }[] {
  return repos.map((r) => {
    const g = r.group_id ? groups.find((x) => x.id === r.group_id) : undefined;
    const base = g ? groupFolder(folders[g.id], root, g.name) : root.trim();
    return { id: r.id, path: homeRelative(joinPath(base, r.name), home) };
  });
}

/** The group folders a start changes: a cleared saved folder is null, an empty unsaved one is left alone. */
export function changedFolders(shown: readonly CloneGroup[], folders: Readonly<Record<string, string>>): { id: string; dir: string | null }[] {
  const out: { id: string; dir: string | null }[] = [];
  for (const { group } of shown) {
    const next = (folders[group.id] ?? '').trim() || null;
    if (next !== (group.dir ?? null)) out.push({ id: group.id, dir: next });
  }
  return out;
}

const ABSOLUTE = /^[/~]/u;

/**
 * The first typed path the back end would refuse, checked before anything is
 * saved: a relative root or group folder would otherwise be refused only
 * after the folders before it were stored.
 */
export function checkCloneFolders(
  root: string,
  shown: readonly CloneGroup[],
  folders: Readonly<Record<string, string>>,
): { field: 'root' | string; message: string } | null {
  if (!ABSOLUTE.test(root.trim())) return { field: 'root', message: '根目录必须是绝对路径' };
  for (const { group } of shown) {
    const t = (folders[group.id] ?? '').trim();
    if (t && !ABSOLUTE.test(t)) return { field: group.id, message: '目录必须是绝对路径' };
  }
  return null;
}

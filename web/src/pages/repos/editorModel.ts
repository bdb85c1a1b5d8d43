// The repository editor's form: its starting values, the body a save sends,
// the merge onto the stored body, the device-local values and the
// credential hint.

import type { ItemSummary } from '@/bridge';
import { splitTags } from '@/components/items/schemas';
import { providerLabel } from '@/lib/providers';
import { HOSTING_PROVIDERS, TOKEN_PROVIDERS, type Repo } from '@/lib/repos';

export interface RepoForm {
  url: string;
  name: string;
  /** A group id, "" for none, or the new-group marker. */
  group: string;
  newGroup: string;
  branch: string;
  /** An API-key item id, "" for none. */
  authRef: string;
  tags: string;
  notes: string;
  localPath: string;
  autoPull: boolean;
}

export function startForm(row: Repo | null, preselected: string | null): RepoForm {
  return {
    url: row?.url ?? '',
    name: row?.name ?? '',
    group: row ? (row.group_id ?? '') : (preselected ?? ''),
    newGroup: '',
    branch: row?.default_branch ?? '',
    authRef: row?.auth_ref ?? '',
    tags: row ? (row.tags ?? []).join(',') : '',
    notes: row?.notes ?? '',
    localPath: row?.local_path ?? '',
    autoPull: row ? row.auto_pull : true,
  };
}

/** The first failing check's message, in the order the user reads the form. */
export function checkForm(f: RepoForm, newGroupMarker: string): string | null {
  if (f.url.trim() === '') return '远程地址不能为空';
  if (f.name.trim() === '') return '名称不能为空';
  if (f.group === newGroupMarker && f.newGroup.trim() === '') return '请填写新分组的名称';
  return null;
}

/** The fields of a `git_repo` body this form edits. */
export const REPO_FIELDS = ['name', 'url', 'group_id', 'default_branch', 'auth_ref', 'notes', 'tags'] as const;

/** The body of the form's values, empty fields left out; `groupId` is the resolved group. */
export function repoBody(f: RepoForm, groupId: string | null): Record<string, unknown> {
  const body: Record<string, unknown> = { name: f.name.trim(), url: f.url.trim() };
  if (groupId) body.group_id = groupId;
  const branch = f.branch.trim();
  if (branch) body.default_branch = branch;
  if (f.authRef) body.auth_ref = f.authRef;
  if (f.notes.trim()) body.notes = f.notes;
  const tags = splitTags(f.tags);
  if (tags.length > 0) body.tags = tags;
  return body;
}

/**
 * The body to store: the stored body (as `get_item` reads it now) with only
 * the fields the user changed since the dialog opened (`before` against
 * `after`) put in or, when emptied, taken out. Fields changed on another
 * device meanwhile and keys this form does not know stay as stored.
 */
export function mergeRepoBody(
  stored: Record<string, unknown>,
  before: Record<string, unknown>,
  after: Record<string, unknown>,
): Record<string, unknown> {
  const out = { ...stored };
  for (const k of REPO_FIELDS) {
    if (JSON.stringify(before[k]) === JSON.stringify(after[k])) continue;
    if (after[k] === undefined) delete out[k];
    else out[k] = after[k];
  }
  return out;
}

/** Arguments of `repo_set_local` after a save, or null when nothing changed; unchanged values are null. */
export function localArgs(
  f: RepoForm,
  base: { localPath: string; autoPull: boolean },
): { localPath: string | null; autoPull: boolean | null } | null {
  const path = f.localPath.trim();
  const pathChanged = path !== base.localPath;
  const pullChanged = f.autoPull !== base.autoPull;
  if (!pathChanged && !pullChanged) return null;
  return { localPath: pathChanged ? path : null, autoPull: pullChanged ? f.autoPull : null };
}

const isHttps = (url: string) => /^https?:\/\//iu.test(url.trim());

/** The line under the credential choice. */
export function credentialHint(authRef: string, url: string, keys: readonly Pick<ItemSummary, 'id' | 'provider'>[]): string {
  if (!authRef) return 'HTTPS 地址默认用系统保存的凭据；SSH 地址用本机的 SSH 密钥';
  if (!isHttps(url)) return '只对 HTTPS 地址生效，SSH 地址会忽略这一项';
  const item = keys.find((k) => k.id === authRef);
  if (item && !TOKEN_PROVIDERS.includes((item.provider ?? '').toLowerCase()))
    return '只支持 GitHub、GitLab 的 Token，这一项不会生效';
  return 'Token 只交给这一次 git 命令，不写入 git 配置或系统凭据';
}

/** The credential choices: hosting providers' keys first, each part in the list's order. */
export function credentialChoices(keys: readonly ItemSummary[]): { id: string; label: string }[] {
  const hosting = (k: ItemSummary) => HOSTING_PROVIDERS.includes((k.provider ?? '').toLowerCase());
  return [...keys.filter(hosting), ...keys.filter((k) => !hosting(k))].map((k) => ({
    id: k.id,
    label: k.provider ? `${k.title} · ${providerLabel(k.provider)}` : k.title,
  }));
}

/** The last part of a folder path ("/" or "\" separated). */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/u).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// The repository vocabulary shared by the repositories page and the quick
// panel: the records of `repo_list` beyond what the shell reads, the state
// chip, the outcome and batch texts, and the remote-address rules.

import type { BatchProgress, RepoList, RepoRow, RepoStatus } from '@/bridge';
import type { Tone } from './tones';

export type RepoOp = 'clone' | 'pull' | 'fetch';

export type Outcome =
  | { kind: 'updated'; commits: number }
  | { kind: 'up_to_date' }
  | { kind: 'fetched' }
  | { kind: 'cloned' }
  | { kind: 'linked' }
  | { kind: 'skipped'; reason: string; message: string }
  | { kind: 'failed'; message: string };

export interface LastOp {
  op: RepoOp;
  outcome: Outcome;
  at: number;
}

/** A `repo_list` row with the fields the repository screens read. */
export interface Repo extends RepoRow {
  default_branch: string | null;
  tags: string[];
  auth_ref: string | null;
  notes: string | null;
  auto_pull: boolean;
  clone_target?: string | null;
  state: 'ok' | 'missing' | 'not_repo' | null;
  error: string | null;
  last_op: LastOp | null;
  running: RepoOp | null;
}

export interface RepoGroup {
  [key: string]: unknown;
  id: string;
  name: string;
  dir: string | null;
  effective_dir: string;
  count: number;
}

export interface RepoBatch extends BatchProgress {
  op: RepoOp;
  total: number;
  done: number;
  background: boolean;
}

export interface Repos extends RepoList {
  repos: Repo[];
  groups: RepoGroup[];
  batch: RepoBatch | null;
}

export interface BatchSummary {
  op: RepoOp;
  total: number;
  updated: number;
  up_to_date: number;
  fetched: number;
  cloned: number;
  linked: number;
  skipped: number;
  failed: number;
}

/** The answer of `repo_inspect`. */
export interface Inspect {
  path: string;
  is_repo: boolean;
  remote_url: string | null;
  branch: string | null;
}

export const OP_LABELS: Record<RepoOp, string> = { clone: 'Clone', pull: 'Pull', fetch: 'Fetch' };

export interface StateChip {
  tone: Tone;
  text: string;
  /** A run is going on: the chip's icon spins. */
  spin?: boolean;
}

/** The state chip of a row: the first rule that applies. Untracked files never count. */
export function repoStateChip(r: Pick<Repo, 'running' | 'local_path' | 'state' | 'error' | 'status'>): StateChip {
  if (r.running) return { tone: 'brand', text: `${OP_LABELS[r.running]} 中`, spin: true };
  if (!r.local_path) return { tone: 'gray', text: '未 clone' };
  if (r.state === 'missing') return { tone: 'red', text: '路径不存在' };
  if (r.state === 'not_repo') return { tone: 'red', text: '不是 git 仓库' };
  if (r.error) return { tone: 'red', text: '读取失败' };
  const s = r.status;
  if (!s) return { tone: 'gray', text: '检查中' };
  if (s.conflicted > 0) return { tone: 'red', text: `${s.conflicted} 处冲突` };
  const changed = s.staged + s.modified;
  if (changed > 0) return { tone: 'amber', text: `${changed} 处改动` };
  if (!s.branch) return { tone: 'gray', text: '游离 HEAD' };
  if (!s.upstream) return { tone: 'gray', text: '无上游' };
  if (s.behind > 0 && s.ahead > 0) return { tone: 'amber', text: '已分叉' };
  if (s.behind > 0) return { tone: 'blue', text: '有更新' };
  if (s.ahead > 0) return { tone: 'violet', text: '未推送' };
  return { tone: 'green', text: '最新' };
}

export function outcomeText(o: Outcome): string {
  switch (o.kind) {
    case 'updated':
      return o.commits > 0 ? `拉取了 ${o.commits} 个提交` : '已更新';
    case 'up_to_date':
      return '已是最新';
    case 'fetched':
    case 'cloned':
      return '完成';
    case 'linked':
      return '目标已是同一仓库，已关联';
    case 'skipped':
      return `已跳过：${o.message}`;
    case 'failed':
      return `失败：${o.message}`;
  }
}

export function outcomeTone(o: Outcome): Tone {
  return o.kind === 'failed' ? 'red' : o.kind === 'skipped' ? 'amber' : 'green';
}

const SUMMARY_PARTS: readonly [keyof BatchSummary, string][] = [
  ['updated', '更新'],
  ['up_to_date', '已是最新'],
  ['fetched', '已 fetch'],
  ['cloned', '已 clone'],
  ['linked', '已关联'],
  ['skipped', '跳过'],
  ['failed', '失败'],
];

/** "Pull 完成：更新 2 · 已是最新 3"; a batch that selected nothing says so. */
export function batchSummaryText(s: BatchSummary): string {
  const label = OP_LABELS[s.op];
  if (s.total === 0) return `没有需要 ${label} 的仓库`;
  const parts = SUMMARY_PARTS.filter(([k]) => (s[k] as number) > 0).map(([k, name]) => `${name} ${s[k] as number}`);
  return `${label} 完成：${parts.join(' · ')}`;
}

/** How a summary is toasted: failures first, then skips. */
export function summaryTone(s: BatchSummary): 'error' | 'warning' | 'success' {
  return s.failed > 0 ? 'error' : s.skipped > 0 ? 'warning' : 'success';
}

/** Whether the row's last operation is still worth a line: skips and failures always, others for ten minutes. */
export const LAST_OP_SHOWN_MS = 600_000;
export function showsLastOp(r: Pick<Repo, 'last_op' | 'running'>, now: number): boolean {
  const op = r.last_op;
  if (!op || r.running) return false;
  return op.outcome.kind === 'skipped' || op.outcome.kind === 'failed' || now - op.at < LAST_OP_SHOWN_MS;
}

export type BranchShown = { text: string; detached: boolean } | null;

/** The branch of the status, "(detached)" for a status without one, else the default branch. */
export function branchLabel(status: RepoStatus | null, defaultBranch: string | null | undefined): BranchShown {
  if (status) return status.branch ? { text: status.branch, detached: false } : { text: '(detached)', detached: true };
  return defaultBranch ? { text: defaultBranch, detached: false } : null;
}

// --- remote addresses ------------------------------------------------------

export interface Remote {
  host: string;
  owner: string;
  name: string;
}

const URL_FORM = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/(.*)$/u;
const SHORT_FORM = /^([^/\\:]{2,}):(.*)$/su;

/**
 * Host, owner and name of a remote address: a URL ("scheme://[user@]host[:port]/path")
 * or the SSH short form ("[user@]host:path"); nothing for a `file` URL, a
 * Windows drive path or an address without host or path.
 */
export function parseRemote(text: string): Remote | null {
  const t = text.trim().replace(/\/+$/u, '');
  let host: string;
  let path: string;
  const url = URL_FORM.exec(t);
  if (url) {
    if (url[1]!.toLowerCase() === 'file') return null;
    // An address that names a scheme but no path is not taken for the short
    // form ("https" as a host).
    const rest = url[2]!;
    const slash = rest.indexOf('/');
    if (slash < 0) return null;
    const authority = rest.slice(0, slash);
    host = authority.slice(authority.lastIndexOf('@') + 1).split(':')[0]!;
    path = rest.slice(slash + 1);
  } else {
    const short = SHORT_FORM.exec(t);
    if (!short) return null;
    host = short[1]!.slice(short[1]!.lastIndexOf('@') + 1);
    path = short[2]!;
  }
  path = path.replace(/^\/+|\/+$/gu, '').replace(/\.git$/u, '');
  if (host === '' || path === '') return null;
  const cut = path.lastIndexOf('/');
  return { host: host.toLowerCase(), owner: cut < 0 ? '' : path.slice(0, cut), name: path.slice(cut + 1) };
}

function remoteKey(text: string): string {
  const p = parseRemote(text);
  return (p ? `${p.host}/${p.owner}/${p.name}` : text.trim().replace(/\.git$/u, '')).toLowerCase();
}

/** Whether two addresses name the same repository (".git", letter case and user or port aside). */
export function sameRemote(a: string, b: string): boolean {
  return remoteKey(a) === remoteKey(b);
}

/** The group named like the owner, letter case aside; none for an empty owner. */
export function groupByOwner<G extends { name: string }>(groups: readonly G[], owner: string): G | null {
  const o = owner.trim().toLowerCase();
  if (!o) return null;
  return groups.find((g) => g.name.toLowerCase() === o) ?? null;
}

/** Hosting services whose repositories can be listed. */
export const HOSTING_PROVIDERS: readonly string[] = ['github', 'gitlab', 'gitee'];
/** Providers whose token git can use for HTTPS. */
export const TOKEN_PROVIDERS: readonly string[] = ['github', 'gitlab'];

// What the SSH keys page derives from the agent record and its rows: offer
// positions, shortened paths and fingerprints, the delete sentence, and
// which mode switches need a confirmation first.

export type SshMode = 'agent' | 'files' | 'off';

export interface OfferedKey {
  id: string;
  name: string;
  fingerprint?: string;
  from_group: boolean;
  confirm?: boolean;
}

export interface KeyFile {
  path: string;
  key_id: string;
  name: string;
  default_path: boolean;
  exists: boolean;
}

export interface KeyFiles {
  files: KeyFile[];
  backups: { path: string; backup: string }[];
  config_block: boolean;
  config_path: string;
  problems: string[];
}

export interface RecentSign {
  at: number;
  key_name: string;
  client: string;
  host: string | null;
  allowed: boolean;
}

/** The answer of `ssh_agent_info`. */
export interface AgentInfo {
  mode: SshMode;
  running: boolean;
  error: string | null;
  endpoint: string;
  setup: { configured: boolean; config_path: string | null; snippet: string | null };
  group: { id: string; name: string } | null;
  offered: OfferedKey[];
  too_many: boolean;
  recent: RecentSign[];
  persist: boolean;
  cache: { count: number; saved_at: number } | null;
  files: KeyFiles | null;
}

/** One candidate of `ssh_scan`. */
export interface ScanCandidate {
  path: string;
  file_name: string;
  encrypted: boolean;
  algorithm: string;
  fingerprint: string;
  comment: string;
  problem: string | null;
  imported_as: string | null;
}

export const MODES: readonly { value: SshMode; label: string }[] = [
  { value: 'agent', label: 'SSH Agent' },
  { value: 'files', label: '私钥文件' },
  { value: 'off', label: '不提供' },
];

export function modeLabel(mode: SshMode): string {
  return MODES.find((m) => m.value === mode)?.label ?? mode;
}

export const MODE_SUBTITLES: Record<SshMode, string> = {
  agent: '私钥加密保存，内置 SSH Agent 让 ssh 和 git 直接使用，私钥不写到磁盘',
  files: '私钥加密保存，按顺序写进 ~/.ssh 给 ssh 和 git 直接读取',
  off: '私钥加密保存；现在不提供给 ssh，需要时复制公钥或导出到文件',
};

/** 1 + the key's place in the offered list; 0 when not offered, without a record or with mode off. */
export function offerPosition(info: Pick<AgentInfo, 'mode' | 'offered'> | null, id: string): number {
  if (!info || info.mode === 'off') return 0;
  return info.offered.findIndex((k) => k.id === id) + 1;
}

/** Every key's offer position at once (absent: 0), for lists that ask per row. */
export function offerPositions(info: Pick<AgentInfo, 'mode' | 'offered'> | null): ReadonlyMap<string, number> {
  const at = new Map<string, number>();
  if (!info || info.mode === 'off') return at;
  info.offered.forEach((k, i) => {
    if (!at.has(k.id)) at.set(k.id, i + 1);
  });
  return at;
}

/** Everything up to and including the first `.ssh` folder becomes `~/.ssh`; backslashes become slashes. */
export function displayPath(path: string): string {
  const m = /^(.*?)[\\/]\.ssh(?=[\\/]|$)/.exec(path);
  const short = m ? `~/.ssh${path.slice(m[0].length)}` : path;
  return short.replaceAll('\\', '/');
}

/** The fingerprint without "SHA256:", cut to 12 characters and an ellipsis. */
export function shortFingerprint(fp: string): string {
  const bare = fp.startsWith('SHA256:') ? fp.slice('SHA256:'.length) : fp;
  return bare.length > 12 ? `${bare.slice(0, 12)}…` : bare;
}

/** The row's second line: the algorithm and, when given, the shortened fingerprint. */
export function rowLine(subtitle: string | null | undefined): string {
  const text = subtitle ?? '';
  const at = text.indexOf(' · ');
  if (at < 0) return text;
  const fp = text.slice(at + 3);
  return fp ? `${text.slice(0, at)} · ${shortFingerprint(fp)}` : text.slice(0, at);
}

/** A flag reads as on unless stored exactly false. */
export function flagOn(value: unknown): boolean {
  return value !== false;
}

/** The key file written for a key in files mode, or null. */
export function writtenFile(info: AgentInfo | null, id: string): KeyFile | null {
  if (!info || info.mode !== 'files' || !info.files) return null;
  return info.files.files.find((f) => f.key_id === id) ?? null;
}

/** The delete confirmation's text. */
export function deleteSentence(writtenPath: string | null, exported: boolean): string {
  let s = '私钥会移到回收站，之后可以恢复。删除后不再提供给 ssh';
  if (writtenPath) s += `，${displayPath(writtenPath)} 会被删除`;
  if (exported) s += '；手动导出到磁盘的文件不会删除';
  return `${s}。`;
}

/** What choosing a mode does: nothing, switch at once, or ask first (into or out of files mode). */
export type ModePlan = 'none' | 'now' | 'confirm-files' | 'confirm-leave';

export function modePlan(current: SshMode, chosen: SshMode, busy = false): ModePlan {
  if (busy || current === chosen) return 'none';
  if (chosen === 'files') return 'confirm-files';
  if (current === 'files') return 'confirm-leave';
  return 'now';
}

/** The body of the leave-files confirmation. */
export function leaveFilesSentence(chosen: SshMode, files: KeyFiles | null): string {
  const n = files?.files.length ?? 0;
  const backups = files?.backups.length ?? 0;
  let s = `切换为“${modeLabel(chosen)}”后，Torvanel 写进 ~/.ssh 的 ${n} 个私钥文件和 config 里的那一段会删除`;
  if (backups > 0) s += `，原来的 ${backups} 个文件放回原处`;
  return `${s}。写入后被改动过的文件不会删除。`;
}

// The settings page's rules that need no screen: the choice rows, the cache
// labels and bar, the secret-file patterns, the password length and the
// Secret Key countdown.

/** The offered values, with a current value that is not among them added in order. */
export function choiceValues(offered: readonly number[], current: number): number[] {
  if (offered.includes(current)) return [...offered];
  return [...offered, current].sort((a, b) => a - b);
}

/** A cache limit in MB: "512" with the unit MB, or from 1,024 MB on in GB with at most one decimal. */
export function cacheSizeLabel(mb: number): { value: string; unit: 'MB' | 'GB' } {
  if (mb < 1024) return { value: String(mb), unit: 'MB' };
  const gb = Math.round((mb / 1024) * 10) / 10;
  return { value: String(gb), unit: 'GB' };
}

export interface CacheUsage {
  cached_bytes: number;
  pending_bytes: number;
  derived_bytes: number;
  limit_bytes?: number | null;
}

/** The bar's limit: the answered one, or the setting's when the answer has none. */
export function cacheLimit(usage: CacheUsage, fileCacheMb: number): number {
  return usage.limit_bytes ? usage.limit_bytes : fileCacheMb * 1_048_576;
}

/** Widths in percent of the cached, pending and derived segments, each at most 100. */
export function cacheBarWidths(usage: CacheUsage, fileCacheMb: number): [number, number, number] {
  const limit = cacheLimit(usage, fileCacheMb);
  const width = (bytes: number) => (limit > 0 ? Math.min(100, (Math.max(0, bytes) / limit) * 100) : 0);
  return [width(usage.cached_bytes), width(usage.pending_bytes), width(usage.derived_bytes)];
}

/** The pattern field's text as a list: split at "," "，" and line breaks, trimmed, empties dropped. */
export function splitPatterns(text: string): string[] {
  return text
    .split(/[,，\r\n]/u)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

export function joinPatterns(list: readonly string[]): string {
  return list.join(', ');
}

/** The list to send for the typed text, or null when it reads the same as the stored one. */
export function patternsToSend(text: string, stored: readonly string[]): string[] | null {
  const list = splitPatterns(text);
  return joinPatterns(list) === joinPatterns(stored) ? null : list;
}

/** A password's length in code points: an emoji counts once. */
export function codePointLength(text: string): number {
  return [...text].length;
}

export const MIN_PASSWORD_CHARS = 10;

/** Why a new master password cannot be sent, or null; the length is checked first. */
export function newPasswordProblem(next: string, repeat: string): string | null {
  if (codePointLength(next) < MIN_PASSWORD_CHARS) return `新主密码至少 ${MIN_PASSWORD_CHARS} 个字符`;
  if (next !== repeat) return '两次输入的新主密码不一致';
  return null;
}

/** How long the revealed Secret Key stays on screen. */
export const REVEAL_MS = 60_000;

/** Whole seconds left until the deadline, a fraction counting as a full second; never below 0. */
export function secondsLeft(deadline: number, now: number): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

/** The back end's defaults, standing in for keys a record leaves out. */
export const SETTING_DEFAULTS = {
  auto_lock_minutes: 15,
  clipboard_clear_secs: 30,
  biometric_enabled: false,
  file_cache_mb: 1024,
  file_strip_metadata: true,
  quota_poll_minutes: 30,
  quota_notify: true,
  quota_renew_days: 3,
  repo_root: null,
  repo_concurrency: 4,
  repo_fetch_minutes: 30,
  secret_auto: true,
  secret_patterns: ['.env', '.env.*', '*.pem', '*.key', '*.p12', '*.pfx', 'config/master.key', 'credentials.json'],
  update_auto: true,
  shortcut_panel: 'CommandOrControl+Shift+Space',
  shortcut_lock: 'CommandOrControl+Shift+L',
};

/** A record with every key the page shows; a missing or mistyped key reads as its default. */
export function withDefaults<T extends Record<string, unknown>>(record: T): T & typeof SETTING_DEFAULTS {
  const out: Record<string, unknown> = { ...SETTING_DEFAULTS, ...record };
  for (const [key, value] of Object.entries(SETTING_DEFAULTS)) {
    const got = out[key];
    const fits = value === null ? got === null || typeof got === 'string' : Array.isArray(value) ? Array.isArray(got) : typeof got === typeof value;
    if (!fits) out[key] = value;
  }
  return out as T & typeof SETTING_DEFAULTS;
}

// Texts and tests of the account list: the host of an address, the age of a
// password, when an old password was replaced, and the filter.

const DAY_MS = 86_400_000;

export interface Account {
  id: string;
  title: string;
  username: string;
  url: string;
  notes: string;
  updated_at?: number;
  password_changed_at?: number | null;
}

/** The host of an address, lower-cased; "" when it has none or holds white space. */
export function hostOf(address: string): string {
  let t = address.trim();
  const scheme = t.indexOf('://');
  if (scheme >= 0) t = t.slice(scheme + 3);
  else t = t.replace(/^mailto:/iu, '');
  t = t.split(/[/?#]/u)[0] ?? '';
  t = t.slice(t.lastIndexOf('@') + 1);
  if (t.startsWith('[')) {
    const end = t.indexOf(']');
    t = end >= 0 ? t.slice(1, end) : t.slice(1);
  } else {
    t = t.split(':')[0] ?? '';
  }
  return /\s/u.test(t) ? '' : t.toLowerCase();
}

const daysSince = (ms: number, now: number) => Math.floor((now - ms) / DAY_MS);

/** "密码 … 更新" for a password set at `ms`; stale from 180 days on; null without a time. */
export function passwordAge(ms: number | null | undefined, now: number = Date.now()): { text: string; stale: boolean } | null {
  if (ms === null || ms === undefined) return null;
  const n = daysSince(ms, now);
  const text =
    n < 1
      ? '密码今天更新'
      : n < 30
        ? `密码 ${n} 天前更新`
        : n < 365
          ? `密码 ${Math.floor(n / 30)} 个月前更新`
          : `密码 ${Math.floor(n / 365)} 年多没换`;
  return { text, stale: n >= 180 };
}

/** When an old password was replaced: "{d} 换下", or "今天换下 · {d}" / "{n} 天前换下 · {d}" within 30 days. */
export function replacedText(ms: number, now: number = Date.now()): string {
  const d = new Date(ms).toLocaleDateString('zh-CN');
  const n = daysSince(ms, now);
  if (n >= 30) return `${d} 换下`;
  return `${n < 1 ? '今天' : `${n} 天前`}换下 · ${d}`;
}

export const FILTER_FROM = 6;

/** Whether every white-space separated piece of the filter occurs in the account's texts. */
export function matchesFilter(a: Pick<Account, 'title' | 'username' | 'url' | 'notes'>, filter: string): boolean {
  const pieces = filter.toLowerCase().split(/\s+/u).filter(Boolean);
  const hay = [a.title, a.username, a.url, a.notes].map((t) => t ?? '').join(' ').toLowerCase();
  return pieces.every((p) => hay.includes(p));
}

/** The filter applies only from six accounts on and while it is not blank. */
export const filterActive = (count: number, filter: string) => count >= FILTER_FROM && /\S/u.test(filter);

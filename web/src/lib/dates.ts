// Relative time and expiry texts.

import type { Tone } from './tones';

export interface Badge {
  text: string;
  tone: Tone;
}

const DAY_MS = 86_400_000;

/** Parses "year-month-day" to its calendar day number (days since the epoch), or null. */
function calendarDay(date: string): number | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(date.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const ms = Date.UTC(y, mo - 1, d);
  const check = new Date(ms);
  // Reject dates such as 2025-02-30 that Date would roll over.
  if (check.getUTCFullYear() !== y || check.getUTCMonth() !== mo - 1 || check.getUTCDate() !== d) {
    return null;
  }
  return Math.round(ms / DAY_MS);
}

function localDay(now: Date): number {
  return Math.round(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) / DAY_MS);
}

/**
 * The expiry badge of an `expires_at` date, counted in calendar days from
 * today's local date; null for an empty or unparsable date.
 */
export function expiryBadge(date: string | null | undefined, now: Date = new Date()): Badge | null {
  if (!date) return null;
  const day = calendarDay(date);
  if (day === null) return null;
  const days = day - localDay(now);
  if (days < 0) return { text: '已过期', tone: 'red' };
  if (days === 0) return { text: '今天过期', tone: 'amber' };
  if (days <= 7) return { text: `${days} 天后过期`, tone: 'amber' };
  return { text: `${date} 过期`, tone: 'gray' };
}

/** The local date in the Chinese short form: 2025/3/7. */
export function shortDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
}

/** "刚刚", "{n} 分钟前", "{n} 小时前", "{n} 天前", else the short local date. */
export function relativeTime(ms: number, now: number = Date.now()): string {
  const diff = now - ms;
  if (diff < 0) return '刚刚';
  const minutes = Math.round(diff / 60_000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.round(hours / 24);
  if (days < 30) return `${days} 天前`;
  return shortDate(ms);
}

// Display rules of the server administration: the disk warning levels and
// the invite badges.

import type { Tone } from './tones';

export interface AdminStats {
  accounts: number;
  items: number;
  disk_total_bytes: number;
  disk_free_bytes: number;
  version: string;
}

export interface Invite {
  id: string;
  code?: string | null;
  note: string | null;
  created_at: number;
  expires_at: number;
  used_at: number | null;
  used_by_email: string | null;
}

export interface AdminUser {
  id: string;
  email: string;
  role: string;
  created_at: number;
  disabled: boolean;
  device_count: number;
  item_count: number;
  used_bytes: number;
  quota_bytes: number | null;
}

export type DiskLevel = 'normal' | 'warn' | 'full';

/** The free share of the server's disk: 1 while unknown or when the total is 0. */
export function freeShare(stats: Pick<AdminStats, 'disk_total_bytes' | 'disk_free_bytes'> | null): number {
  if (!stats || !(stats.disk_total_bytes > 0)) return 1;
  return stats.disk_free_bytes / stats.disk_total_bytes;
}

/** The server warns below 10 % free and refuses uploads below 2 %. */
export function diskLevel(f: number): DiskLevel {
  if (f < 0.02) return 'full';
  if (f < 0.1) return 'warn';
  return 'normal';
}

/** Colours of the disk bar and the version text per level. */
export const DISK_TONES: Record<DiskLevel, { bar: string; version: string }> = {
  full: { bar: 'var(--red)', version: 'var(--red)' },
  warn: { bar: 'var(--amber)', version: 'var(--amber)' },
  normal: { bar: 'var(--teal)', version: 'var(--ink-3)' },
};

const DAY_MS = 86_400_000;

/** "已被 {email} 使用", "已过期" or "{days} 天后过期" (days started, rounded up). */
export function inviteBadge(invite: Pick<Invite, 'used_at' | 'used_by_email' | 'expires_at'>, now: number): { text: string; tone: Tone } {
  if (invite.used_at !== null && invite.used_at !== undefined) {
    return { text: `已被 ${invite.used_by_email ?? ''} 使用`, tone: 'green' };
  }
  if (invite.expires_at < now) return { text: '已过期', tone: 'gray' };
  const days = Math.max(1, Math.ceil((invite.expires_at - now) / DAY_MS));
  return { text: `${days} 天后过期`, tone: 'amber' };
}

/** Only an invite nobody has used can be voided (an expired one too). */
export function canVoid(invite: Pick<Invite, 'used_at'>): boolean {
  return invite.used_at === null || invite.used_at === undefined;
}

/** The note a new invite is sent with: trimmed, null when nothing is left. */
export function inviteNote(typed: string): string | null {
  const t = typed.trim();
  return t === '' ? null : t;
}

/** Who the created-invite dialog says the code goes to. */
export function inviteRecipient(note: string | null | undefined): string {
  return note ? `「${note}」` : '对方';
}

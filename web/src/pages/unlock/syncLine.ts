// The sync line of the lock card.

import type { SyncInfo } from '@/bridge';
import { relativeTime } from '@/lib/dates';
import { syncPhaseLabels } from '@/lib/sync';
import type { Tone } from '@/lib/tones';

export function lockCardSyncLine(
  info: SyncInfo | null,
  now: number = Date.now(),
): { text: string; tone: Tone; pulse: boolean } {
  if (!info?.remote) return { text: '仅本机 · 点此开启同步', tone: 'gray', pulse: false };
  const { phase } = info.status;
  const last = info.status.last_sync_at ?? info.remote.last_sync_at;
  if (phase === 'idle' && last !== null && last !== undefined) {
    return { text: `已同步 · ${relativeTime(last, now)}`, tone: 'green', pulse: false };
  }
  const p = syncPhaseLabels[phase] ?? syncPhaseLabels.off;
  return { text: p.label, tone: p.tone, pulse: phase === 'syncing' };
}

import type { SyncPhase } from '@/bridge/types';
import type { Tone } from './tones';

export type SyncGlyph = 'cloud_off' | 'check' | 'arrows' | 'warning';

/** Label, tone and glyph of each sync phase. */
export const syncPhaseLabels: Record<SyncPhase, { label: string; tone: Tone; glyph: SyncGlyph }> = {
  off: { label: '未连接', tone: 'gray', glyph: 'cloud_off' },
  idle: { label: '已同步', tone: 'green', glyph: 'check' },
  syncing: { label: '同步中', tone: 'brand', glyph: 'arrows' },
  offline: { label: '服务器不可达', tone: 'amber', glyph: 'cloud_off' },
  error: { label: '需要处理', tone: 'red', glyph: 'warning' },
};

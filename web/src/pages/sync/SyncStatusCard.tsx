// The sync status: the phase with its tile, live push and the administrator
// badge, the last sync, the server and account, and disconnecting.

import { AlertTriangle, Check, CloudOff, RefreshCw, Zap } from 'lucide-react';
import { useState } from 'react';
import { api, type RemoteInfo, type SyncStatus } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { cx } from '@/lib/cx';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import { syncPhaseLabels, type SyncGlyph } from '@/lib/sync';
import type { Tone } from '@/lib/tones';
import { toneStyle } from '@/lib/tones';

const GLYPHS: Record<SyncGlyph, typeof Check> = { cloud_off: CloudOff, check: Check, arrows: RefreshCw, warning: AlertTriangle };

/** The big tile's tone: an error is amber here while its label stays red. */
const TILE_TONES: Record<SyncStatus['phase'], Tone> = { idle: 'green', syncing: 'brand', off: 'gray', offline: 'amber', error: 'amber' };

/** The message first, else the last sync (the status's, else the link's), else the first-sync note. */
export function statusLine(status: SyncStatus, remote: RemoteInfo, now: number = Date.now()): string {
  if (status.message) return status.message;
  const last = status.last_sync_at ?? remote.last_sync_at;
  if (last !== null && last !== undefined) return `上次同步 ${relativeTime(last, now)} · 版本 ${remote.last_seen_revision}`;
  return '尚未完成首次同步';
}

export function SyncStatusCard({ status, remote, onDisconnected }: { status: SyncStatus; remote: RemoteInfo; onDisconnected: () => void }) {
  const [asking, setAsking] = useState(false);
  const phase = syncPhaseLabels[status.phase];
  const Glyph = GLYPHS[phase.glyph];
  const syncing = status.phase === 'syncing';

  const disconnect = () => {
    setAsking(false);
    api.syncDisconnect().then(() => {
      toast.success('已断开同步', { description: '本机数据都还在，随时可以重新连接' });
      onDisconnected();
    }, toastError);
  };

  return (
    <section className="card relative overflow-hidden p-5" data-sync-status data-phase={status.phase}>
      <img
        src="/bg/mountains.webp"
        alt=""
        aria-hidden
        className="pointer-events-none absolute right-0 bottom-0 h-full w-1/2 object-cover object-right opacity-20 select-none [mask-image:linear-gradient(to_right,transparent,black_60%)]"
      />
      <div className="relative flex items-center gap-4">
        <div
          className="flex size-14 shrink-0 items-center justify-center rounded-2xl"
          style={toneStyle[TILE_TONES[status.phase]]}
          data-tile={TILE_TONES[status.phase]}
        >
          <Glyph size={26} className={cx(syncing && 'animate-spin')} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-[17px] font-semibold" style={{ color: `var(--${phase.tone === 'red' ? 'red' : 'ink'})` }} data-phase-label>
              {phase.label}
            </h2>
            {status.realtime && (
              <ToneChip tone="green">
                <Zap size={11} className="mr-0.5" />
                实时推送
              </ToneChip>
            )}
            {remote.role === 'admin' && <ToneChip tone="brand">管理员</ToneChip>}
          </div>
          <p className="mt-1 text-[13px] text-[var(--ink-3)]" data-status-line>
            {statusLine(status, remote)}
          </p>
        </div>
        <Button variant="outline" disabled={syncing} onClick={() => void api.syncNow().catch(() => {})}>
          <RefreshCw size={15} className={cx(syncing && 'animate-spin')} />
          立即同步
        </Button>
      </div>
      <div className="relative mt-5 grid grid-cols-3 gap-3 border-t border-[var(--line)] pt-4 text-[13px]">
        <Cell label="服务器">
          <span className="font-mono break-all" data-server>
            {remote.server_url.replace(/^[a-z][a-z0-9+.-]*:\/\//iu, '')}
          </span>
        </Cell>
        <Cell label="账号">
          <span className="break-all" data-account>
            {remote.email}
          </span>
        </Cell>
        <Cell label="加密">
          <span>端到端 · 服务器零知识</span>{' '}
          <button type="button" className="text-[12px] text-[var(--brand-ink)] underline-offset-2 hover:underline" onClick={() => setAsking(true)}>
            断开
          </button>
        </Cell>
      </div>
      <ConfirmDialog
        open={asking}
        onOpenChange={setAsking}
        title="断开同步？"
        description="本设备会从服务器上注销，本机数据全部保留。之后在这台电脑上的修改不会再同步到其他设备。"
        actionLabel="断开"
        onConfirm={disconnect}
      />
    </section>
  );
}

function Cell({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="min-w-0">
      <p className="text-[11.5px] text-[var(--ink-3)]">{label}</p>
      <div className="mt-0.5 text-[var(--ink)]">{children}</div>
    </div>
  );
}

// The footer of the panel's tab: quota state, repository state, or the copy
// confirmation and the keys of the selected row.

import { useState } from 'react';
import { ArrowDownToLine, Lock, RefreshCw, SquareArrowOutUpRight } from 'lucide-react';
import { api } from '@/bridge';
import { KeyCap } from '@/components/PageFrame';
import { Spinner } from '@/components/Spinner';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import type { QuotaView } from '@/lib/quota';
import { batchSummaryText, OP_LABELS, type BatchSummary, type Repo, type RepoBatch } from '@/lib/repos';
import { acceleratorText, modKeyText, withShortcut } from '@/lib/shortcuts';
import type { PanelRow, PanelTab } from './panelModel';

function OpenMain({ panelAccel }: { panelAccel: string }) {
  const label = panelAccel ? `打开主窗口（连按两次 ${acceleratorText(panelAccel)}）` : '打开主窗口';
  return (
    <IconButton label={label} onClick={() => api.openMainWindow().catch(toastError)}>
      <SquareArrowOutUpRight size={14} />
    </IconButton>
  );
}

const Bar = ({ children }: { children: React.ReactNode }) => (
  <footer className="flex min-h-[40px] items-center gap-2 border-t border-[var(--line)] px-3.5 py-1.5 text-[11.5px] text-[var(--ink-3)]">{children}</footer>
);

export function PanelFooter({
  tab,
  searching,
  selected,
  mark,
  quotaRows,
  repos,
  batch,
  panelAccel,
  lockAccel,
}: {
  tab: PanelTab;
  searching: boolean;
  selected: PanelRow | null;
  mark: string | null;
  quotaRows: readonly QuotaView[] | null;
  repos: readonly Repo[];
  batch: RepoBatch | null;
  panelAccel: string;
  lockAccel: string;
}) {
  if (tab === 3 && !searching) return <QuotaFooter rows={quotaRows ?? []} panelAccel={panelAccel} />;
  if (tab === 2 && !searching) return <RepoFooter repos={repos} batch={batch} panelAccel={panelAccel} />;

  const account = selected?.kind === 'account';
  return (
    <Bar>
      {mark ? (
        <span className="flex-1 rounded-md bg-[var(--green-soft)] px-2 py-1 font-medium text-[var(--green)]" data-copied>
          {mark.endsWith(':username') ? '已复制账号' : '已复制，稍后自动清空剪贴板'}
        </span>
      ) : (
        <span className="flex flex-1 flex-wrap items-center gap-x-2 gap-y-1" data-hints>
          <span>
            <KeyCap>Enter</KeyCap> {account ? '复制密码' : '复制'}
          </span>
          {account && (
            <span>
              <KeyCap>{modKeyText('Shift+C')}</KeyCap> 复制账号
            </span>
          )}
          <span>
            <KeyCap>{modKeyText('R')}</KeyCap> 显示
          </span>
        </span>
      )}
      <OpenMain panelAccel={panelAccel} />
      <IconButton label={withShortcut('锁定', lockAccel)} onClick={() => api.lock().catch(toastError)}>
        <Lock size={14} />
      </IconButton>
    </Bar>
  );
}

function QuotaFooter({ rows, panelAccel }: { rows: readonly QuotaView[]; panelAccel: string }) {
  const low = rows.filter((r) => r.low).length;
  const checking = rows.some((r) => r.checking);
  const newest = Math.max(0, ...rows.map((r) => r.snapshot?.fetched_at ?? 0));
  return (
    <Bar>
      <span className="flex-1" data-quota-footer>
        {low > 0 ? (
          <span className="text-[var(--red)]">{low} 个订阅余量不足</span>
        ) : newest > 0 ? (
          `更新于 ${relativeTime(newest)}`
        ) : (
          'AI 订阅余量'
        )}
      </span>
      <button
        type="button"
        disabled={checking || rows.length === 0}
        className="inline-flex h-7 items-center gap-1 rounded-lg px-2 text-[12px] text-[var(--ink-2)] hover:bg-[var(--bg-soft)] disabled:opacity-40"
        onClick={() => void api.quotaRefresh([], true).catch(toastError)}
      >
        {checking ? <Spinner size={13} /> : <RefreshCw aria-hidden size={13} />} 刷新
      </button>
      <OpenMain panelAccel={panelAccel} />
    </Bar>
  );
}

function RepoFooter({ repos, batch, panelAccel }: { repos: readonly Repo[]; batch: RepoBatch | null; panelAccel: string }) {
  const [pulling, setPulling] = useState(false);
  const behind = repos.filter((r) => !r.hidden && (r.status?.behind ?? 0) > 0).length;
  const pull = () => {
    setPulling(true);
    (api.repoRun('pull', null) as Promise<BatchSummary>)
      .then((summary) => void toast(batchSummaryText(summary)), toastError)
      .finally(() => setPulling(false));
  };
  return (
    <Bar>
      <span className="flex flex-1 items-center gap-1.5" data-repo-footer>
        {batch && batch.total > 1 ? (
          <span className="flex items-center gap-1.5 text-[var(--brand)]">
            <Spinner size={12} />
            {OP_LABELS[batch.op]} 中 {batch.done}/{batch.total}
          </span>
        ) : behind > 0 ? (
          <span className="text-[var(--blue)]">{behind} 个仓库有更新</span>
        ) : (
          <span>
            <KeyCap>Enter</KeyCap> VS Code <KeyCap>{modKeyText('T')}</KeyCap> 终端
          </span>
        )}
      </span>
      <button
        type="button"
        disabled={pulling || (batch !== null && !batch.background)}
        className="inline-flex h-7 items-center gap-1 rounded-lg px-2 text-[12px] text-[var(--ink-2)] hover:bg-[var(--bg-soft)] disabled:opacity-40"
        onClick={pull}
      >
        <ArrowDownToLine aria-hidden size={13} /> 全部 Pull
      </button>
      <OpenMain panelAccel={panelAccel} />
    </Bar>
  );
}

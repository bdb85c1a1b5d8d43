// The updater in one row: the running version, its status line and one
// action (see the update or check now). The settings page shows it.

import { ArrowUpRight, RefreshCw } from 'lucide-react';
import type { UpdateInfo } from '@/bridge';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/Spinner';
import { updateStatusText } from '@/lib/updates';
import { checkForUpdate } from './updateActions';

export function UpdateSummaryRow({ info, onOpenAbout }: { info: UpdateInfo; onOpenAbout: () => void }) {
  const status = updateStatusText(info);
  const checking = info.phase === 'checking';
  return (
    <div className="flex items-center justify-between gap-4" data-update-summary>
      <div className="min-w-0">
        <p className="text-[13.5px] text-[var(--ink)]">
          当前版本 <span className="font-mono">v{info.current}</span>
        </p>
        <p
          className="mt-0.5 text-[12.5px]"
          data-update-status
          data-tone={status.tone ?? undefined}
          style={{ color: status.tone ? `var(--${status.tone})` : 'var(--ink-3)' }}
        >
          {status.text}
        </p>
      </div>
      {!info.disabled &&
        (info.available ? (
          <Button size="sm" onClick={onOpenAbout}>
            <ArrowUpRight size={14} /> 查看更新
          </Button>
        ) : (
          <Button size="sm" variant="outline" disabled={info.phase !== 'idle'} onClick={() => void checkForUpdate()}>
            {checking ? <Spinner size={14} /> : <RefreshCw size={14} />} 检查更新
          </Button>
        ))}
    </div>
  );
}

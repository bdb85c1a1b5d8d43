// Tab 3: each subscription's most-used window (or its balance), with the
// quota page's rules and views.

import { ProviderMark } from '@/components/ProviderMark';
import { ErrorRow, RemainingBar } from '@/components/quota/QuotaViews';
import { Spinner } from '@/components/Spinner';
import { mostUsedWindow, resetText, windowLabelText, windowValueText, type QuotaView } from '@/lib/quota';

function statusLine(row: QuotaView): string {
  const most = mostUsedWindow(row);
  if (most) {
    const reset = resetText(most.resets_at);
    return windowLabelText(most.label) + (reset ? ` · ${reset}` : '');
  }
  const money = row.snapshot?.windows.find((w) => w.kind.type === 'money');
  if (money) return windowLabelText(money.label);
  return row.auto ? '正在查询…' : row.plan || '手动记录';
}

export function QuotaRows({ rows }: { rows: readonly QuotaView[] }) {
  return (
    <div className="flex flex-col gap-1" data-quota-rows>
      {rows.map((row) => {
        const most = mostUsedWindow(row);
        const money = row.snapshot?.windows.find((w) => w.kind.type === 'money') ?? null;
        const value = most ?? money;
        return (
          <div key={row.id} className="flex items-start gap-2.5 rounded-[10px] px-2 py-2" data-quota={row.id}>
            <ProviderMark provider={row.provider} fallback={row.name} size="sm" />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-1.5 text-[13px] font-medium text-[var(--ink)]">
                <span className="truncate">{row.name}</span>
                {row.checking && <Spinner size={12} />}
                {row.low && <span aria-label="余量不足" className="size-1.5 shrink-0 rounded-full bg-[var(--red)]" data-low />}
                {value && (
                  <span className="ml-auto shrink-0 text-[12.5px] tabular-nums" data-value>
                    {windowValueText(value)}
                  </span>
                )}
              </div>
              {most && <RemainingBar window={most} threshold={row.alert_threshold} />}
              <div className="mt-1 text-[11.5px] text-[var(--ink-3)]">
                {row.error ? <ErrorRow row={row} /> : <span data-line>{statusLine(row)}</span>}
              </div>
            </div>
          </div>
        );
      })}
    </div>
  );
}

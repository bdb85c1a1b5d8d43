// One subscription: its usage windows, what went wrong and what to do, and
// when it renews.

import { memo, type ButtonHTMLAttributes } from 'react';
import { Info, KeyRound, Pencil, RefreshCw } from 'lucide-react';
import { ProviderMark } from '@/components/ProviderMark';
import { ErrorRow, WindowRow } from '@/components/quota/QuotaViews';
import { ProviderKeyHints } from '@/components/quota/tools';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { cx } from '@/lib/cx';
import { relativeTime } from '@/lib/dates';
import { moneyLow, renewalSoon, renewalText, type QuotaView } from '@/lib/quota';

/** What a card asks of its page; stable functions, so an unchanged card is not drawn again. */
export interface CardActions {
  onRefresh: (id: string) => void;
  onEdit: (id: string) => void;
  onGuide: (tool: string, rejected: boolean) => void;
  /** Holds the card's element by id (null when it goes), for scrolling it into view. */
  onMount: (id: string, el: HTMLElement | null) => void;
}

/** A small icon button with a native title: a page of many cards draws no tooltip roots. */
function CardButton({ label, children, ...props }: ButtonHTMLAttributes<HTMLButtonElement> & { label: string }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      className="inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] transition outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-30"
      {...props}
    >
      {children}
    </button>
  );
}

function ManualDetails({ row }: { row: QuotaView }) {
  const rows = (
    [
      ['套餐', row.plan],
      ['月费', row.monthly_price],
      ['下次续费', row.renew_on],
    ] as const
  ).filter(([, v]) => v);
  if (rows.length === 0) {
    return <p className="text-[12.5px] text-[var(--ink-3)]">没有接口可查，可以在编辑里记下套餐和续费日，到期前提醒。</p>;
  }
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-[12.5px]" data-manual>
      {rows.map(([k, v]) => (
        <div key={k} className="contents">
          <dt className="text-[var(--ink-3)]">{k}</dt>
          <dd className="selectable text-[var(--ink)]">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

// The list keeps unchanged rows as the same objects across answers, so a
// measurement redraws only the cards it changed.
export const QuotaCard = memo(function QuotaCard({
  row,
  highlighted,
  onRefresh,
  onEdit,
  onGuide,
  onMount,
}: { row: QuotaView; highlighted: boolean } & CardActions) {
  const windows = row.snapshot?.windows ?? [];
  const err = row.error;
  const local = row.source?.kind === 'local' ? row.source.local : null;
  const keyHint = err && row.source?.kind === 'key' && !err.transient ? ProviderKeyHints[row.provider] : undefined;
  const renewal = renewalText(row);
  return (
    <article
      ref={(el) => onMount(row.id, el)}
      data-card={row.id}
      data-highlighted={highlighted || undefined}
      className={cx(
        'card flex flex-col gap-3 p-4 transition-shadow',
        row.low && 'border-[var(--red)]/40',
        highlighted && 'ring-2 ring-[var(--brand)]',
      )}
    >
      <header className="flex items-start gap-3">
        <ProviderMark provider={row.provider} fallback={row.name} />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <h2 className="truncate text-[14px] font-semibold text-[var(--ink)]">{row.name}</h2>
            {row.plan && <ToneChip tone="brand">{row.plan}</ToneChip>}
            {row.experimental && <ToneChip tone="violet">实验</ToneChip>}
            {row.low && <ToneChip tone="red">余量不足</ToneChip>}
          </div>
          <p className="truncate text-[12px] text-[var(--ink-3)]" data-source>
            {row.source?.label ?? '手动记录'}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-0.5">
          {row.auto && (
            <CardButton label="刷新" disabled={row.checking} onClick={() => onRefresh(row.id)}>
              <RefreshCw size={14} className={cx(row.checking && 'animate-spin')} />
            </CardButton>
          )}
          <CardButton label="编辑" onClick={() => onEdit(row.id)}>
            <Pencil size={14} />
          </CardButton>
        </div>
      </header>

      <div className="flex flex-col gap-3">
        {windows.length > 0 ? (
          <div className="flex flex-col gap-2.5" data-windows style={{ opacity: err && !err.transient ? 0.6 : 1 }}>
            {windows.map((w, i) => (
              <WindowRow key={i} window={w} threshold={row.alert_threshold} moneyLow={moneyLow(row, w)} />
            ))}
          </div>
        ) : row.auto && !err ? (
          <p className="flex items-center gap-1.5 text-[12.5px] text-[var(--ink-3)]" data-querying>
            <Spinner size={13} /> 正在查询…
          </p>
        ) : (
          <ManualDetails row={row} />
        )}

        <ErrorRow row={row} />
        {err && local && (
          <button
            type="button"
            data-guide-link
            onClick={() => onGuide(local, err.kind === 'rejected')}
            className="inline-flex items-center gap-1 self-start rounded text-[12px] text-[var(--brand-ink)] outline-none hover:underline focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
          >
            <Info aria-hidden size={13} /> 怎么解决、什么情况下会查不到
          </button>
        )}
        {keyHint && (
          <p className="rounded-[10px] bg-[var(--bg-soft)] px-3 py-2 text-[12px] text-[var(--ink-3)]" data-key-hint>
            {keyHint}
          </p>
        )}
        {err?.kind === 'authorization' && (
          <Button variant="outline" size="sm" className="self-start" onClick={() => onRefresh(row.id)}>
            <KeyRound size={13} /> 授权读取
          </Button>
        )}
      </div>

      <footer className="mt-auto flex items-center justify-between gap-3 border-t border-[var(--line)] pt-2.5 text-[11.5px] text-[var(--ink-3)]">
        <span data-updated>
          {row.snapshot ? `更新于 ${relativeTime(row.snapshot.fetched_at)}` : row.auto ? '还没有数据' : '不自动查询'}
        </span>
        {renewal && (
          <span data-renewal style={renewalSoon(row) ? { color: 'var(--amber)' } : undefined}>
            {renewal}
            {row.monthly_price ? ` · ${row.monthly_price}` : ''}
          </span>
        )}
      </footer>
    </article>
  );
});

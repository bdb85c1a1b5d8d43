// The small views of a measured subscription: a remaining bar, one usage
// window per line, and the line of a failed measurement.

import { Clock, KeyRound, TriangleAlert } from 'lucide-react';
import { cx } from '@/lib/cx';
import {
  barWidth,
  errorLine,
  remainingPercent,
  remainingTone,
  resetText,
  windowLabelText,
  windowValueText,
  type QuotaTone,
  type QuotaView,
  type QuotaWindow,
} from '@/lib/quota';

const TONE_COLOUR: Record<QuotaTone, string> = { brand: 'var(--brand)', amber: 'var(--amber)', red: 'var(--red)' };

export function RemainingBar({ window: w, threshold }: { window: QuotaWindow; threshold: number }) {
  const left = remainingPercent(w);
  if (left === null) return null;
  const tone = remainingTone(left, threshold);
  return (
    <div className="mt-1.5 h-1.5 overflow-hidden rounded-full bg-[var(--bg-soft)]" data-bar>
      <div
        className="h-full rounded-full"
        data-tone={tone}
        style={{ width: `${barWidth(left)}%`, background: TONE_COLOUR[tone] }}
      />
    </div>
  );
}

export function WindowRow({
  window: w,
  threshold,
  moneyLow,
  now,
}: {
  window: QuotaWindow;
  threshold: number;
  moneyLow: boolean;
  now?: number;
}) {
  const money = w.kind.type === 'money';
  const tone: QuotaTone | 'neutral' = money ? (moneyLow ? 'red' : 'neutral') : remainingTone(remainingPercent(w), threshold);
  const reset = resetText(w.resets_at, now);
  return (
    <div data-window>
      <div className="flex items-baseline gap-2 text-[13px]">
        <span className="text-[var(--ink)]">{windowLabelText(w.label)}</span>
        {reset && <span className="text-[11.5px] text-[var(--ink-3)]">{reset}</span>}
        <span
          data-value
          data-tone={tone}
          className="ml-auto font-medium tabular-nums"
          style={{ color: tone === 'neutral' ? 'var(--ink)' : TONE_COLOUR[tone] }}
        >
          {windowValueText(w)}
        </span>
      </div>
      <RemainingBar window={w} threshold={threshold} />
    </div>
  );
}

export function ErrorRow({ row }: { row: Pick<QuotaView, 'error'> }) {
  const line = errorLine(row);
  if (!line) return null;
  const Icon = line.icon === 'clock' ? Clock : line.icon === 'key' ? KeyRound : TriangleAlert;
  return (
    <p
      data-error
      data-tone={line.tone}
      className={cx('selectable flex items-start gap-1.5 text-[12.5px]')}
      style={{ color: line.tone === 'red' ? 'var(--red)' : 'var(--amber)' }}
    >
      <Icon aria-hidden size={13} className="mt-0.5 shrink-0" />
      <span>{line.text}</span>
    </p>
  );
}

// The settings page's frame pieces: a section card, a labelled row, and the
// row of choice buttons every numeric setting uses.

import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import { cx } from '@/lib/cx';
import { choiceValues } from './model';

export function Section({
  id,
  icon: Icon,
  title,
  description,
  children,
}: {
  id: string;
  icon: LucideIcon;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <section
      data-section={id}
      aria-label={title}
      className="rounded-[var(--radius-lg,14px)] border border-[var(--line)] bg-[var(--card)] px-5 py-4 shadow-[var(--shadow-card,none)]"
    >
      <header className="mb-2 flex items-start gap-3">
        <span
          aria-hidden
          className="mt-0.5 flex size-8 shrink-0 items-center justify-center rounded-lg bg-[var(--brand-soft)] text-[var(--brand-ink)]"
        >
          <Icon size={16} />
        </span>
        <div className="min-w-0">
          <h2 className="text-[14px] font-semibold text-[var(--ink)]">{title}</h2>
          <p className="text-[12px] text-[var(--ink-3)]">{description}</p>
        </div>
      </header>
      <div className="divide-y divide-[var(--line)]">{children}</div>
    </section>
  );
}

export type HintTone = 'muted' | 'red' | 'brand';

const HINT_TONES: Record<HintTone, string> = {
  muted: 'text-[var(--ink-3)]',
  red: 'text-[var(--red)]',
  brand: 'text-[var(--brand-ink)]',
};

/** A setting: its label and hint on the left, its control on the right. */
export function Row({
  id,
  labelId,
  label,
  hint,
  hintTone = 'muted',
  children,
  below,
}: {
  id: string;
  labelId?: string;
  label: ReactNode;
  hint?: ReactNode;
  hintTone?: HintTone;
  children?: ReactNode;
  below?: ReactNode;
}) {
  return (
    <div data-row={id} className="py-3">
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0">
          <div id={labelId} data-label className="text-[13px] font-medium text-[var(--ink)]">
            {label}
          </div>
          {hint && (
            <div data-hint data-tone={hintTone} className={cx('mt-0.5 text-[12px]', HINT_TONES[hintTone])}>
              {hint}
            </div>
          )}
        </div>
        {children && <div className="flex shrink-0 items-center gap-2">{children}</div>}
      </div>
      {below}
    </div>
  );
}

/**
 * Choice buttons for a number. A current value that is not offered is shown
 * in order among the others, selected; clicking the current value does nothing.
 */
export function SettingChoices({
  value,
  options,
  unit,
  label,
  name,
  onChange,
}: {
  value: number;
  options: readonly number[];
  unit: string;
  label?: (value: number) => ReactNode | null;
  name: string;
  onChange: (value: number) => void;
}) {
  return (
    <div role="radiogroup" aria-label={name} className="inline-flex flex-wrap rounded-[10px] bg-[var(--bg-soft)] p-0.5">
      {choiceValues(options, value).map((v) => {
        const chosen = v === value;
        const own = label?.(v) ?? null;
        return (
          <button
            key={v}
            type="button"
            role="radio"
            aria-checked={chosen}
            data-value={v}
            onClick={() => !chosen && onChange(v)}
            className={cx(
              'h-7 min-w-10 rounded-lg px-2.5 text-[12px] tabular-nums transition outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
              chosen ? 'bg-[var(--card)] font-medium text-[var(--ink)] shadow-sm' : 'text-[var(--ink-2)] hover:text-[var(--ink)]',
            )}
          >
            {own ?? (
              <>
                {v}
                <span className="ml-0.5 text-[10.5px] text-[var(--ink-3)]">{unit}</span>
              </>
            )}
          </button>
        );
      })}
    </div>
  );
}

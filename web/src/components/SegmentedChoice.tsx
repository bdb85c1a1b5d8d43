import { cx } from '@/lib/cx';

/** A row of buttons of which exactly one is chosen. */
export function SegmentedChoice<T extends string>({
  options,
  value,
  onChange,
  label,
  className,
}: {
  options: readonly { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
  className?: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} className={cx('inline-flex rounded-[10px] bg-[var(--bg-soft)] p-0.5', className)}>
      {options.map((o) => {
        const chosen = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={chosen}
            onClick={() => onChange(o.value)}
            className={cx(
              'h-7 rounded-lg px-3 text-[12px] transition outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
              chosen ? 'bg-[var(--card)] font-medium text-[var(--ink)] shadow-sm' : 'text-[var(--ink-2)] hover:text-[var(--ink)]',
            )}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

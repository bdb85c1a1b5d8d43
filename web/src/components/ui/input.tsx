import type { ComponentProps } from 'react';
import { cx } from '@/lib/cx';

/** The shared text input: 36 px high, 10 px radius, a brand ring on focus. */
export function Input({ className, ...props }: ComponentProps<'input'>) {
  return (
    <input
      className={cx(
        'h-9 w-full rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-3 text-[13px] text-[var(--ink)]',
        'placeholder:text-[var(--ink-4)] outline-none focus-visible:border-[var(--brand)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/25',
        'disabled:opacity-50',
        className,
      )}
      {...props}
    />
  );
}

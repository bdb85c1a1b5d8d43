import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { cx } from '@/lib/cx';
import { Tooltip } from './tooltip';

/** A 28 px square button with a tooltip and an assistive label from `label`. */
export function IconButton({
  label,
  variant = 'default',
  className,
  children,
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & {
  label: string;
  variant?: 'default' | 'danger';
  children: ReactNode;
}) {
  return (
    <Tooltip label={label}>
      <button
        type="button"
        aria-label={label}
        className={cx(
          'inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] transition outline-none',
          'focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-30',
          variant === 'danger'
            ? 'hover:bg-[var(--red-soft)] hover:text-[var(--red)]'
            : 'hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]',
          className,
        )}
        {...props}
      >
        {children}
      </button>
    </Tooltip>
  );
}

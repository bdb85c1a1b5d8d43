import type { ButtonHTMLAttributes } from 'react';
import { cx } from '@/lib/cx';

export type ButtonVariant = 'primary' | 'outline' | 'ghost' | 'danger';

const VARIANTS: Record<ButtonVariant, string> = {
  primary:
    'text-white bg-gradient-to-b from-[var(--brand-hi)] to-[var(--brand-lo)] shadow-[var(--shadow-btn)] hover:brightness-105',
  outline: 'border border-[var(--line-strong)] bg-[var(--card)] text-[var(--ink)] hover:bg-[var(--bg-soft)]',
  ghost: 'text-[var(--ink-2)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]',
  danger: 'bg-[var(--red)] text-white hover:brightness-105',
};

/** A text button in one of the shared styles. */
export function Button({
  variant = 'primary',
  size = 'default',
  className,
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: 'default' | 'sm' }) {
  return (
    <button
      type="button"
      className={cx(
        'inline-flex items-center justify-center gap-1.5 rounded-[var(--radius)] font-medium transition outline-none',
        'focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-50',
        size === 'sm' ? 'h-8 px-3 text-[12px]' : 'h-9 px-4 text-[13px]',
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}

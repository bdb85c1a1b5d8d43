// The pieces of page frame every page of the main window uses.

import type { ReactNode } from 'react';
import { cx } from '@/lib/cx';

export function PageHeader({
  title,
  count,
  subtitle,
  actions,
}: {
  title: string;
  count?: number;
  subtitle?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <header className="flex items-end justify-between gap-4">
      <div className="min-w-0">
        <h1 className="text-[24px] leading-tight font-semibold text-[var(--ink)]">
          {title}
          {count !== undefined && <span className="ml-2 text-[14px] font-normal text-[var(--ink-3)]">{count}</span>}
        </h1>
        {subtitle && <p className="mt-1 text-[13px] text-[var(--ink-3)]">{subtitle}</p>}
      </div>
      {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
    </header>
  );
}

export function EmptyState({
  icon,
  title,
  text,
  action,
}: {
  icon: ReactNode;
  title: string;
  text?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="flex flex-col items-center justify-center px-6 py-12 text-center">
      <div
        aria-hidden
        className="mb-4 flex size-14 items-center justify-center rounded-2xl text-[var(--brand-ink)]"
        style={{ background: 'linear-gradient(135deg, var(--brand-soft), var(--bg-soft))' }}
      >
        {icon}
      </div>
      <p className="text-[15px] font-semibold text-[var(--ink)]">{title}</p>
      {text && <p className="mt-1.5 max-w-[24rem] text-[13px] text-[var(--ink-3)]">{text}</p>}
      {action && <div className="mt-4">{action}</div>}
    </div>
  );
}

/** A small bordered key label. */
export function KeyCap({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <kbd
      className={cx(
        'inline-flex h-5 min-w-5 items-center justify-center rounded-[5px] border border-[var(--line-strong)] bg-[var(--card)] px-1.5 font-mono text-[10.5px] text-[var(--ink-3)]',
        className,
      )}
    >
      {children}
    </kbd>
  );
}

// The clickable body of a list row: Enter opens it like a click, and the
// selected row carries the brand tint and a bar on its left edge.

import type { ReactNode } from 'react';
import { cx } from '@/lib/cx';

export function RowButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <div
      role="button"
      tabIndex={0}
      aria-current={active || undefined}
      onClick={onClick}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onClick();
      }}
      className={cx(
        'relative flex items-start gap-3 rounded-xl px-3 py-2.5 outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
        active ? 'bg-[var(--brand-soft)]' : 'hover:bg-[var(--bg-soft)]',
      )}
    >
      {active && <span aria-hidden className="absolute top-2 bottom-2 left-0 w-[3px] rounded-full bg-[var(--brand)]" />}
      {children}
    </div>
  );
}

// A round toggle in a row of filters (groups, categories, facets).

import type { ReactNode } from 'react';
import { cx } from '@/lib/cx';

export function FilterChip({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={cx(
        'inline-flex h-7 items-center rounded-full px-3 text-[12px] transition outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
        active
          ? 'bg-[var(--brand-soft)] font-medium text-[var(--brand-ink)]'
          : 'bg-[var(--card)] text-[var(--ink-2)] ring-1 ring-[var(--line)] hover:text-[var(--ink)]',
      )}
    >
      {children}
    </button>
  );
}

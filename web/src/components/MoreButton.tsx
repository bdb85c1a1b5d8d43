// The "更多" button that opens a row's menu: a menu trigger's child, so it
// takes the trigger's props and ref. `className` sets the hover background
// the row's surface calls for.

import type { ComponentProps } from 'react';
import { Ellipsis } from 'lucide-react';
import { cx } from '@/lib/cx';

export function MoreButton({ className, ...props }: ComponentProps<'button'>) {
  return (
    <button
      type="button"
      title="更多"
      aria-label="更多"
      className={cx(
        'inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
        className,
      )}
      {...props}
    >
      <Ellipsis size={15} />
    </button>
  );
}

import type { ReactNode } from 'react';
import { Tooltip as T } from 'radix-ui';

/** Tooltips of every window open without delay. */
export function TooltipProvider({ children }: { children: ReactNode }) {
  return <T.Provider delayDuration={0}>{children}</T.Provider>;
}

export function Tooltip({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <T.Root>
      <T.Trigger asChild>{children}</T.Trigger>
      <T.Portal>
        <T.Content
          sideOffset={4}
          className="z-50 rounded-md bg-[var(--ink)] px-2 py-1 text-[12px] text-[var(--bg)] shadow-[var(--shadow-pop)]"
        >
          {label}
        </T.Content>
      </T.Portal>
    </T.Root>
  );
}

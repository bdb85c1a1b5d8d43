import type { ComponentProps } from 'react';
import { DropdownMenu as M } from 'radix-ui';
import { cx } from '@/lib/cx';

export const DropdownMenu = M.Root;
export const DropdownMenuTrigger = M.Trigger;

export function DropdownMenuContent({ className, ...props }: ComponentProps<typeof M.Content>) {
  return (
    <M.Portal>
      <M.Content
        align="start"
        sideOffset={4}
        className={cx(
          'z-50 min-w-[8rem] rounded-[var(--radius)] border border-[var(--line)] bg-[var(--card)] p-1 text-[13px] shadow-[var(--shadow-pop)]',
          className,
        )}
        {...props}
      />
    </M.Portal>
  );
}

export function DropdownMenuItem({
  variant = 'default',
  className,
  ...props
}: ComponentProps<typeof M.Item> & { variant?: 'default' | 'destructive' }) {
  return (
    <M.Item
      data-variant={variant}
      className={cx(
        'flex h-8 cursor-default items-center gap-2 rounded-md px-2 outline-none select-none',
        'data-[disabled]:opacity-50',
        variant === 'destructive'
          ? 'text-[var(--red)] data-[highlighted]:bg-[var(--red-soft)]'
          : 'text-[var(--ink)] data-[highlighted]:bg-[var(--brand-soft)] data-[highlighted]:text-[var(--brand-ink)]',
        className,
      )}
      {...props}
    />
  );
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<typeof M.Separator>) {
  return <M.Separator className={cx('my-1 h-px bg-[var(--line)]', className)} {...props} />;
}

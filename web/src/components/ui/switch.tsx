import type { ComponentProps } from 'react';
import { Switch as S } from 'radix-ui';
import { cx } from '@/lib/cx';

/** A switch, 32 × 18.4 px by default or 24 × 14 px small. */
export function Switch({
  size = 'default',
  className,
  ...props
}: ComponentProps<typeof S.Root> & { size?: 'default' | 'sm' }) {
  const sm = size === 'sm';
  return (
    <S.Root
      data-size={size}
      className={cx(
        'inline-flex shrink-0 items-center rounded-full border border-transparent transition outline-none',
        'bg-[var(--line-strong)] data-[state=checked]:bg-[var(--brand)] disabled:opacity-50',
        'focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30',
        sm ? 'h-[14px] w-6' : 'h-[18.4px] w-8',
        className,
      )}
      {...props}
    >
      <S.Thumb
        className={cx(
          'block rounded-full bg-white shadow transition-transform data-[state=unchecked]:translate-x-0',
          sm ? 'size-3 data-[state=checked]:translate-x-[10px]' : 'size-4 data-[state=checked]:translate-x-[14px]',
        )}
      />
    </S.Root>
  );
}

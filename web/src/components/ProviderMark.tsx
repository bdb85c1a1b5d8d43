import type { ReactElement } from 'react';
import { cloneElement, isValidElement } from 'react';
import { cx } from '@/lib/cx';
import { providerMark } from '@/lib/providers';
import { toneStyle } from '@/lib/tones';

const SIZES = {
  sm: { box: 28, radius: 8, font: 12, icon: 16 },
  md: { box: 36, radius: 10, font: 14, icon: 16 },
  lg: { box: 48, radius: 14, font: 19, icon: 24 },
} as const;

export type MarkSize = keyof typeof SIZES;

/** A square tile with the provider's letter (or an icon) in its tone. */
export function ProviderMark({
  provider,
  fallback,
  size = 'md',
  icon,
  className,
}: {
  provider?: string | null;
  fallback?: string | null;
  size?: MarkSize;
  icon?: ReactElement<{ size?: number }>;
  className?: string;
}) {
  const { key, tone, letter } = providerMark(provider, fallback);
  const s = SIZES[size];
  return (
    <span
      data-provider={key}
      data-tone={tone}
      aria-hidden
      className={cx('inline-flex shrink-0 items-center justify-center font-semibold', className)}
      style={{
        ...toneStyle[tone],
        width: s.box,
        height: s.box,
        borderRadius: s.radius,
        fontSize: s.font,
      }}
    >
      {icon && isValidElement(icon) ? cloneElement(icon, { size: s.icon }) : letter}
    </span>
  );
}

import type { ReactNode } from 'react';
import { cx } from '@/lib/cx';
import { toneStyle, type Tone } from '@/lib/tones';

/** A small pill of text in one of the shared tones (gray by default). */
export function ToneChip({
  tone = 'gray',
  className,
  children,
}: {
  tone?: Tone;
  className?: string;
  children: ReactNode;
}) {
  return (
    <span
      data-tone={tone}
      className={cx(
        'inline-flex h-[22px] items-center rounded-full px-2 text-[11px] font-medium whitespace-nowrap',
        className,
      )}
      style={toneStyle[tone]}
    >
      {children}
    </span>
  );
}

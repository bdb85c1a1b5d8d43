// A card with a tinted icon, a title and a one-line description at its head.

import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { toneStyle, type Tone } from '@/lib/tones';

export function TitledCard({
  icon: Icon,
  tone,
  title,
  description,
  aside,
  children,
  ...data
}: {
  icon: LucideIcon;
  tone: Tone;
  title: string;
  description: string;
  aside?: ReactNode;
  children: ReactNode;
  [key: `data-${string}`]: unknown;
}) {
  return (
    <section className="card p-5" {...data}>
      <header className="mb-3 flex items-start gap-3">
        <span className="flex size-9 shrink-0 items-center justify-center rounded-xl" style={toneStyle[tone]}>
          <Icon size={18} aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-[14.5px] font-semibold text-[var(--ink)]">{title}</h2>
          <p className="text-[12.5px] text-[var(--ink-3)]">{description}</p>
        </div>
        {aside && <div className="shrink-0 text-[13px] text-[var(--ink-2)]">{aside}</div>}
      </header>
      {children}
    </section>
  );
}

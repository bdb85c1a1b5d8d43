// Pieces shared by the onboarding's forms.

import type { ComponentProps, ReactNode } from 'react';
import { Check } from 'lucide-react';
import { IconField } from '@/components/IconField';
import { cx } from '@/lib/cx';
import type { StrengthScore } from './strength';

const STEPS = ['设置主密码', '保存恢复信息'] as const;

export function StepIndicator({ current }: { current: 1 | 2 }) {
  return (
    <ol className="mb-5 flex items-center gap-2 text-[12px]" aria-label="步骤">
      {STEPS.map((label, i) => {
        const n = i + 1;
        const done = n < current;
        const active = n === current;
        return (
          <li key={label} className="flex items-center gap-2" aria-current={active ? 'step' : undefined}>
            {i > 0 && <span aria-hidden className="h-px w-6 bg-[var(--line-strong)]" />}
            <span
              aria-hidden
              className={cx(
                'flex size-5 items-center justify-center rounded-full text-[11px] font-semibold',
                active || done ? 'bg-[var(--brand)] text-white' : 'bg-[var(--bg-soft)] text-[var(--ink-3)]',
              )}
            >
              {done ? <Check size={12} strokeWidth={3} /> : n}
            </span>
            <span className={active ? 'font-medium text-[var(--ink)]' : 'text-[var(--ink-3)]'}>{label}</span>
          </li>
        );
      })}
    </ol>
  );
}

export function OnboardingHeader({ eyebrow, title, children }: { eyebrow: string; title: string; children?: ReactNode }) {
  return (
    <div className="mb-5">
      <p className="text-[11px] font-medium tracking-[0.16em] text-[var(--brand-ink)]">{eyebrow}</p>
      <h2 className="mt-1.5 text-[26px] leading-tight font-semibold text-[var(--ink)]">{title}</h2>
      {children && <p className="mt-2 text-[13px] leading-relaxed text-[var(--ink-2)]">{children}</p>}
    </div>
  );
}

export function FieldLabel({ htmlFor, children }: { htmlFor: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className="mb-1.5 block text-[12.5px] font-medium text-[var(--ink-2)]">
      {children}
    </label>
  );
}

/** A labelled input of the onboarding forms; `onText` gets the text as typed, `children` sit below the field. */
export function LabeledField({
  id,
  label,
  onText,
  children,
  ...field
}: Omit<ComponentProps<typeof IconField>, 'id' | 'onChange' | 'children'> & {
  id: string;
  label: string;
  onText: (text: string) => void;
  children?: ReactNode;
}) {
  return (
    <div>
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <IconField id={id} onChange={(e) => onText(e.target.value)} {...field} />
      {children}
    </div>
  );
}

const METER_COLOURS: Record<StrengthScore, string> = {
  0: 'var(--red)',
  1: 'var(--amber)',
  2: 'var(--blue)',
  3: 'var(--green)',
  4: 'var(--green)',
};

export function StrengthMeter({ score, label }: { score: StrengthScore; label: string }) {
  return (
    <div className="mt-2 flex items-center gap-2" data-testid="strength" data-score={score}>
      <div className="flex flex-1 gap-1" aria-hidden>
        {[1, 2, 3, 4].map((i) => (
          <span
            key={i}
            className="h-1 flex-1 rounded-full"
            style={{ background: i <= score ? METER_COLOURS[score] : 'var(--line)' }}
          />
        ))}
      </div>
      <span className="w-8 text-right text-[11.5px] text-[var(--ink-2)]">{label}</span>
    </div>
  );
}

export function SwitchLink({ question, link, onClick }: { question: string; link: string; onClick: () => void }) {
  return (
    <p className="mt-5 text-center text-[12.5px] text-[var(--ink-3)]">
      {question}
      <button type="button" onClick={onClick} className="ml-1 font-medium text-[var(--brand-ink)] hover:underline">
        {link}
      </button>
    </p>
  );
}

// Colour tones shared by chips and marks: a soft fill with the full colour as text.

export type Tone = 'gray' | 'neutral' | 'brand' | 'red' | 'amber' | 'green' | 'blue' | 'violet' | 'teal';

export const toneStyle: Record<Tone, { background: string; color: string }> = {
  gray: { background: 'var(--bg-soft)', color: 'var(--ink-2)' },
  neutral: { background: 'var(--bg-soft)', color: 'var(--ink)' },
  brand: { background: 'var(--brand-soft)', color: 'var(--brand-ink)' },
  red: { background: 'var(--red-soft)', color: 'var(--red)' },
  amber: { background: 'var(--amber-soft)', color: 'var(--amber)' },
  green: { background: 'var(--green-soft)', color: 'var(--green)' },
  blue: { background: 'var(--blue-soft)', color: 'var(--blue)' },
  violet: { background: 'var(--violet-soft)', color: 'var(--violet)' },
  teal: { background: 'var(--teal-soft)', color: 'var(--teal)' },
};

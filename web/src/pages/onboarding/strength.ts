// The strength meter's rating of a new master password. Lengths count code
// points, so a Chinese phrase is rated by its characters, not its bytes.

export type StrengthScore = 0 | 1 | 2 | 3 | 4;

const LABELS = ['太短', '一般', '还行', '强', '很强'] as const;

export const MIN_PASSWORD_CODE_POINTS = 10;

export function codePoints(text: string): number {
  return Array.from(text).length;
}

export function passwordStrength(password: string): { score: StrengthScore; label: string | null } {
  if (password === '') return { score: 0, label: null };
  const classes =
    Number(/[a-z]/.test(password)) +
    Number(/[A-Z]/.test(password)) +
    Number(/[0-9]/.test(password)) +
    Number(/[^a-zA-Z0-9]/u.test(password));
  const n = codePoints(password);
  let points = n >= 16 ? 3 : n >= 12 ? 2 : n >= MIN_PASSWORD_CODE_POINTS ? 1 : 0;
  if (classes >= 3 && points > 0) points += 1;
  const score = Math.min(points, 4) as StrengthScore;
  return { score, label: LABELS[score] };
}

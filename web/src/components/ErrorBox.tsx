import { CircleAlert } from 'lucide-react';

/** A form's own failure box. */
export function ErrorBox({ message }: { message: string }) {
  if (!message) return null;
  return (
    <div
      role="alert"
      className="selectable flex items-start gap-2 rounded-[10px] border border-[var(--red)]/30 bg-[var(--red-soft)] px-3 py-2 text-[12.5px] text-[var(--red)]"
    >
      <CircleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
      <span data-testid="form-error">{message}</span>
    </div>
  );
}

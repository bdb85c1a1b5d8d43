import type { ReactNode } from 'react';
import { Check } from 'lucide-react';
import { cx } from '@/lib/cx';

/**
 * A square check box exposed as such to assistive technology. Its click does
 * not reach the elements around it, so it can sit inside a clickable row.
 */
export function CheckBox({
  checked,
  onChange,
  disabled,
  label,
  labelledBy,
  className,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label?: string;
  labelledBy?: string;
  className?: string;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      aria-labelledby={labelledBy}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        if (!disabled) onChange(!checked);
      }}
      className={cx(
        'inline-flex size-4 shrink-0 items-center justify-center rounded-[5px] border transition outline-none',
        'focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-40',
        checked ? 'border-[var(--brand)] bg-[var(--brand)] text-white' : 'border-[var(--line-strong)] bg-[var(--card)]',
        className,
      )}
    >
      {checked && <Check size={12} strokeWidth={3} />}
    </button>
  );
}

/** A check box with its clickable text beside it. */
export function CheckRow({
  id,
  checked,
  onChange,
  children,
}: {
  id: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
}) {
  return (
    <div className="flex items-start gap-2">
      <CheckBox checked={checked} onChange={onChange} labelledBy={id} className="mt-0.5" />
      <span id={id} className="cursor-pointer text-[13px] text-[var(--ink-2)]" onClick={() => onChange(!checked)}>
        {children}
      </span>
    </div>
  );
}

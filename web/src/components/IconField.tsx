// An input row with a leading icon. A secret field adds a show/hide button
// that the Tab key skips, so tabbing goes from field to field.

import { forwardRef, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { cx } from '@/lib/cx';

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> & {
  icon: ReactNode;
  secret?: boolean;
  type?: 'text' | 'email';
  height?: 44 | 48;
  mono?: boolean;
};

export const IconField = forwardRef<HTMLInputElement, Props>(function IconField(
  { icon, secret = false, type = 'text', height = 48, mono = false, className, readOnly, ...props },
  ref,
) {
  const [shown, setShown] = useState(false);
  return (
    <div
      className={cx(
        'flex items-center gap-2 rounded-[12px] border border-[var(--line-strong)] bg-[var(--card)] px-3 transition',
        'focus-within:border-[var(--brand-2)] focus-within:ring-2 focus-within:ring-[var(--brand-2)]/20',
        readOnly && 'opacity-60',
        className,
      )}
      style={{ height }}
    >
      <span aria-hidden className="shrink-0 text-[var(--ink-3)]">
        {icon}
      </span>
      <input
        ref={ref}
        type={secret && !shown ? 'password' : type}
        readOnly={readOnly}
        className={cx(
          'h-full min-w-0 flex-1 bg-transparent text-[14px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)]',
          mono && 'font-mono text-[13px]',
        )}
        {...props}
      />
      {secret && (
        <button
          type="button"
          tabIndex={-1}
          aria-label={shown ? '隐藏' : '显示'}
          onClick={() => setShown((s) => !s)}
          className="shrink-0 rounded-md p-1 text-[var(--ink-3)] hover:text-[var(--ink)]"
        >
          {shown ? <EyeOff size={16} /> : <Eye size={16} />}
        </button>
      )}
    </div>
  );
});

import type { ComponentProps, CSSProperties, ReactNode } from 'react';
import { Dialog as D } from 'radix-ui';
import { X } from 'lucide-react';
import { cx } from '@/lib/cx';

export const Dialog = D.Root;
export const DialogTrigger = D.Trigger;
export const DialogClose = D.Close;

/** The dark brown overlay shared by dialogs and alert dialogs. */
export const overlayClass =
  'fixed inset-0 z-50 bg-[rgb(40_24_12/0.3)] backdrop-blur-[2px] ' +
  'data-[state=open]:animate-[fade-in_100ms_ease-out] data-[state=closed]:animate-[fade-out_100ms_ease-in]';

/**
 * The width lives in `--dialog-w` (24 rem unless a screen asks for its own), so
 * a screen's width never races a default class; a 1 rem margin always remains
 * on either side of a narrow window.
 */
export const contentClass =
  'card fixed top-1/2 left-1/2 z-50 w-[min(var(--dialog-w,24rem),calc(100%-2rem))] -translate-x-1/2 -translate-y-1/2 p-5 ' +
  'shadow-[var(--shadow-pop)] outline-none ' +
  'data-[state=open]:animate-[zoom-in_100ms_ease-out] data-[state=closed]:animate-[zoom-out_100ms_ease-in]';

export function DialogContent({
  className,
  children,
  showClose = true,
  width,
  unblurred = false,
  style,
  ...props
}: ComponentProps<typeof D.Content> & {
  showClose?: boolean;
  /** The screen's own width in pixels; 24 rem when left out. */
  width?: number;
  /**
   * The page behind is only dimmed, not blurred: for dialogs whose long list
   * is filtered or scrolled, since software rendering blurs the page behind
   * again for every change drawn above it.
   */
  unblurred?: boolean;
}) {
  const sized = width === undefined ? style : ({ '--dialog-w': `${width}px`, ...style } as CSSProperties);
  return (
    <D.Portal>
      <D.Overlay className={unblurred ? cx(overlayClass, 'backdrop-filter-none!') : overlayClass} />
      <D.Content className={cx(contentClass, className)} style={sized} {...props}>
        {children}
        {showClose && (
          <D.Close
            aria-label="Close"
            className="absolute top-3 right-3 inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
          >
            <X size={16} />
          </D.Close>
        )}
      </D.Content>
    </D.Portal>
  );
}

export function DialogHeader({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cx('mb-4 flex flex-col gap-1.5 pr-6', className)}>{children}</div>;
}

export function DialogFooter({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={cx('mt-5 flex justify-end gap-2', className)}>{children}</div>;
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof D.Title>) {
  return <D.Title className={cx('text-base font-semibold text-[var(--ink)]', className)} {...props} />;
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof D.Description>) {
  return <D.Description className={cx('text-[13px] text-[var(--ink-3)]', className)} {...props} />;
}

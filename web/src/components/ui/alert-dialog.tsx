import { useRef, type ComponentProps, type ReactNode } from 'react';
import { AlertDialog as A } from 'radix-ui';
import { cx } from '@/lib/cx';
import { contentClass, overlayClass } from './dialog';
import { Button, type ButtonVariant } from './button';

export const AlertDialog = A.Root;
export const AlertDialogTrigger = A.Trigger;

export function AlertDialogContent({
  size = 'default',
  className,
  ...props
}: ComponentProps<typeof A.Content> & { size?: 'default' | 'sm' }) {
  return (
    <A.Portal>
      <A.Overlay className={overlayClass} />
      <A.Content
        data-size={size}
        className={cx(contentClass, size === 'sm' && '[--dialog-w:20rem]', className)}
        {...props}
      />
    </A.Portal>
  );
}

export function AlertDialogHeader({ children }: { children: ReactNode }) {
  return <div className="mb-4 flex flex-col gap-1.5">{children}</div>;
}

export function AlertDialogFooter({ children }: { children: ReactNode }) {
  return <div className="mt-5 flex justify-end gap-2">{children}</div>;
}

export function AlertDialogTitle({ className, ...props }: ComponentProps<typeof A.Title>) {
  return <A.Title className={cx('text-base font-semibold', className)} {...props} />;
}

export function AlertDialogDescription({ className, ...props }: ComponentProps<typeof A.Description>) {
  return <A.Description className={cx('text-[13px] text-[var(--ink-2)]', className)} {...props} />;
}

export function AlertDialogCancel({ children, ...props }: ComponentProps<typeof A.Cancel>) {
  return (
    <A.Cancel asChild {...props}>
      <Button variant="outline">{children}</Button>
    </A.Cancel>
  );
}

/** The confirming button; a screen that must await its command prevents the default close. */
export function AlertDialogAction({
  variant = 'primary',
  disabled,
  onClick,
  children,
}: {
  variant?: ButtonVariant;
  disabled?: boolean;
  onClick?: ComponentProps<typeof A.Action>['onClick'];
  children: ReactNode;
}) {
  return (
    <A.Action asChild onClick={onClick}>
      <Button variant={variant} disabled={disabled}>
        {children}
      </Button>
    </A.Action>
  );
}

/** The one shape every confirmation takes: a question, what follows, cancel and a red action. */
export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  cancelLabel = '取消',
  actionLabel,
  onConfirm,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description: ReactNode;
  cancelLabel?: string;
  actionLabel: string;
  onConfirm: () => void;
}) {
  // The question stays as asked while the dialog fades out, even when the
  // caller has already let go of what it was about.
  const asked = useRef(title);
  if (open) asked.current = title;
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{asked.current}</AlertDialogTitle>
          <AlertDialogDescription>{description}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>{cancelLabel}</AlertDialogCancel>
          <AlertDialogAction variant="danger" onClick={onConfirm}>
            {actionLabel}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

import { Toaster as Sonner } from 'sonner';

/** The window's toast host; toasts follow the system theme. */
export function Toaster({ position }: { position: 'top-center' | 'bottom-center' }) {
  return (
    <Sonner
      position={position}
      theme="system"
      toastOptions={{
        style: {
          background: 'var(--card)',
          color: 'var(--ink)',
          border: '1px solid var(--line)',
          boxShadow: 'var(--shadow-pop)',
          fontSize: 13,
        },
      }}
    />
  );
}

export { toast } from 'sonner';

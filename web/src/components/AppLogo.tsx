import { cx } from '@/lib/cx';

/** The application icon with the button shadow. */
export function AppLogo({ size = 32, className }: { size?: number; className?: string }) {
  return (
    <img
      src="/icon.png"
      alt="Torvanel"
      width={size}
      height={size}
      draggable={false}
      className={cx('shrink-0', className)}
      style={{ width: size, height: size, borderRadius: size * (9 / 32), boxShadow: 'var(--shadow-btn)' }}
    />
  );
}

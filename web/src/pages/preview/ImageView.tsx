// A decrypted picture, fitted to the window (never enlarged) or at its
// natural size; a double click or the pill switches between the two.

import { cx } from '@/lib/cx';

export type ImageFit = 'fit' | 'actual';

export function ImageView({
  url,
  name,
  mode,
  onModeChange,
}: {
  url: string;
  name: string;
  mode: ImageFit;
  onModeChange: (mode: ImageFit) => void;
}) {
  const toggle = () => onModeChange(mode === 'fit' ? 'actual' : 'fit');
  const image = (
    <img
      src={url}
      alt={name}
      draggable={false}
      onDoubleClick={toggle}
      data-testid="preview-image"
      className={cx('select-none', mode === 'fit' ? 'max-h-full max-w-full object-contain' : 'm-auto max-w-none')}
    />
  );
  return (
    <div className="relative h-full">
      {mode === 'fit' ? (
        <div className="absolute inset-0 flex items-center justify-center p-4">{image}</div>
      ) : (
        <div className="absolute inset-0 flex overflow-auto" tabIndex={0}>
          {image}
        </div>
      )}
      <div className="absolute bottom-4 left-1/2 flex -translate-x-1/2 gap-1 rounded-full border border-[var(--line)] bg-[var(--card)] p-1 text-[12.5px] shadow-[var(--shadow-pop)]">
        {(
          [
            ['fit', '适应窗口'],
            ['actual', '实际大小'],
          ] as const
        ).map(([key, label]) => (
          <button
            key={key}
            type="button"
            aria-pressed={mode === key}
            onClick={() => mode !== key && toggle()}
            className={cx(
              'h-7 rounded-full px-3 transition',
              mode === key ? 'bg-[var(--brand-soft)] text-[var(--brand-ink)]' : 'text-[var(--ink-2)] hover:bg-[var(--bg-soft)]',
            )}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

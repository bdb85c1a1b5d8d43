// One secret field of an item: hidden until asked for, shown for 10 seconds,
// hidden at once when the vault changes; copying goes through the back end.

import { useEffect, useState } from 'react';
import { api } from '@/bridge';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { useEvents } from '@/hooks/subscribe';
import { toastError } from '@/lib/notify';
import type { Field } from './schemas';

export const REVEAL_SECONDS = 10;
export const MASK = '•'.repeat(24);

/** A value shown for 10 seconds: `left` counts down each second and hides it at 0. */
export function useRevealTimer<T>(): { revealed: T | null; left: number; show: (value: T | null) => void } {
  const [revealed, setRevealed] = useState<T | null>(null);
  const [left, setLeft] = useState(0);
  useEffect(() => {
    if (revealed === null) return;
    const t = setInterval(() => setLeft((n) => n - 1), 1000);
    return () => clearInterval(t);
  }, [revealed]);
  useEffect(() => {
    if (revealed !== null && left <= 0) setRevealed(null);
  }, [revealed, left]);
  const show = (value: T | null) => {
    setRevealed(value);
    setLeft(value === null ? 0 : REVEAL_SECONDS);
  };
  return { revealed, left, show };
}

/** The thin bar that shrinks from full width to nothing over the reveal time. */
export function CountdownBar() {
  return (
    <div aria-hidden className="absolute right-0 bottom-0 left-0 h-0.5 overflow-hidden rounded-b-[10px]">
      <div className="h-full bg-[var(--brand)]" style={{ animation: `reveal-shrink ${REVEAL_SECONDS}s linear forwards` }} />
    </div>
  );
}

export function SecretFieldBlock({ id, field, present }: { id: string; field: Field; present: boolean }) {
  const { revealed, left, show } = useRevealTimer<string>();
  useEvents(['vault-changed'], () => show(null));
  const multi = field.kind === 'secret-textarea';

  const reveal = () => {
    if (revealed !== null) {
      show(null);
      return;
    }
    api.revealField(id, field.key).then((v) => show(String(v)), toastError);
  };
  const copy = () =>
    api.copyField(id, field.key).then(
      () => toast.success(`已复制${field.label}`, { description: '稍后自动清空剪贴板' }),
      toastError,
    );

  return (
    <section data-secret={field.key} className="flex flex-col gap-1.5">
      <h3 className="text-[12px] font-medium text-[var(--ink-3)]">{field.label}</h3>
      {!present ? (
        <div className="rounded-[10px] border border-dashed border-[var(--line-strong)] px-3 py-2 text-[13px] text-[var(--ink-4)]">
          未填写
        </div>
      ) : (
        <div className="flex items-start gap-2">
          <div className="relative min-w-0 flex-1 rounded-[10px] bg-[var(--bg-soft)] px-3 py-2">
            {revealed !== null ? (
              <pre
                data-testid="secret-value"
                className="selectable scroll-thin max-h-80 overflow-auto font-mono text-[13px] break-all whitespace-pre-wrap text-[var(--ink)]"
              >
                {revealed}
              </pre>
            ) : multi ? (
              <p className="py-3 text-center text-[13px] text-[var(--ink-3)]">内容已隐藏，点“显示”查看</p>
            ) : (
              // Cut at the box's edge: in a narrow pane the bullets would run under the buttons.
              <span className="masked block overflow-hidden whitespace-nowrap text-[13px] text-[var(--ink-3)]">{MASK}</span>
            )}
            {revealed !== null && <CountdownBar />}
          </div>
          <Button variant="outline" size="sm" onClick={reveal}>
            {revealed !== null ? `隐藏 ${left}s` : '显示'}
          </Button>
          <Button variant="outline" size="sm" onClick={() => void copy()}>
            复制
          </Button>
        </div>
      )}
    </section>
  );
}

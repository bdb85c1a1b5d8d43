// The quick panel's unlock view while the vault is locked. The panel itself
// handles Esc; this view only says so.

import { Lock, SquareArrowOutUpRight } from 'lucide-react';
import { api, type Status } from '@/bridge';
import { KeyCap } from '@/components/PageFrame';
import { IconButton } from '@/components/ui/icon-button';
import { useEvents } from '@/hooks/subscribe';
import { toastError } from '@/lib/notify';
import { UnlockForm } from './UnlockForm';
import { useUnlockController } from './useUnlockController';

export function CompactUnlock({ status }: { status: Status }) {
  const c = useUnlockController(status);
  // Every time the panel shows again, typing goes straight into the password.
  useEvents(['panel-shown'], () => c.passwordRef.current?.focus());

  return (
    <div className="flex h-full flex-col" data-screen="compact-unlock">
      <div className="flex flex-1 flex-col justify-center px-8 py-5">
        <div className="mb-3 flex size-10 items-center justify-center rounded-[12px] bg-[var(--brand-soft)] text-[var(--brand-ink)]">
          <Lock aria-hidden size={18} />
        </div>
        <h1 className="text-[17px] font-semibold text-[var(--ink)]">解锁保险库</h1>
        <p className="mt-0.5 mb-4 text-[12.5px] text-[var(--ink-3)]">
          {status.password_required ? '已超过 14 天未输入主密码，请输入主密码' : '输入主密码继续'}
        </p>
        <UnlockForm c={c} status={status} compact />
      </div>
      <footer className="flex items-center gap-3 border-t border-[var(--line)] px-4 py-2 text-[11.5px] text-[var(--ink-3)]">
        <span>
          <KeyCap>Enter</KeyCap> 解锁
        </span>
        <span>
          <KeyCap>Esc</KeyCap> 隐藏
        </span>
        <span className="ml-auto">
          <IconButton label="打开主窗口" onClick={() => api.openMainWindow().catch(toastError)}>
            <SquareArrowOutUpRight size={15} />
          </IconButton>
        </span>
      </footer>
    </div>
  );
}

// The main window while the vault is locked.

import { useState } from 'react';
import { KeyRound, Lock, ShieldCheck, TriangleAlert } from 'lucide-react';
import type { Status } from '@/bridge';
import { BrandTitle } from '@/components/BrandTitle';
import { useShortcutInfo } from '@/hooks';
import { acceleratorText } from '@/lib/shortcuts';
import { RecoverDialog } from './RecoverDialog';
import { UnlockForm } from './UnlockForm';
import { useAgentRequest } from './useAgentRequest';
import { useUnlockController } from './useUnlockController';

export function UnlockScreen({ status }: { status: Status }) {
  const c = useUnlockController(status);
  const agent = useAgentRequest();
  const { lockAccel } = useShortcutInfo();
  const [recovering, setRecovering] = useState(false);

  return (
    <main className="relative flex h-full flex-col" data-screen="unlock">
      <div className="sidebar-mountains pointer-events-none" aria-hidden />
      <div className="relative z-10 p-6">
        <BrandTitle />
      </div>
      <div className="relative z-10 flex flex-1 items-center justify-center px-6">
        <div className="card w-full max-w-[372px] p-7">
          <div className="mb-4 flex size-11 items-center justify-center rounded-[12px] bg-[var(--brand-soft)] text-[var(--brand-ink)]">
            <Lock aria-hidden size={20} />
          </div>
          <h1 className="text-[20px] font-semibold text-[var(--ink)]">解锁保险库</h1>
          <p className="mt-1 mb-5 text-[13px] text-[var(--ink-3)]">输入主密码，接着上次的工作继续</p>

          {agent && (
            <Banner tone="teal" icon={<KeyRound size={14} />} testId="agent-banner">
              <b>{agent}</b> 正在通过 SSH Agent 请求私钥，解锁后会自动继续；关闭窗口即拒绝这次请求。
            </Banner>
          )}
          {status.password_required && (
            <Banner tone="amber" icon={<TriangleAlert size={14} />} testId="password-banner">
              已超过 14 天没有输入主密码，这次请输入主密码，防止遗忘。
            </Banner>
          )}
          <UnlockForm c={c} status={status} />
          <button
            type="button"
            onClick={() => setRecovering(true)}
            className="mx-auto mt-4 block text-[12px] text-[var(--ink-3)] hover:text-[var(--ink)] hover:underline"
          >
            忘记主密码？用恢复码重设
          </button>
          <RecoverDialog open={recovering} onOpenChange={setRecovering} needSecretKey={c.needSecretKey} />
        </div>
      </div>
      <p className="relative z-10 flex items-center justify-center gap-1 p-5 text-[12px] text-[var(--ink-2)]">
        <ShieldCheck aria-hidden size={13} />
        零知识加密，主密码不会离开这台电脑
        {lockAccel && (
          <>
            {' · '}
            {acceleratorText(lockAccel)} 随时锁定
          </>
        )}
      </p>
    </main>
  );
}

function Banner({
  tone,
  icon,
  testId,
  children,
}: {
  tone: 'teal' | 'amber';
  icon: React.ReactNode;
  testId: string;
  children: React.ReactNode;
}) {
  return (
    <div
      role="status"
      data-testid={testId}
      className="mb-4 flex items-start gap-2 rounded-[10px] px-3 py-2 text-[12.5px] leading-relaxed"
      style={{ background: `var(--${tone}-soft)`, color: 'var(--ink)' }}
    >
      <span aria-hidden className="mt-0.5 shrink-0" style={{ color: `var(--${tone})` }}>
        {icon}
      </span>
      <span>{children}</span>
    </div>
  );
}

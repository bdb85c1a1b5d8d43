// The floating panel's page: nothing until the vault status is known, a
// welcome without a vault, the compact unlock while locked, else the content.
// Esc hides the panel whatever is shown.

import { useEffect } from 'react';
import { api } from '@/bridge';
import { AppLogo } from '@/components/AppLogo';
import { Button } from '@/components/ui/button';
import { useStatus } from '@/hooks';
import { toastError } from '@/lib/notify';
import { CompactUnlock } from '@/pages/unlock/CompactUnlock';
import { PanelContent } from './PanelContent';

export function QuickPanel() {
  const { status } = useStatus();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') api.hidePanel().catch(toastError);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div data-window="panel" className="h-full p-2">
      <div className="panel-surface flex h-full flex-col overflow-hidden rounded-2xl border border-[var(--line)] shadow-[var(--shadow-pop)]">
        {status === null ? null : !status.initialized ? (
          <Welcome />
        ) : !status.unlocked ? (
          <CompactUnlock status={status} />
        ) : (
          <PanelContent />
        )}
      </div>
    </div>
  );
}

function Welcome() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center" data-screen="panel-welcome">
      <AppLogo size={56} className="mb-2" />
      <h1 className="text-[17px] font-semibold text-[var(--ink)]">欢迎使用 Torvanel</h1>
      <p className="text-[12.5px] text-[var(--ink-3)]">先在主窗口创建你的保险库</p>
      <Button className="mt-3" onClick={() => api.openMainWindow().catch(toastError)}>
        打开主窗口
      </Button>
    </div>
  );
}

// The foot of the sidebar while the vault is unlocked: the idle time before
// auto-lock, the lock button and the sync line.

import { Lock, ShieldCheck } from 'lucide-react';
import { api, type Settings } from '@/bridge';
import { IconButton } from '@/components/ui/icon-button';
import { useShortcutInfo, useSyncInfo } from '@/hooks';
import { cx } from '@/lib/cx';
import { biometricShortWord } from '@/lib/platform';
import { withShortcut } from '@/lib/shortcuts';
import { toneStyle } from '@/lib/tones';
import { lockCardSyncLine } from './syncLine';

export function LockCard({
  settings,
  biometricEnabled,
  onOpenSync,
}: {
  settings: Settings | null;
  biometricEnabled: boolean;
  onOpenSync: () => void;
}) {
  const { info } = useSyncInfo();
  const { lockAccel } = useShortcutInfo();
  const line = lockCardSyncLine(info);

  return (
    <div className="card rounded-[14px] p-2.5" data-testid="lock-card">
      <div className="flex items-center gap-2.5">
        <span
          aria-hidden
          className="flex size-8 items-center justify-center rounded-[10px]"
          style={toneStyle.green}
        >
          <ShieldCheck size={16} />
        </span>
        <div className="min-w-0 flex-1 leading-tight">
          <div className="text-[13px] font-medium text-[var(--ink)]">已解锁</div>
          <div className="truncate text-[11px] text-[var(--ink-3)]" data-testid="auto-lock">
            {settings ? `空闲 ${settings.auto_lock_minutes} 分钟自动锁定` : '本地保险库'}
          </div>
        </div>
        {/* lock never fails and needs no answer: the status change replaces the shell. */}
        <IconButton label={withShortcut('锁定', lockAccel)} onClick={() => void api.lock().catch(() => {})}>
          <Lock size={15} />
        </IconButton>
      </div>
      <button
        type="button"
        onClick={onOpenSync}
        className="mt-2 flex w-full items-center gap-2 rounded-[8px] px-1.5 py-1 text-left text-[11.5px] text-[var(--ink-2)] hover:bg-[var(--bg-soft)]"
      >
        <span
          aria-hidden
          data-testid="sync-dot"
          data-tone={line.tone}
          className={cx('size-2 shrink-0 rounded-full', line.pulse && 'animate-pulse')}
          style={{ background: toneStyle[line.tone].color }}
        />
        <span className="min-w-0 flex-1 truncate" data-testid="sync-line">
          {line.text}
        </span>
        {biometricEnabled && <span className="text-[var(--brand-ink)]">{biometricShortWord()}</span>}
      </button>
    </div>
  );
}

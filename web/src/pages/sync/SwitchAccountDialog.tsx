// Moving this computer to another account: its data merged into that account
// or given up, after a backup of the local vault. The other account's
// password and Secret Key are forgotten whenever the dialog closes.

import { KeyRound, Lock } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { api, type SyncSwitchAccountArgs } from '@/bridge';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import { useStatus } from '@/hooks';
import { LEFT, useCancellableLogin } from '@/hooks/useCancellableLogin';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { biometricReenableText } from '@/lib/platform';
import { canSwitch, switchDoneText } from '@/lib/syncForms';
import { LabeledField } from '../onboarding/parts';

interface SwitchResult {
  imported: number;
  skipped_files: number;
  backup_dir: string;
}

const CHOICES = [
  { merge: true, title: '把本机数据并入这个账号', text: '本机条目和文件重新加密后加入这个账号，同步到它的所有设备；同名分组合并成一个。' },
  { merge: false, title: '放弃本机数据', text: '这台电脑只保留这个账号在服务器上的数据。' },
] as const;

export function SwitchAccountDialog({
  email,
  onClose,
  onSwitched,
}: {
  /** The account asked about; null keeps the dialog closed. */
  email: string | null;
  onClose: () => void;
  onSwitched: () => void;
}) {
  const [merge, setMerge] = useState(true);
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [busy, setBusy] = useState(false);
  const login = useCancellableLogin();
  const { status } = useStatus();
  const open = email !== null;

  // Closed, by any way: no secret of the other account stays behind.
  useEffect(() => {
    if (open) return;
    setPassword('');
    setSecretKey('');
    setMerge(true);
  }, [open]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!email || !canSwitch({ password, secretKey, busy })) return;
    setBusy(true);
    try {
      const args: SyncSwitchAccountArgs = { email, password, secretKey, merge };
      const result = await login.run(() => api.syncSwitchAccount(args) as Promise<SwitchResult>);
      if (result === LEFT) return;
      const done = switchDoneText(merge, result);
      toast.success(done.title, { description: done.description, duration: 10_000 });
      onSwitched();
    } catch (failure) {
      toastError(failure);
    }
    setBusy(false);
  };

  // Back to the dialog as it was before the press; the back end stops after
  // the derivation and puts this computer's vault back.
  const cancel = () => {
    login.cancel();
    setBusy(false);
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent
        width={540}
        showClose={!busy}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
        onInteractOutside={(e) => busy && e.preventDefault()}
        data-switch-dialog
      >
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>改用账号 {email}？</DialogTitle>
            <DialogDescription>本机保险库不属于这个账号，可能是两台电脑各自新建的。可以让这台电脑改用这个账号：</DialogDescription>
          </DialogHeader>
          <div role="radiogroup" aria-label="本机数据" className="flex flex-col gap-2">
            {CHOICES.map((c) => (
              <button
                key={String(c.merge)}
                type="button"
                role="radio"
                aria-checked={merge === c.merge}
                disabled={busy}
                onClick={() => setMerge(c.merge)}
                className={cx(
                  'rounded-[var(--radius)] border p-3 text-left transition',
                  merge === c.merge ? 'border-[var(--brand-2)] bg-[var(--brand-soft)]' : 'border-[var(--line-strong)] hover:bg-[var(--bg-soft)]',
                )}
              >
                <span className="flex items-center gap-2 text-[13.5px] font-medium text-[var(--ink)]">
                  {c.title}
                  {c.merge && <span className="rounded-full bg-[var(--green-soft)] px-1.5 text-[10.5px] text-[var(--green)]">推荐</span>}
                </span>
                <span className="mt-0.5 block text-[12px] text-[var(--ink-3)]">{c.text}</span>
              </button>
            ))}
          </div>
          <p className="mt-3 rounded-[var(--radius)] bg-[var(--amber-soft)] p-2.5 text-[12px] text-[var(--amber)]" data-switch-note>
            两种方式都会先把本机保险库备份到数据目录的 backups 文件夹。之后解锁要用这个账号的主密码
            {biometricReenableText(status?.biometric_supported ?? false)}。
          </p>
          <div className="mt-4 flex flex-col gap-3">
            <LabeledField
              id="switch-password"
              label="这个账号的主密码"
              secret
              height={44}
              autoFocus
              required
              disabled={busy}
              icon={<Lock size={16} />}
              autoComplete="off"
              value={password}
              onText={setPassword}
            />
            <LabeledField
              id="switch-secret-key"
              label="这个账号的 Secret Key"
              mono
              height={44}
              required
              disabled={busy}
              icon={<KeyRound size={16} />}
              placeholder="ZQ1-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX"
              spellCheck={false}
              autoComplete="off"
              value={secretKey}
              onText={setSecretKey}
            >
              <p className="mt-1.5 text-[12px] text-[var(--ink-3)]">在建这个账号的电脑上，设置 → Secret Key 里可以查看</p>
            </LabeledField>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={busy ? cancel : onClose}>
              取消
            </Button>
            <Button type="submit" variant={merge ? 'primary' : 'danger'} disabled={!canSwitch({ password, secretKey, busy })}>
              {busy && <Spinner size={15} />}
              {busy ? '切换中…' : merge ? '并入并改用这个账号' : '放弃本机数据并改用'}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

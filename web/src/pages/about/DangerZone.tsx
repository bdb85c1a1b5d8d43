// Wiping this computer's data and deleting the account, each behind a dialog
// that loads what would be lost and asks for a typed word. A dialog that is
// working cannot be closed.

import { Eraser, UserX } from 'lucide-react';
import { useEffect, useState, type FormEvent, type ReactNode } from 'react';
import { api } from '@/bridge';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useStatus } from '@/hooks';
import { toastError } from '@/lib/notify';
import { wipedKeystoreText } from '@/lib/platform';
import { canDeleteAccount, canWipe, DELETE_WORD, WIPE_WORD } from '@/lib/updates';

export interface ResetPreview {
  email: string | null;
  admin: boolean;
  items: number | null;
  pending: boolean;
}

type Which = 'wipe' | 'delete' | null;

export function DangerZone({ linked }: { linked: boolean }) {
  const [open, setOpen] = useState<Which>(null);
  return (
    <section className="card border-[var(--red)] p-2" style={{ borderColor: 'var(--red)' }} data-danger-zone>
      <DangerRow
        icon={<Eraser size={18} />}
        title="清除本机数据"
        text="删除本机的保险库和系统密钥库里的凭据，回到首次启动的状态。服务器上的数据不受影响，可以再用“登录已有账号”拉回来。"
        button="清除本机数据…"
        onOpen={() => setOpen('wipe')}
      />
      <DangerRow
        icon={<UserX size={18} />}
        title="注销账号"
        text={
          linked
            ? '删除服务器上的账号和其中的全部条目、文件，所有设备退出登录，同时清除本机数据。不再使用 Torvanel 时用。'
            : '本机没有连接同步服务，注销只删除这台电脑上的数据，效果同“清除本机数据”，但要先验证主密码。'
        }
        button="注销账号…"
        onOpen={() => setOpen('delete')}
      />
      {open === 'wipe' && <WipeLocalDialog onClose={() => setOpen(null)} />}
      {open === 'delete' && <DeleteAccountDialog onClose={() => setOpen(null)} />}
    </section>
  );
}

function DangerRow({ icon, title, text, button, onOpen }: { icon: ReactNode; title: string; text: string; button: string; onOpen: () => void }) {
  return (
    <div className="flex items-center gap-3 p-3">
      <span className="flex size-9 shrink-0 items-center justify-center rounded-xl bg-[var(--red-soft)] text-[var(--red)]" aria-hidden>
        {icon}
      </span>
      <div className="min-w-0 flex-1">
        <p className="text-[13.5px] font-medium text-[var(--ink)]">{title}</p>
        <p className="text-[12px] text-[var(--ink-3)]">{text}</p>
      </div>
      <Button variant="outline" className="shrink-0 border-[var(--red)] text-[var(--red)]" onClick={onOpen}>
        {button}
      </Button>
    </div>
  );
}

/** The preview of what a reset would remove, read when a dialog opens; null until it answers or after a failure. */
function usePreview(): ResetPreview | null {
  const [preview, setPreview] = useState<ResetPreview | null>(null);
  useEffect(() => {
    let live = true;
    (api.resetPreview() as Promise<ResetPreview>).then((p) => live && setPreview(p), (e: unknown) => live && toastError(e));
    return () => {
      live = false;
    };
  }, []);
  return preview;
}

function itemCount(preview: ResetPreview | null): string {
  return preview?.items !== null && preview?.items !== undefined ? `（${preview.items} 个条目）` : '';
}

/** A modal that a running command keeps open: no close button, Escape or click outside. */
function BusyDialog({ busy, onClose, children, ...data }: { busy: boolean; onClose: () => void; children: ReactNode; [key: `data-${string}`]: unknown }) {
  return (
    <Dialog open onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent
        width={520}
        showClose={!busy}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
        onInteractOutside={(e) => busy && e.preventDefault()}
        {...data}
      >
        {children}
      </DialogContent>
    </Dialog>
  );
}

function Lists({ remove, keep }: { remove: ReactNode[]; keep: ReactNode[] }) {
  return (
    <div className="flex flex-col gap-2 text-[12.5px] text-[var(--ink-2)]">
      <p className="font-medium text-[var(--ink)]">会删除</p>
      <ul className="list-disc pl-5" data-will-remove>
        {remove.map((r, i) => (
          <li key={i}>{r}</li>
        ))}
      </ul>
      <p className="font-medium text-[var(--ink)]">不会删除</p>
      <ul className="list-disc pl-5" data-will-keep>
        {keep.map((r, i) => (
          <li key={i}>{r}</li>
        ))}
      </ul>
    </div>
  );
}

function Notice({ red, children }: { red: boolean; children: ReactNode }) {
  const tone = red ? 'red' : 'amber';
  return (
    <div
      className="mt-3 rounded-[var(--radius)] p-2.5 text-[12px]"
      style={{ background: `var(--${tone}-soft)`, color: `var(--${tone})` }}
      data-notice={tone}
    >
      {children}
    </div>
  );
}

export function ResetNotice({ preview }: { preview: ResetPreview }) {
  if (!preview.email) return <Notice red>本机保险库没有连接同步服务，数据只在这台电脑上，清除后无法恢复。</Notice>;
  return (
    <Notice red={preview.pending}>
      {preview.pending && '还有改动没有推送到服务器，清除后这些改动会丢失。请先到“同步与设备”立即同步。'}
      本设备会从账号 <span className="font-mono">{preview.email}</span> 注销。重新登录需要邮箱、主密码和 Secret Key，确认你手上有 Secret Key（可在“设置 → Secret Key”查看）后再清除。
    </Notice>
  );
}

function ConfirmWord({ id, word, value, onText, disabled }: { id: string; word: string; value: string; onText: (t: string) => void; disabled: boolean }) {
  return (
    <div className="mt-4">
      <label htmlFor={id} className="mb-1.5 block text-[12.5px] text-[var(--ink-2)]">
        输入“<span className="font-semibold text-[var(--red)]">{word}</span>”确认
      </label>
      <Input id={id} autoComplete="off" spellCheck={false} disabled={disabled} value={value} onChange={(e) => onText(e.target.value)} />
    </div>
  );
}

export function WipeLocalDialog({ onClose }: { onClose: () => void }) {
  const preview = usePreview();
  const { status } = useStatus();

  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const ready = canWipe({ previewLoaded: preview !== null, confirm, busy });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canWipe({ previewLoaded: preview !== null, confirm, busy })) return;
    setBusy(true);
    try {
      await api.resetAllData();
      toast.success('本机数据已清除');
    } catch (failure) {
      toastError(failure);
    } finally {
      setBusy(false);
    }
  };

  return (
    <BusyDialog busy={busy} onClose={onClose} data-wipe-dialog>
      <form onSubmit={submit}>
        <DialogHeader>
          <DialogTitle>清除本机全部数据？</DialogTitle>
          <DialogDescription>清除后程序回到首次启动的状态，此操作无法撤销。</DialogDescription>
        </DialogHeader>
        <Lists
          remove={[
            `本机保险库${itemCount(preview)}，以及仓库本机路径等只存在本机的记录`,
            wipedKeystoreText(status?.biometric_supported ?? false),
            '当前 API Key 组、私钥组等跟账号相关的本机设置',
            '“私钥文件”方式写进 ~/.ssh 的私钥（原有的文件放回原处），SSH Agent 锁定后继续提供的缓存',
          ]}
          keep={['服务器上的数据；clone 下来的仓库、写到仓库里的密档、手动导出的私钥文件；自动锁定、快捷键等偏好设置。']}
        />
        {preview && <ResetNotice preview={preview} />}
        <ConfirmWord id="wipe-confirm" word={WIPE_WORD} value={confirm} onText={setConfirm} disabled={busy} />
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            取消
          </Button>
          <Button type="submit" variant="danger" disabled={!ready}>
            {busy && <Spinner size={15} />}
            {busy ? '清除中…' : '清除本机数据'}
          </Button>
        </DialogFooter>
      </form>
    </BusyDialog>
  );
}

export function DeleteAccountDialog({ onClose }: { onClose: () => void }) {
  const preview = usePreview();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const linked = !!preview?.email;
  const rules = () => ({ previewLoaded: preview !== null, confirm, password, busy });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canDeleteAccount(rules())) return;
    setBusy(true);
    try {
      await api.deleteAccount(password);
      if (linked) toast.success('账号已注销', { description: '服务器和本机上的数据都已删除' });
      else toast.success('本机数据已清除');
    } catch (failure) {
      toastError(failure);
    } finally {
      setBusy(false);
    }
  };

  const remove = [
    ...(linked ? [`服务器上的账号 ${preview!.email}，以及其中的全部条目和文件`, '所有设备的登录：其他电脑会断开同步'] : []),
    `本机数据，同“清除本机数据”：保险库${itemCount(preview)}、系统密钥库里的凭据、跟账号相关的本机设置、写进 ~/.ssh 的私钥文件`,
  ];
  const keep = [
    (linked ? '其他电脑上的本地副本：那边只会断开同步，需要在那台电脑上用“清除本机数据”自己清除；' : '') +
      'clone 下来的仓库、写到仓库里的密档、手动导出的私钥文件；自动锁定、快捷键等偏好设置。',
  ];

  return (
    <BusyDialog busy={busy} onClose={onClose} data-delete-dialog>
      <form onSubmit={submit}>
        <DialogHeader>
          <DialogTitle>注销账号？</DialogTitle>
          <DialogDescription>
            {linked
              ? '服务器和本机上的数据都会删除，程序回到首次启动的状态。此操作无法撤销。'
              : '本机没有连接同步服务，只会删除这台电脑上的数据，程序回到首次启动的状态。此操作无法撤销。'}
          </DialogDescription>
        </DialogHeader>
        <Lists remove={remove} keep={keep} />
        {preview && (
          <Notice red>
            {linked
              ? `以后想再用 ${preview.email}，需要凭新的邀请码重新注册，得到的是一个全新的空账号。` +
                (preview.admin ? '你是服务器管理员：你发出但还没被使用的邀请码会一起作废；如果你是唯一的管理员，服务器可能会拒绝注销。' : '')
              : '数据只在这台电脑上，删除后无法恢复。'}
          </Notice>
        )}
        <div className="mt-4">
          <label htmlFor="delete-password" className="mb-1.5 block text-[12.5px] text-[var(--ink-2)]">
            主密码
          </label>
          <Input
            id="delete-password"
            type="password"
            autoComplete="current-password"
            autoFocus
            disabled={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <ConfirmWord id="delete-confirm" word={DELETE_WORD} value={confirm} onText={setConfirm} disabled={busy} />
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            取消
          </Button>
          <Button type="submit" variant="danger" disabled={!canDeleteAccount(rules())}>
            {busy && <Spinner size={15} />}
            {busy ? '注销中…' : '注销账号'}
          </Button>
        </DialogFooter>
      </form>
    </BusyDialog>
  );
}


// Connecting this vault to the sync server: registering a new account (with
// an invite code) or logging in to an existing one. When the account does
// not own this vault, the switch dialog offers to move to that account.

import { KeyRound, Lock, Mail, Ticket } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { api, errorCode } from '@/bridge';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { toastError } from '@/lib/notify';
import { canConnect, inviteCodeArg } from '@/lib/syncForms';
import { LabeledField } from '../onboarding/parts';
import { SwitchAccountDialog } from './SwitchAccountDialog';

type Mode = 'register' | 'login';

const MODES = [
  { value: 'register', label: '用邀请码注册' },
  { value: 'login', label: '登录已有账号' },
] as const;

const STEPS = [
  ['用本机保险库注册', '账号 ID、盐和包装好的 Vault Key 原样上传，服务器拿不到主密码和 Secret Key。'],
  ['上传全部条目', '条目在本机加密后上传，服务器只看到随机 ID、密文大小和更新时间。'],
  ['在其他电脑登录', '用邮箱、主密码和 Secret Key 登录，数据自动同步下来。'],
] as const;

export function ConnectForm({ defaultServer, onLinked }: { defaultServer: string; onLinked: () => void }) {
  const [mode, setMode] = useState<Mode>('register');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [invite, setInvite] = useState('');
  const [busy, setBusy] = useState(false);
  const [switchFor, setSwitchFor] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!canConnect({ email, password, busy })) return;
    setBusy(true);
    try {
      await api.syncConnect({ email, password, inviteCode: inviteCodeArg(invite), mode });
      toast.success(mode === 'register' ? '账号已创建，开始同步' : '已连接，开始同步');
      setPassword('');
      onLinked();
    } catch (failure) {
      if (mode === 'login' && errorCode(failure) === 'account_mismatch') setSwitchFor(email);
      else toastError(failure);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="grid grid-cols-[1fr_300px] gap-5" data-connect>
      <form className="card flex flex-col gap-4 p-5" onSubmit={submit}>
        <SegmentedChoice options={MODES} value={mode} onChange={setMode} label="连接方式" className="self-start" />
        <p className="text-[12.5px] text-[var(--ink-3)]">
          服务器 <span className="font-mono text-[var(--ink-2)]">{defaultServer.replace(/^[a-z][a-z0-9+.-]*:\/\//iu, '')}</span>
        </p>
        <LabeledField
          id="sync-email"
          label="邮箱"
          type="email"
          height={44}
          icon={<Mail size={16} />}
          placeholder="you@example.com"
          autoComplete="email"
          required
          value={email}
          onText={setEmail}
        />
        <LabeledField
          id="sync-password"
          label="本机主密码（再次确认）"
          secret
          height={44}
          icon={<Lock size={16} />}
          autoComplete="current-password"
          required
          value={password}
          onText={setPassword}
        >
          {mode === 'login' && (
            <p className="mt-1.5 text-[12px] text-[var(--ink-3)]">
              本机保险库原本就属于这个账号时（如断开后重新连接）直接连上；如果账号是在其他电脑上建的，接下来可以选择把本机数据并入它
            </p>
          )}
        </LabeledField>
        {/* Hidden, not removed, in login mode: what was typed stays. */}
        <div hidden={mode !== 'register'} data-invite-field>
          <LabeledField
            id="sync-invite"
            label="邀请码"
            height={44}
            mono
            icon={<Ticket size={16} />}
            placeholder="XXXX-XXXX-XXXX-XXXX"
            spellCheck={false}
            autoComplete="off"
            className="[&_input]:uppercase"
            value={invite}
            onText={setInvite}
          >
            <p className="mt-1.5 text-[12px] text-[var(--ink-3)]">向服务器管理员索要；管理员本人首次注册可以留空</p>
          </LabeledField>
        </div>
        <Button type="submit" className="h-10" disabled={!canConnect({ email, password, busy })}>
          {busy && <Spinner size={15} />}
          {mode === 'register' ? '注册并开始同步' : '登录并开始同步'}
        </Button>
      </form>
      <aside className="card self-start p-5" data-connect-steps>
        <h2 className="mb-3 flex items-center gap-2 text-[14px] font-semibold text-[var(--ink)]">
          <KeyRound size={16} aria-hidden /> 连接后会发生什么
        </h2>
        <ol className="flex flex-col gap-3">
          {STEPS.map(([title, text], i) => (
            <li key={title} className="flex gap-2.5">
              <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-[var(--brand-soft)] text-[11px] font-semibold text-[var(--brand-ink)]">
                {i + 1}
              </span>
              <div>
                <p className="text-[13px] font-medium text-[var(--ink)]">{title}</p>
                <p className="text-[12px] text-[var(--ink-3)]">{text}</p>
              </div>
            </li>
          ))}
        </ol>
      </aside>
      <SwitchAccountDialog
        email={switchFor}
        onClose={() => setSwitchFor(null)}
        onSwitched={() => {
          setSwitchFor(null);
          setPassword('');
          onLinked();
        }}
      />
    </div>
  );
}

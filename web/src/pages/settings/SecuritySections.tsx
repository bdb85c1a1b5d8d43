// The vault's credentials on the settings page: biometric unlock, the Secret
// Key shown after the master password, and changing the master password.

import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { Copy, EyeOff, Fingerprint, KeyRound, LockKeyhole } from 'lucide-react';
import { api, errorMessage, type Settings, type Status } from '@/bridge';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { useEvents } from '@/hooks/subscribe';
import { biometricWord, credentialStoreWord, isMac } from '@/lib/platform';
import { toastError } from '@/lib/notify';
import { newPasswordProblem, REVEAL_MS, secondsLeft } from './model';
import { Row, Section } from './parts';

function biometricHint(supported: boolean, mac: boolean): string {
  if (mac) {
    return supported
      ? '合盖接外接显示器、妙控键盘断开时自动改用主密码，打开盖子后恢复。密钥由 Secure Enclave 保护，每 14 天仍需输入一次主密码'
      : '没有检测到 Touch ID（MacBook 合盖使用时可能检测不到，打开盖子后再试）';
  }
  return supported ? '密钥由系统的生物识别凭据保护；每 14 天仍需输入一次主密码' : '本机不支持生物识别';
}

function BiometricNotice({ status, enabled, mac }: { status: Status; enabled: boolean; mac: boolean }) {
  const bio = biometricWord(mac);
  const issue = status.biometric_issue;
  if (enabled && status.biometric_pending) {
    let rest = '届时用主密码解锁一次即可';
    if (issue === 'not_enrolled')
      rest = mac
        ? '先在系统设置的“触控 ID 与密码”里录入指纹，之后用主密码解锁一次即可'
        : '先在系统设置里录入指纹，之后用主密码解锁一次即可';
    else if (status.biometric_available) rest = '下次用主密码解锁时自动完成，不用再验证指纹';
    return (
      <div data-notice="pending" className="mb-3 rounded-lg bg-[var(--amber-soft)] px-3 py-2 text-[12px] text-[var(--amber)]">
        将在 {bio} 可用时完成启用：{rest}
      </div>
    );
  }
  if (!status.biometric_supported || status.biometric_available) return null;
  let reason = `${bio} 当前不可用`;
  if (issue === 'not_enrolled')
    reason = mac ? '还没有录入指纹，可在系统设置的“触控 ID 与密码”里添加' : '还没有录入指纹，可在系统设置里添加';
  else if (issue === 'lockout') reason = mac ? `${bio} 已被锁定，用 Mac 登录密码解锁屏幕后恢复` : `${bio} 已被锁定，用登录密码解锁屏幕后恢复`;
  else if (issue === 'offline') reason = `${bio} 暂时不可用（合盖或键盘未连接）`;
  const tail = enabled ? '，解锁时改用主密码' : issue === 'offline' ? '，现在也可以开启' : '';
  return (
    <div data-notice="unavailable" className="mb-3 rounded-lg bg-[var(--bg-soft)] px-3 py-2 text-[12px] text-[var(--ink-3)]">
      {reason}
      {tail}
    </div>
  );
}

export function BiometricSection({
  status,
  settings,
  onChange,
}: {
  status: Status;
  settings: Settings;
  onChange: (patch: Partial<Settings>) => void;
}) {
  const mac = isMac();
  const bio = biometricWord(mac);
  const enabled = settings.biometric_enabled;
  const [busy, setBusy] = useState(false);

  const toggle = async (on: boolean) => {
    setBusy(true);
    try {
      await api.setBiometric(on);
      onChange({ biometric_enabled: on });
      if (!on) toast.success('已关闭生物识别解锁');
      else {
        const pending = await api.status().then(
          (s) => s.biometric_pending,
          () => false,
        );
        toast.success(pending ? `已开启，将在 ${bio} 可用时完成启用` : `已启用 ${bio} 解锁`);
      }
    } catch (e) {
      // A dismissed prompt (`cancelled`) shows nothing.
      toastError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Section id="biometric" icon={Fingerprint} title="快速解锁" description={`用 ${bio} 代替输入主密码`}>
      <Row
        id="biometric"
        label={`在 ${bio} 可用时用它解锁`}
        hint={biometricHint(status.biometric_supported, mac)}
        below={<BiometricNotice status={status} enabled={enabled} mac={mac} />}
      >
        <Switch
          aria-label={`在 ${bio} 可用时用它解锁`}
          checked={enabled}
          disabled={busy || (!status.biometric_supported && !enabled)}
          onCheckedChange={(on) => void toggle(on)}
        />
      </Row>
    </Section>
  );
}

/**
 * The Secret Key after the master password. The typed password leaves the
 * field when it is sent and is kept only in a ref, never rendered, for the
 * first copy; after that copy answers, on hiding, at 0 s and when the page
 * goes, it is dropped, and a further copy asks for the password again.
 */
export function SecretKeyReveal({ clipboardSecs }: { clipboardSecs: number }) {
  const [typed, setTyped] = useState('');
  const [revealed, setRevealed] = useState<{ secret_key: string; email: string | null } | null>(null);
  const [deadline, setDeadline] = useState(0);
  const [left, setLeft] = useState(0);
  const [busy, setBusy] = useState(false);
  const [copying, setCopying] = useState(false);
  const [hasPassword, setHasPassword] = useState(false);
  const [copyTyped, setCopyTyped] = useState('');
  const password = useRef<string | null>(null);
  const live = useRef(true);

  const keep = (pw: string | null) => {
    password.current = pw;
    setHasPassword(pw !== null);
  };

  const hide = useCallback(() => {
    password.current = null;
    setHasPassword(false);
    setRevealed(null);
    setTyped('');
    setCopyTyped('');
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      password.current = null;
    };
  }, []);

  useEvents(['vault-changed'], hide);

  useEffect(() => {
    if (!revealed) return;
    const tick = () => {
      const n = secondsLeft(deadline, Date.now());
      setLeft(n);
      if (n === 0) hide();
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [revealed, deadline, hide]);

  const reveal = async (e: FormEvent) => {
    e.preventDefault();
    if (!typed || busy) return;
    const pw = typed;
    setTyped('');
    setBusy(true);
    try {
      const answer = (await api.secretKeyReveal(pw)) as { secret_key: string; email?: string | null };
      if (!live.current) return;
      keep(pw);
      setDeadline(Date.now() + REVEAL_MS);
      setRevealed({ secret_key: answer.secret_key, email: answer.email ?? null });
    } catch (err) {
      if (live.current) toastError(err);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const copy = async () => {
    const pw = password.current ?? copyTyped;
    if (!pw || copying) return;
    setCopyTyped('');
    setCopying(true);
    try {
      await api.secretKeyCopy(pw);
      if (live.current) toast.success('已复制 Secret Key', { description: `剪贴板 ${clipboardSecs} 秒后清空` });
    } catch (err) {
      if (live.current) toastError(err);
    } finally {
      if (live.current) {
        keep(null);
        setCopying(false);
      }
    }
  };

  const store = credentialStoreWord();
  return (
    <Section
      id="secret-key"
      icon={KeyRound}
      title="Secret Key"
      description="在新电脑上登录时，要和邮箱、主密码一起输入"
    >
      {!revealed ? (
        <form onSubmit={reveal} className="py-3" data-state="hidden">
          <p className="mb-3 text-[12px] text-[var(--ink-3)]">
            Secret Key 只在创建保险库时显示过一次；这台电脑把它保存在系统{store}里，所以可以在这里查看。恢复码只以加密形式保存，无法再次显示。
          </p>
          <div className="flex items-end gap-2">
            <label className="min-w-0 flex-1 text-[12px] text-[var(--ink-2)]">
              主密码
              <Input
                type="password"
                name="current-password"
                autoComplete="current-password"
                className="mt-1"
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
            </label>
            <Button type="submit" disabled={busy || typed === ''}>
              {busy ? '验证中…' : '查看 Secret Key'}
            </Button>
          </div>
        </form>
      ) : (
        <div className="py-3" data-state="revealed">
          <div className="flex flex-wrap items-center justify-between gap-3">
            <code data-secret-key className="font-mono text-[18px] tracking-wide text-[var(--ink)] select-all">
              {revealed.secret_key}
            </code>
            <div className="flex items-center gap-2">
              {!hasPassword && (
                <Input
                  type="password"
                  aria-label="主密码"
                  placeholder="主密码"
                  autoComplete="current-password"
                  className="h-8 w-40"
                  value={copyTyped}
                  onChange={(e) => setCopyTyped(e.target.value)}
                />
              )}
              <Button variant="outline" size="sm" onClick={() => void copy()} disabled={copying || (!hasPassword && !copyTyped)}>
                <Copy size={14} /> 复制
              </Button>
              <Button variant="outline" size="sm" onClick={hide}>
                <EyeOff size={14} /> 隐藏
              </Button>
            </div>
          </div>
          <div className="mt-2 flex flex-wrap items-center justify-between gap-2 text-[12px] text-[var(--ink-3)]">
            {revealed.email ? (
              <span>
                账号 <span className="font-mono select-all">{revealed.email}</span>
              </span>
            ) : (
              <span />
            )}
            <span data-countdown>{left} 秒后自动隐藏</span>
          </div>
          <p className="mt-3 rounded-lg bg-[var(--amber-soft)] px-3 py-2 text-[12px] text-[var(--amber)]">
            抄写或打印后离线保存，不要截图发到聊天软件或网盘。主密码、Secret Key、恢复码全部丢失时数据无法恢复。
          </p>
        </div>
      )}
    </Section>
  );
}

export function ChangePasswordForm() {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !current || !next) return;
    const problem = newPasswordProblem(next, repeat);
    if (problem) {
      toast.error(problem);
      return;
    }
    setBusy(true);
    try {
      await api.changePassword(current, next);
      if (!live.current) return;
      toast.success('主密码已修改', { description: '请记住新主密码，旧主密码已失效' });
      setCurrent('');
      setNext('');
      setRepeat('');
    } catch (err) {
      if (live.current) toast.error(errorMessage(err));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const field = (label: string, value: string, set: (v: string) => void, kind: string) => (
    <label className="min-w-0 flex-1 text-[12px] text-[var(--ink-2)]">
      {label}
      <Input type="password" autoComplete={kind} className="mt-1" value={value} onChange={(e) => set(e.target.value)} />
    </label>
  );

  return (
    <Section id="password" icon={LockKeyhole} title="主密码" description="修改主密码只重新包装 Vault Key，数据不动">
      <form onSubmit={submit} className="py-3">
        <div className="flex gap-2">
          {field('当前主密码', current, setCurrent, 'current-password')}
          {field('新主密码', next, setNext, 'new-password')}
          {field('再输入一次', repeat, setRepeat, 'new-password')}
        </div>
        <div className="mt-3 flex justify-end">
          <Button type="submit" disabled={busy || !current || !next}>
            {busy ? '修改中…' : '修改主密码'}
          </Button>
        </div>
      </form>
    </Section>
  );
}

import { useState, type FormEvent } from 'react';
import { ArrowRight, KeyRound, Lock, Mail } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { LEFT, useCancellableLogin } from '@/hooks/useCancellableLogin';
import { LabeledField, OnboardingHeader, SwitchLink } from './parts';

export function SignInExistingForm({ onCreate }: { onCreate: () => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const login = useCancellableLogin();

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || !email || !password || !secretKey) return;
    setBusy(true);
    setError('');
    try {
      // Sent as typed: the back end reads the Secret Key's own format.
      const done = await login.run(() => api.syncLoginNewDevice({ email, password, secretKey }));
      if (done === LEFT) return;
      // The back end's vault-changed brings the unlocked status and the main shell.
      setPassword('');
    } catch (failure) {
      setError(errorMessage(failure));
    }
    setBusy(false);
  };

  // Back to the form as it was before the press; the back end stops after the derivation.
  const cancel = () => {
    login.cancel();
    setBusy(false);
  };

  return (
    <form onSubmit={submit}>
      <OnboardingHeader eyebrow="SIGN IN ON THIS DEVICE" title="登录已有账号">
        用邮箱、主密码和恢复包上的 Secret Key 登录，数据会从服务器同步到这台电脑。
      </OnboardingHeader>
      <div className="flex flex-col gap-4">
        <LabeledField
          id="login-email"
          label="邮箱"
          type="email"
          icon={<Mail size={16} />}
          placeholder="you@example.com"
          autoComplete="email"
          autoFocus
          value={email}
          onText={setEmail}
        />
        <LabeledField
          id="login-password"
          label="主密码"
          secret
          icon={<Lock size={16} />}
          placeholder="输入主密码"
          autoComplete="current-password"
          value={password}
          onText={setPassword}
        />
        <LabeledField
          id="login-secret-key"
          label="Secret Key"
          mono
          icon={<KeyRound size={16} />}
          placeholder="ZQ1-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX"
          spellCheck={false}
          autoComplete="off"
          value={secretKey}
          onText={setSecretKey}
        />
        <ErrorBox message={error} />
        <Button type="submit" disabled={busy || !email || !password || !secretKey} className="h-11 w-full">
          {busy ? (
            <>
              <Spinner /> 正在登录并解密…
            </>
          ) : (
            <>
              登录并同步 <ArrowRight size={16} aria-hidden />
            </>
          )}
        </Button>
        {busy && (
          <Button type="button" variant="outline" onClick={cancel} className="h-11 w-full">
            取消
          </Button>
        )}
      </div>
      <SwitchLink question="第一次使用？" link="创建新的保险库" onClick={onCreate} />
    </form>
  );
}

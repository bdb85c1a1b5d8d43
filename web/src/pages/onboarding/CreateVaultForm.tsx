import { useState, type FormEvent } from 'react';
import { ArrowRight, Lock, Mail } from 'lucide-react';
import { api, errorMessage, type CreatedSecrets } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Switch } from '@/components/ui/switch';
import { loginsEnded } from '@/hooks/useCancellableLogin';
import { LabeledField, OnboardingHeader, StepIndicator, StrengthMeter, SwitchLink } from './parts';
import { codePoints, MIN_PASSWORD_CODE_POINTS, passwordStrength } from './strength';

export function CreateVaultForm({
  onStart,
  onFailed,
  onCreated,
  onSignIn,
}: {
  onStart: () => void;
  onFailed: () => void;
  onCreated: (secrets: CreatedSecrets) => void;
  onSignIn: () => void;
}) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [withRecoveryCode, setWithRecoveryCode] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const strength = passwordStrength(password);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (codePoints(password) < MIN_PASSWORD_CODE_POINTS) return setError('主密码至少 10 个字符');
    if (password !== confirm) return setError('两次输入的主密码不一致');
    setBusy(true);
    setError('');
    // Keeps the onboarding up although the vault turns unlocked now, so the kit can show.
    onStart();
    try {
      // A sign-in cancelled a moment ago may still be making its local vault.
      await loginsEnded();
      const secrets = await api.createVault(password, email.trim() || null, withRecoveryCode);
      setPassword('');
      setConfirm('');
      onCreated(secrets);
    } catch (failure) {
      setError(errorMessage(failure));
      onFailed();
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} noValidate={false}>
      <StepIndicator current={1} />
      <OnboardingHeader eyebrow="CREATE YOUR VAULT" title="创建保险库">
        主密码只存在于你的记忆里，不会离开这台电脑。请选一个记得住、别人猜不到的长句子。
      </OnboardingHeader>

      <div className="flex flex-col gap-4">
        <LabeledField
          id="create-email"
          label="邮箱（可选，将来登录同步服务用）"
          type="email"
          icon={<Mail size={16} />}
          placeholder="you@example.com"
          autoComplete="email"
          value={email}
          onText={setEmail}
        />
        <LabeledField
          id="create-password"
          label="主密码"
          secret
          icon={<Lock size={16} />}
          placeholder="至少 10 个字符"
          autoComplete="new-password"
          autoFocus
          value={password}
          onText={setPassword}
        >
          {password !== '' && strength.label && <StrengthMeter score={strength.score} label={strength.label} />}
        </LabeledField>
        <LabeledField
          id="create-confirm"
          label="再输入一次"
          secret
          icon={<Lock size={16} />}
          placeholder="确认主密码"
          autoComplete="new-password"
          value={confirm}
          onText={setConfirm}
        />
        <div className="flex items-start justify-between gap-3 rounded-[12px] bg-[var(--bg-soft)] px-3 py-2.5">
          <div>
            <p id="recovery-title" className="text-[13px] font-medium text-[var(--ink)]">
              生成恢复码
            </p>
            <p className="mt-0.5 text-[12px] text-[var(--ink-3)]">忘记主密码时，用恢复码 + Secret Key 重设主密码。</p>
          </div>
          <Switch
            aria-labelledby="recovery-title"
            checked={withRecoveryCode}
            onCheckedChange={setWithRecoveryCode}
            className="mt-0.5"
          />
        </div>
        <ErrorBox message={error} />
        <Button type="submit" disabled={busy} className="h-11 w-full">
          {busy ? (
            <>
              <Spinner /> 正在生成密钥…
            </>
          ) : (
            <>
              创建保险库 <ArrowRight size={16} aria-hidden />
            </>
          )}
        </Button>
      </div>
      <SwitchLink question="已经在别的电脑上用过？" link="登录已有账号" onClick={onSignIn} />
    </form>
  );
}

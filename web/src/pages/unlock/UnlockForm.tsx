import { Fingerprint, KeyRound, Lock } from 'lucide-react';
import type { Status } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { IconField } from '@/components/IconField';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { biometricWord } from '@/lib/platform';
import { biometricHint } from './biometric';
import type { UnlockController } from './useUnlockController';

export function UnlockForm({
  c,
  status,
  compact = false,
}: {
  c: UnlockController;
  status: Status;
  compact?: boolean;
}) {
  const readOnly = c.busy !== null;
  const hint = biometricHint(status);
  return (
    <form
      className="flex flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        c.submit();
      }}
    >
      {!compact && (
        <label htmlFor="unlock-password" className="mb-1.5 text-[12.5px] font-medium text-[var(--ink-2)]">
          主密码
        </label>
      )}
      <IconField
        id="unlock-password"
        ref={c.passwordRef}
        secret
        height={44}
        icon={<Lock size={16} />}
        aria-label={compact ? '主密码' : undefined}
        placeholder={compact ? '主密码' : '输入你的主密码'}
        autoComplete="current-password"
        autoFocus
        readOnly={readOnly}
        value={c.password}
        onChange={(e) => c.setPassword(e.target.value)}
      />

      {c.needSecretKey && (
        <>
          {compact ? (
            <span className="h-2" />
          ) : (
            <label htmlFor="unlock-secret-key" className="mt-3.5 mb-1.5 text-[12.5px] font-medium text-[var(--ink-2)]">
              Secret Key
            </label>
          )}
          <IconField
            id="unlock-secret-key"
            ref={c.secretKeyRef}
            mono
            height={44}
            icon={<KeyRound size={16} />}
            aria-label={compact ? 'Secret Key' : undefined}
            placeholder={compact ? 'Secret Key（ZQ1-…）' : 'ZQ1-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX'}
            spellCheck={false}
            autoComplete="off"
            readOnly={readOnly}
            value={c.secretKey}
            onChange={(e) => c.setSecretKey(e.target.value)}
          />
          {!compact && (
            <p className="mt-1.5 text-[11.5px] leading-relaxed text-[var(--ink-3)]">
              本机没有保存 Secret Key，请照恢复包输入，验证通过后会存进系统密钥库。
            </p>
          )}
        </>
      )}

      {c.error && (
        <div className="mt-3">
          <ErrorBox message={c.error} />
        </div>
      )}

      <Button type="submit" disabled={readOnly} className="mt-3.5 h-11 w-full">
        {c.busy === 'password' ? (
          <>
            <Spinner /> 正在解锁…
          </>
        ) : (
          '解锁'
        )}
      </Button>

      {hint && (
        <p className="mt-3 flex items-center justify-center gap-1.5 text-[12px] text-[var(--ink-3)]" data-testid="bio-hint">
          <Fingerprint aria-hidden size={13} />
          {hint}
        </p>
      )}

      {c.canUseBiometric && (
        <>
          {compact ? (
            <span className="h-2" />
          ) : (
            <div className="my-3.5 flex items-center gap-3 text-[11.5px] text-[var(--ink-3)]">
              <span className="h-px flex-1 bg-[var(--line)]" />或<span className="h-px flex-1 bg-[var(--line)]" />
            </div>
          )}
          <Button variant="outline" className="h-11 w-full" disabled={readOnly} onClick={c.unlockWithBiometric}>
            {c.busy === 'biometric' ? <Spinner /> : <Fingerprint aria-hidden size={16} />}
            使用 {biometricWord()}
          </Button>
        </>
      )}
    </form>
  );
}

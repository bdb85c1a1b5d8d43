// The identity check before a sensitive file opens, and the modal that hosts
// it on the files page. Where biometrics cannot succeed (every Linux build:
// its module answers unsupported) the check is the master password alone.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Fingerprint, KeyRound } from 'lucide-react';
import { api, errorCode, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { biometricWord } from '@/lib/platform';

export function VerifyDialog({
  name,
  biometric,
  automatic = true,
  onVerified,
  onCancel,
}: {
  name: string;
  /** Whether biometrics is offered at all. */
  biometric: boolean;
  automatic?: boolean;
  onVerified: () => void;
  onCancel?: () => void;
}) {
  const bio = biometricWord();
  const [mode, setMode] = useState<'biometric' | 'password'>(biometric ? 'biometric' : 'password');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(biometric && automatic);
  const [error, setError] = useState('');
  const [password, setPassword] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  const started = useRef(false);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const askBiometric = () => {
    setError('');
    setBusy(true);
    api.fileVerify().then(
      () => {
        if (!live.current) return;
        setBusy(false);
        onVerified();
      },
      (e: unknown) => {
        if (!live.current) return;
        setBusy(false);
        const code = errorCode(e);
        if (code === 'cancelled') return;
        if (code === 'biometric_unavailable') {
          setNote(errorMessage(e));
          setMode('password');
          return;
        }
        setError(errorMessage(e));
      },
    );
  };

  // Sent once per dialog, even when it is drawn twice.
  useEffect(() => {
    if (biometric && automatic && !started.current) {
      started.current = true;
      askBiometric();
    }
  }, []);

  useEffect(() => {
    if (mode === 'password') field.current?.focus();
  }, [mode]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (password === '') {
      field.current?.focus();
      return;
    }
    setError('');
    setBusy(true);
    api.fileVerifyPassword(password).then(
      () => {
        if (!live.current) return;
        setBusy(false);
        setPassword('');
        onVerified();
      },
      (err: unknown) => {
        if (!live.current) return;
        setBusy(false);
        setError(errorMessage(err));
        requestAnimationFrame(() => field.current?.select());
      },
    );
  };

  return (
    <div className="flex flex-col items-center gap-3 text-center" data-testid="verify-dialog" data-mode={mode}>
      <span
        aria-hidden
        className="flex size-12 items-center justify-center rounded-2xl bg-[var(--amber-soft)] text-[var(--amber)]"
      >
        <KeyRound size={22} />
      </span>
      <p className="text-[15px] font-semibold text-[var(--ink)]">验证后查看</p>
      <p className="text-[12.5px] text-[var(--ink-3)]">
        {name ? `「${name}」标记为高敏感。` : '这个文件标记为高敏感。'}
        验证通过后 5 分钟内不用重复验证，锁定后失效。
      </p>
      {mode === 'biometric' ? (
        <div className="flex w-full flex-col items-center gap-2">
          <Button className="h-11 w-full" disabled={busy} onClick={askBiometric}>
            {busy ? <Spinner /> : <Fingerprint aria-hidden size={18} />}
            {busy ? `等待 ${bio}…` : `使用 ${bio}`}
          </Button>
          <button
            type="button"
            className="text-[12px] text-[var(--brand-ink)] hover:underline"
            onClick={() => setMode('password')}
          >
            改用主密码
          </button>
        </div>
      ) : (
        <form className="flex w-full flex-col items-center gap-2" onSubmit={submit}>
          {note && (
            <p className="text-[12px] text-[var(--ink-3)]" data-testid="verify-note">
              {note}
            </p>
          )}
          <input
            ref={field}
            type="password"
            aria-label="主密码"
            placeholder="主密码"
            autoComplete="current-password"
            readOnly={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            className="h-10 w-full rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-3 text-[13px] text-[var(--ink)] outline-none focus:border-[var(--brand)]"
          />
          <Button type="submit" className="w-full" disabled={busy}>
            {busy && <Spinner />}
            验证
          </Button>
          {biometric && !note && (
            <button
              type="button"
              className="text-[12px] text-[var(--brand-ink)] hover:underline"
              onClick={() => setMode('biometric')}
            >
              改用 {bio}
            </button>
          )}
        </form>
      )}
      {error && (
        <div className="w-full text-left">
          <ErrorBox message={error} />
        </div>
      )}
      {onCancel && (
        <Button variant="ghost" size="sm" onClick={onCancel}>
          取消
        </Button>
      )}
    </div>
  );
}

export function VerifyModal({
  open,
  name,
  biometric,
  onDone,
}: {
  open: boolean;
  name: string;
  biometric: boolean;
  onDone: (verified: boolean) => void;
}) {
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onDone(false)}>
      <DialogContent width={380}>
        <DialogTitle className="sr-only">验证后查看</DialogTitle>
        <DialogDescription className="sr-only">高敏感文件需要验证身份</DialogDescription>
        {open && <VerifyDialog name={name} biometric={biometric} onVerified={() => onDone(true)} />}
      </DialogContent>
    </Dialog>
  );
}

// A new master password set with the recovery code, for a user who has
// forgotten the old one. The Secret Key is asked for as the unlock form asks
// for it: only while this device has none stored. Success unlocks the vault,
// and the back end's vault-changed replaces the unlock screen.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { KeyRound, Lock, ShieldCheck } from 'lucide-react';
import { api, errorCode, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { LabeledField } from '../onboarding/parts';
import { codePoints, MIN_PASSWORD_CODE_POINTS } from '../onboarding/strength';

type Field = 'code' | 'secretKey' | 'password';

export function RecoverDialog({
  open,
  onOpenChange,
  needSecretKey,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The unlock form's own judgement: this device has no Secret Key stored. */
  needSecretKey: boolean;
}) {
  const [code, setCode] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  // A secret_key_missing answer here shows the field too, as it does in the unlock form.
  const [keyMissing, setKeyMissing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [focus, setFocus] = useState<{ field: Field; n: number } | null>(null);
  const refs = {
    code: useRef<HTMLInputElement>(null),
    secretKey: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
  };
  const askKey = needSecretKey || keyMissing;

  // Closed, by any way: nothing typed here stays behind.
  useEffect(() => {
    if (open) return;
    setCode('');
    setSecretKey('');
    setPassword('');
    setConfirm('');
    setError('');
  }, [open]);

  // Focus moves after the update that shows the field and lifts read-only.
  useEffect(() => {
    if (!focus) return;
    const el = refs[focus.field].current;
    el?.focus();
    el?.select();
  }, [focus]);
  const focusOn = (field: Field) => setFocus((f) => ({ field, n: (f?.n ?? 0) + 1 }));

  const refuse = (message: string, field: Field) => {
    setError(message);
    focusOn(field);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (code.trim() === '') return focusOn('code');
    if (codePoints(password) < MIN_PASSWORD_CODE_POINTS) return refuse('新主密码至少 10 个字符', 'password');
    if (password !== confirm) return refuse('两次输入的新主密码不一致', 'password');
    setBusy(true);
    setError('');
    try {
      await api.recover(code, password, askKey ? secretKey : null);
      onOpenChange(false);
    } catch (failure) {
      const failed = errorCode(failure);
      if (failed === 'secret_key_missing') setKeyMissing(true);
      setError(errorMessage(failure));
      focusOn(failed === 'secret_key_missing' || failed === 'secret_key_format' ? 'secretKey' : 'code');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !busy && onOpenChange(next)}>
      <DialogContent
        showClose={!busy}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
        onPointerDownOutside={(e) => busy && e.preventDefault()}
        onInteractOutside={(e) => busy && e.preventDefault()}
        data-recover-dialog
      >
        <form onSubmit={submit}>
          <DialogHeader>
            <DialogTitle>用恢复码重设主密码</DialogTitle>
            <DialogDescription>输入恢复包上的恢复码，设一个新主密码，接着上次的工作继续。</DialogDescription>
          </DialogHeader>
          <div className="flex flex-col gap-3">
            <LabeledField
              id="recover-code"
              ref={refs.code}
              label="恢复码"
              mono
              height={44}
              autoFocus
              readOnly={busy}
              icon={<ShieldCheck size={16} />}
              placeholder="XXXX-XXXX-XXXX-XXXX-…"
              spellCheck={false}
              autoComplete="off"
              value={code}
              onText={setCode}
            />
            {askKey && (
              <LabeledField
                id="recover-secret-key"
                ref={refs.secretKey}
                label="Secret Key"
                mono
                height={44}
                readOnly={busy}
                icon={<KeyRound size={16} />}
                placeholder="ZQ1-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX"
                spellCheck={false}
                autoComplete="off"
                value={secretKey}
                onText={setSecretKey}
              >
                <p className="mt-1.5 text-[11.5px] leading-relaxed text-[var(--ink-3)]">本机没有保存 Secret Key，请照恢复包输入。</p>
              </LabeledField>
            )}
            <LabeledField
              id="recover-password"
              ref={refs.password}
              label="新主密码"
              secret
              height={44}
              readOnly={busy}
              icon={<Lock size={16} />}
              placeholder="至少 10 个字符"
              autoComplete="new-password"
              value={password}
              onText={setPassword}
            />
            <LabeledField
              id="recover-confirm"
              label="再输入一次"
              secret
              height={44}
              readOnly={busy}
              icon={<Lock size={16} />}
              placeholder="确认新主密码"
              autoComplete="new-password"
              value={confirm}
              onText={setConfirm}
            />
            <ErrorBox message={error} />
          </div>
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
              取消
            </Button>
            <Button type="submit" disabled={busy}>
              {busy ? (
                <>
                  <Spinner /> 正在重设…
                </>
              ) : (
                '重设并解锁'
              )}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

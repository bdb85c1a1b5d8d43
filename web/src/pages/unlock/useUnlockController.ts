// One unlock at a time per view: the busy field blocks a second submit or a
// biometric press until the first answer comes back.

import { useEffect, useRef, useState, type RefObject } from 'react';
import { api, errorCode, errorMessage, type Status } from '@/bridge';
import { canUseBiometric } from './biometric';

export type Busy = null | 'password' | 'biometric';

export interface UnlockController {
  password: string;
  setPassword: (v: string) => void;
  secretKey: string;
  setSecretKey: (v: string) => void;
  needSecretKey: boolean;
  busy: Busy;
  error: string;
  canUseBiometric: boolean;
  passwordRef: RefObject<HTMLInputElement | null>;
  secretKeyRef: RefObject<HTMLInputElement | null>;
  submit: () => void;
  unlockWithBiometric: () => void;
}

type FocusRequest = { field: 'password' | 'secretKey'; select: boolean; n: number };

export function useUnlockController(status: Status): UnlockController {
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  // Taken once when the view opens; afterwards only a secret_key_missing answer sets it.
  const [needSecretKey, setNeedSecretKey] = useState(() => !status.secret_key_on_device);
  const [busy, setBusyState] = useState<Busy>(null);
  const [error, setError] = useState('');
  const [focus, setFocus] = useState<FocusRequest | null>(null);
  const busyRef = useRef<Busy>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const secretKeyRef = useRef<HTMLInputElement>(null);

  const setBusy = (b: Busy) => {
    busyRef.current = b;
    setBusyState(b);
  };
  const requestFocus = (field: FocusRequest['field'], select: boolean) =>
    setFocus((f) => ({ field, select, n: (f?.n ?? 0) + 1 }));

  // Focus moves after the update that shows the field and lifts read-only.
  useEffect(() => {
    if (!focus) return;
    const el = (focus.field === 'secretKey' ? secretKeyRef : passwordRef).current;
    el?.focus();
    if (focus.select) el?.select();
  }, [focus]);

  const submit = async () => {
    if (busyRef.current) return;
    if (password === '') {
      passwordRef.current?.focus();
      return;
    }
    setBusy('password');
    setError('');
    try {
      await api.unlockWithPassword(password, needSecretKey ? secretKey : null);
      // The view is replaced when vault-changed brings the unlocked status.
      setPassword('');
      setBusy(null);
    } catch (failure) {
      const code = errorCode(failure);
      if (code === 'secret_key_missing') setNeedSecretKey(true);
      setError(errorMessage(failure));
      setBusy(null);
      const intoKey = code === 'secret_key_missing' || code === 'secret_key_format';
      requestFocus(intoKey ? 'secretKey' : 'password', true);
    }
  };

  const unlockWithBiometric = async () => {
    if (busyRef.current) return;
    setBusy('biometric');
    setError('');
    try {
      await api.unlockWithBiometric();
      setBusy(null);
    } catch (failure) {
      // A dismissed system prompt is the user's own choice: nothing to say.
      if (errorCode(failure) !== 'cancelled') setError(errorMessage(failure));
      setBusy(null);
      requestFocus('password', false);
    }
  };

  return {
    password,
    setPassword,
    secretKey,
    setSecretKey,
    needSecretKey,
    busy,
    error,
    canUseBiometric: canUseBiometric(status),
    passwordRef,
    secretKeyRef,
    submit: () => void submit(),
    unlockWithBiometric: () => void unlockWithBiometric(),
  };
}

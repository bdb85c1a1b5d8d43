// The vault status, fetched when the screen shows and again whenever it may
// have changed. An unchanged answer keeps the held object, so a focus or a
// poll redraws nothing.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type Status } from '@/bridge';
import { useEvents, usePageVisible, useWindowFocus } from './subscribe';

export const STATUS_POLL_MS = 3_000;

/**
 * Locked with biometric unlock switched on but the sensor momentarily
 * unusable (lid closed): poll so the biometric button shows as soon as it works.
 */
export function statusNeedsPoll(s: Status | null): boolean {
  return (
    s !== null &&
    s.initialized &&
    !s.unlocked &&
    s.biometric_enabled &&
    !s.biometric_pending &&
    s.biometric_supported &&
    !s.biometric_available
  );
}

export function useStatus(): { status: Status | null; refresh: () => Promise<void> } {
  const [status, setStatus] = useState<Status | null>(null);
  const heldText = useRef<string | null>(null);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const next = await api.status();
      const text = JSON.stringify(next);
      if (!live.current || text === heldText.current) return;
      heldText.current = text;
      setStatus(next);
    } catch (e) {
      console.warn('status:', e);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void refresh();
    return () => {
      live.current = false;
    };
  }, [refresh]);

  useEvents(['vault-changed', 'panel-shown'], () => void refresh());
  useWindowFocus(() => void refresh());
  const visible = usePageVisible(() => void refresh());

  const poll = visible && statusNeedsPoll(status);
  useEffect(() => {
    if (!poll) return;
    const timer = setInterval(() => void refresh(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [poll, refresh]);

  return { status, refresh };
}

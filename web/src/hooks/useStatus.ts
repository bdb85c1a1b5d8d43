// The vault status, fetched when the screen shows and again whenever it may
// have changed. An unchanged answer keeps the held object, so a focus or a
// poll redraws nothing.

import { useCallback, useEffect } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, type Status } from '@/bridge';
import { dropVaultData, keys } from './cache';
import { usePageVisible, useWindowFocus } from './subscribe';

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

function fetchStatus(): Promise<Status> {
  return api.status().catch((e: unknown) => {
    console.warn('status:', e);
    throw e;
  });
}

/** The held record while the answer's JSON text is the same. */
function sameText(held: unknown, next: unknown): unknown {
  return held !== undefined && JSON.stringify(held) === JSON.stringify(next) ? held : next;
}

export function useStatus(): { status: Status | null; refresh: () => Promise<void> } {
  const client = useQueryClient();
  // A failed fetch keeps the held record.
  const { data, refetch } = useQuery({ queryKey: keys.status, queryFn: fetchStatus, structuralSharing: sameText });
  const status = data ?? null;

  const refresh = useCallback(async () => {
    await refetch();
  }, [refetch]);

  useWindowFocus(() => void refresh());
  const visible = usePageVisible(() => void refresh());

  const poll = visible && statusNeedsPoll(status);
  useEffect(() => {
    if (!poll) return;
    const timer = setInterval(() => void refresh(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [poll, refresh]);

  // Locked: the vault's data leaves the cache. This runs after the screens
  // of the open vault have gone, so nothing shows it any more.
  const locked = status !== null && !status.unlocked;
  useEffect(() => {
    if (locked) dropVaultData(client);
  }, [locked, client]);

  return { status, refresh };
}

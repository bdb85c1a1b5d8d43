import { useCallback } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, type SyncInfo } from '@/bridge';
import { keys } from './cache';

/**
 * The sync information; `sync-status` patches only its status (see the event
 * table). A failure leaves no information; `failure` holds it for a screen
 * that tells a failed read from one still under way.
 */
export function useSyncInfo(): { info: SyncInfo | null; failure: unknown; refresh: () => void } {
  const { data, isError, error, refetch } = useQuery({ queryKey: keys.syncInfo, queryFn: api.syncInfo });
  const refresh = useCallback(() => void refetch(), [refetch]);
  return { info: isError ? null : (data ?? null), failure: isError ? error : null, refresh };
}

import { useCallback } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, type SyncInfo } from '@/bridge';
import { keys } from './cache';

/** The sync information; `sync-status` patches only its status (see the event table). */
export function useSyncInfo(): { info: SyncInfo | null; refresh: () => void } {
  const { data, isError, refetch } = useQuery({ queryKey: keys.syncInfo, queryFn: api.syncInfo });
  const refresh = useCallback(() => void refetch(), [refetch]);
  // A failure leaves no information.
  return { info: isError ? null : (data ?? null), refresh };
}

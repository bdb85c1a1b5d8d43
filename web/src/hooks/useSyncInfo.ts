import { useCallback } from 'react';
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { api, type SyncInfo, type SyncStatus } from '@/bridge';
import { keys } from './cache';

// The last `sync-status` of each window's cache, numbered. An answer of
// `sync_info` carries the status of the moment it was made; an event that
// overtook it on the way is newer, so the answer keeps the event's status.
const lastStatus = new WeakMap<QueryClient, { seq: number; status: SyncStatus }>();

/** Records a `sync-status` payload for the reads of `sync_info` under way. */
export function noteSyncStatus(client: QueryClient, status: SyncStatus): void {
  lastStatus.set(client, { seq: (lastStatus.get(client)?.seq ?? 0) + 1, status });
}

async function readSyncInfo(client: QueryClient): Promise<SyncInfo> {
  const before = lastStatus.get(client)?.seq ?? 0;
  const info = await api.syncInfo();
  const latest = lastStatus.get(client);
  return latest && latest.seq !== before ? { ...info, status: latest.status } : info;
}

/**
 * The sync information; `sync-status` patches only its status (see the event
 * table). A failure leaves no information; `failure` holds it for a screen
 * that tells a failed read from one still under way.
 */
export function useSyncInfo(): { info: SyncInfo | null; failure: unknown; refresh: () => void } {
  const client = useQueryClient();
  const { data, isError, error, refetch } = useQuery({ queryKey: keys.syncInfo, queryFn: () => readSyncInfo(client) });
  const refresh = useCallback(() => void refetch(), [refetch]);
  return { info: isError ? null : (data ?? null), failure: isError ? error : null, refresh };
}

import { useState } from 'react';
import { api, type SyncInfo, type SyncStatus } from '@/bridge';
import { useEvents, useLoad } from './subscribe';

/** The sync information; `sync-status` patches only its status. */
export function useSyncInfo(): { info: SyncInfo | null; refresh: () => void } {
  const [info, setInfo] = useState<SyncInfo | null>(null);
  const refresh = useLoad(api.syncInfo, setInfo, () => setInfo(null));

  useEvents(['vault-changed'], refresh);
  useEvents<SyncStatus>(['sync-status'], (status) => setInfo((held) => (held ? { ...held, status } : held)));
  return { info, refresh };
}

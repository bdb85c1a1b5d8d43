import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type SyncInfo, type SyncStatus } from '@/bridge';
import { useEvents } from './subscribe';

/** The sync information; `sync-status` patches only its status. */
export function useSyncInfo(): { info: SyncInfo | null; refresh: () => void } {
  const [info, setInfo] = useState<SyncInfo | null>(null);
  const live = useRef(true);

  const refresh = useCallback(() => {
    api.syncInfo().then(
      (next) => live.current && setInfo(next),
      () => live.current && setInfo(null),
    );
  }, []);

  useEffect(() => {
    live.current = true;
    refresh();
    return () => {
      live.current = false;
    };
  }, [refresh]);

  useEvents(['vault-changed'], refresh);
  useEvents<SyncStatus>(['sync-status'], (status) => setInfo((held) => (held ? { ...held, status } : held)));
  return { info, refresh };
}

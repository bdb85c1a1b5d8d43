import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type BatchProgress, type RepoList, type RepoRow } from '@/bridge';
import { useEvents, useWindowFocus } from './subscribe';

/** The git status of every repository is costly: at most once per this many ms of focus changes. */
export const REPO_REFRESH_GAP_MS = 10_000;

export function useRepoList({ refresh = false, enabled = true }: { refresh?: boolean; enabled?: boolean } = {}): {
  list: RepoList | null;
  batch: BatchProgress | null;
  reload: () => void;
  refreshStatus: () => void;
} {
  const [list, setList] = useState<RepoList | null>(null);
  const [batch, setBatch] = useState<BatchProgress | null>(null);
  const live = useRef(true);
  const lastRefresh = useRef(0);

  const reload = useCallback(() => {
    if (!enabled) return;
    api.repoList().then(
      (next) => {
        if (!live.current) return;
        setList(next);
        setBatch(next.batch);
      },
      () => live.current && setList(null),
    );
  }, [enabled]);

  const refreshStatus = useCallback(() => {
    lastRefresh.current = Date.now();
    api.repoRefresh().catch(() => {});
  }, []);

  useEffect(() => {
    live.current = true;
    reload();
    if (refresh) refreshStatus();
    return () => {
      live.current = false;
    };
  }, [reload, refresh, refreshStatus]);

  useWindowFocus(() => {
    if (refresh && Date.now() - lastRefresh.current > REPO_REFRESH_GAP_MS) refreshStatus();
  });
  useEvents(['repos-changed', 'items-changed', 'vault-changed'], reload);
  useEvents<Partial<RepoRow> & { id: string }>(['repo-progress'], (p) =>
    setList((held) =>
      held && held.repos.some((r) => r.id === p.id)
        ? { ...held, repos: held.repos.map((r) => (r.id === p.id ? { ...r, ...p } : r)) }
        : held,
    ),
  );
  useEvents<{ progress: BatchProgress | null }>(['repo-batch'], (p) => setBatch(p?.progress ?? null));

  return { list, batch, reload, refreshStatus };
}

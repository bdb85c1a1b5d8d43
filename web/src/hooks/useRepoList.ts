import { useCallback, useEffect, useRef } from 'react';
import { skipToken, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { api, type BatchProgress, type RepoList } from '@/bridge';
import { keys } from './cache';
import { useWindowFocus } from './subscribe';

/** The git status of every repository is costly: at most once per this many ms of focus changes. */
export const REPO_REFRESH_GAP_MS = 10_000;

/** The repositories' cache entry; each answer also sets the batch progress. */
export function repoListQuery(client: QueryClient) {
  return {
    queryKey: keys.repoList,
    queryFn: async ({ signal }: { signal: AbortSignal }) => {
      const list = await api.repoList();
      if (!signal.aborted) client.setQueryData<BatchProgress | null>(keys.repoBatch, list.batch);
      return list;
    },
  };
}

/**
 * The repositories and the batch progress. `repo-progress` and `repo-batch`
 * patch them (see the event table). A failed load gives no list and its
 * failure; the next event or `reload` tries again.
 */
export function useRepoList({ refresh = false, enabled = true }: { refresh?: boolean; enabled?: boolean } = {}): {
  list: RepoList | null;
  /** The failure of the last load, while there is no list. */
  error: unknown;
  batch: BatchProgress | null;
  reload: () => void;
  refreshStatus: () => void;
} {
  const client = useQueryClient();
  const q = useQuery({ ...repoListQuery(client), enabled });
  // Held apart from the list: a failed load leaves the batch as it was.
  const { data: batch } = useQuery<BatchProgress | null>({ queryKey: keys.repoBatch, queryFn: skipToken });
  const lastRefresh = useRef(0);

  const { refetch } = q;
  const reload = useCallback(() => {
    if (enabled) void refetch();
  }, [enabled, refetch]);

  const refreshStatus = useCallback(() => {
    lastRefresh.current = Date.now();
    api.repoRefresh().catch(() => {});
  }, []);

  // At start, and again when an input changes.
  useEffect(() => {
    if (refresh) refreshStatus();
  }, [enabled, refresh, refreshStatus]);

  useWindowFocus(() => {
    if (refresh && Date.now() - lastRefresh.current > REPO_REFRESH_GAP_MS) refreshStatus();
  });

  // A failure leaves no list.
  const list = enabled && !q.isError ? (q.data ?? null) : null;
  const error = enabled && q.isError ? q.error : null;
  return { list, error, batch: batch ?? null, reload, refreshStatus };
}

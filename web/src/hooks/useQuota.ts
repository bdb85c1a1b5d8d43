// The subscriptions with their last measurements, and the local coding tools.
// `quota-changed` (and item and vault changes for the list) fetch them again
// through the event table.

import { useCallback } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api } from '@/bridge';
import type { ToolStatus } from '@/components/quota/tools';
import type { QuotaView } from '@/lib/quota';
import { keys } from './cache';
import { useWindowFocus } from './subscribe';

const NO_TOOLS: ToolStatus[] = [];

/**
 * The subscription list (none while not `enabled`). A failed reload keeps the list it had; only a
 * failure before the first answer leaves `rows` null, with `error` set.
 */
export function useQuotaList({ enabled = true }: { enabled?: boolean } = {}): {
  rows: QuotaView[] | null;
  error: unknown;
  reload: () => void;
} {
  const q = useQuery<QuotaView[]>({ queryKey: keys.quotaList, queryFn: () => api.quotaList() as Promise<QuotaView[]>, enabled });
  const { refetch } = q;
  const reload = useCallback(() => void refetch(), [refetch]);
  if (!enabled) return { rows: null, error: null, reload };
  return { rows: q.data ?? null, error: q.data === undefined ? q.error : null, reload };
}

/** The local tools; also fetched again when the window regains focus. A failure shows no tools. */
export function useQuotaTools(): { tools: ToolStatus[]; reload: () => void } {
  const q = useQuery<ToolStatus[]>({ queryKey: keys.quotaTools, queryFn: () => api.quotaTools() as Promise<ToolStatus[]> });
  const { refetch } = q;
  const reload = useCallback(() => void refetch(), [refetch]);
  useWindowFocus(reload);
  return { tools: q.isError ? NO_TOOLS : (q.data ?? NO_TOOLS), reload };
}

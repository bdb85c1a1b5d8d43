import { useQuery } from '@tanstack/react-query';
import { api } from '@/bridge';
import { keys } from './cache';

/** A `secret_list` row as the repository screens read it. */
export interface SecretRowState {
  repo_id: string;
  state: { kind: string } | null;
}

const NO_ROWS: SecretRowState[] = [];

/** Every repository's tracked secret files (see the event table); none on failure. */
export function useSecretRows(enabled = true): SecretRowState[] {
  const { data, isError } = useQuery({
    queryKey: keys.secretList,
    queryFn: async () => {
      const rows = await api.secretList(null);
      return Array.isArray(rows) ? (rows as SecretRowState[]) : NO_ROWS;
    },
    enabled,
  });
  return enabled && !isError ? (data ?? NO_ROWS) : NO_ROWS;
}

/**
 * One repository's secret files while its dialog is mounted, reloaded by the
 * same events. `rows` is null until the first answer; a failure with no rows
 * yet is in `error` so the dialog can offer a retry instead of waiting for
 * the next event.
 */
export function useRepoSecrets<Row>(repoId: string): { rows: Row[] | null; error: unknown; loading: boolean; reload: () => void } {
  const q = useQuery({
    queryKey: keys.repoSecrets(repoId),
    queryFn: async () => {
      const rows = await api.secretList(repoId);
      return Array.isArray(rows) ? (rows as Row[]) : [];
    },
  });
  return {
    rows: q.data ?? null,
    error: q.data === undefined && q.isError ? q.error : null,
    loading: q.isFetching,
    reload: () => void q.refetch(),
  };
}

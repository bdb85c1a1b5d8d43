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

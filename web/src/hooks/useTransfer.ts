import { useQuery } from '@tanstack/react-query';
import { api, type Transfer } from '@/bridge';
import { keys } from './cache';

/** The upload and download snapshot of encrypted files; `files-transfer` replaces it. */
export function useTransfer(): Transfer | null {
  // A failure is ignored: the held snapshot stays.
  const { data } = useQuery({ queryKey: keys.fileTransfer, queryFn: api.fileTransfer });
  return data ?? null;
}

import { useQuery } from '@tanstack/react-query';
import { api, type UpdateInfo } from '@/bridge';
import { keys } from './cache';

/** An update can be offered: one is known and updates are not switched off. */
export function updateAvailable(info: UpdateInfo | null | undefined): boolean {
  return !!info?.available && !info.disabled;
}

/** The updater's state; `update-changed` replaces it. A failure leaves none. */
export function useUpdateInfo(): UpdateInfo | null {
  const { data, isError } = useQuery({ queryKey: keys.updateInfo, queryFn: api.updateInfo });
  return isError ? null : (data ?? null);
}

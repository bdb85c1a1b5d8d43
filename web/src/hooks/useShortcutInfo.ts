import { useCallback } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, type ShortcutInfo } from '@/bridge';
import { keys } from './cache';

export const DEFAULT_PANEL_ACCEL = 'CommandOrControl+Shift+Space';
export const DEFAULT_LOCK_ACCEL = 'CommandOrControl+Shift+L';

function fetchShortcutInfo(): Promise<ShortcutInfo> {
  return api.shortcutInfo().catch((e: unknown) => {
    console.warn('shortcut_info:', e);
    throw e;
  });
}

/**
 * The two global shortcuts. Until they are known the defaults stand in; an
 * empty accelerator (switched off) is handed on as empty.
 */
export function useShortcutInfo(): {
  info: ShortcutInfo | null;
  setInfo: (info: ShortcutInfo) => void;
  panelAccel: string;
  lockAccel: string;
} {
  const client = useQueryClient();
  // A failure keeps the held information.
  const { data } = useQuery({ queryKey: keys.shortcutInfo, queryFn: fetchShortcutInfo });
  const info = data ?? null;
  const setInfo = useCallback((next: ShortcutInfo) => client.setQueryData(keys.shortcutInfo, next), [client]);

  return {
    info,
    setInfo,
    panelAccel: info ? info.panel.accel : DEFAULT_PANEL_ACCEL,
    lockAccel: info ? info.lock.accel : DEFAULT_LOCK_ACCEL,
  };
}

import { useState } from 'react';
import { api, type ShortcutInfo } from '@/bridge';
import { useEvents, useLoad } from './subscribe';

export const DEFAULT_PANEL_ACCEL = 'CommandOrControl+Shift+Space';
export const DEFAULT_LOCK_ACCEL = 'CommandOrControl+Shift+L';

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
  const [info, setInfo] = useState<ShortcutInfo | null>(null);
  const load = useLoad(api.shortcutInfo, setInfo, (e) => console.warn('shortcut_info:', e));
  useEvents(['shortcuts-changed'], load);

  return {
    info,
    setInfo,
    panelAccel: info ? info.panel.accel : DEFAULT_PANEL_ACCEL,
    lockAccel: info ? info.lock.accel : DEFAULT_LOCK_ACCEL,
  };
}

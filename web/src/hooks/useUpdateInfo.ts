import { useState } from 'react';
import { api, type UpdateInfo } from '@/bridge';
import { useEvents, useLoad } from './subscribe';

/** An update can be offered: one is known and updates are not switched off. */
export function updateAvailable(info: UpdateInfo | null | undefined): boolean {
  return !!info?.available && !info.disabled;
}

export function useUpdateInfo(): UpdateInfo | null {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  useLoad(api.updateInfo, setInfo, () => setInfo(null));
  useEvents<UpdateInfo>(['update-changed'], setInfo);
  return info;
}

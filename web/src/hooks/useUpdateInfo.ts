import { useEffect, useState } from 'react';
import { api, type UpdateInfo } from '@/bridge';
import { useEvents } from './subscribe';

/** An update can be offered: one is known and updates are not switched off. */
export function updateAvailable(info: UpdateInfo | null | undefined): boolean {
  return !!info?.available && !info.disabled;
}

export function useUpdateInfo(): UpdateInfo | null {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let live = true;
    api.updateInfo().then(
      (next) => live && setInfo(next),
      () => live && setInfo(null),
    );
    return () => {
      live = false;
    };
  }, []);
  useEvents<UpdateInfo>(['update-changed'], setInfo);
  return info;
}

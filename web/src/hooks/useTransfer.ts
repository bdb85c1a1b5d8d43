import { useEffect, useState } from 'react';
import { api, type Transfer } from '@/bridge';
import { useEvents } from './subscribe';

/** The upload and download snapshot of encrypted files. */
export function useTransfer(): Transfer | null {
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  useEffect(() => {
    let live = true;
    api.fileTransfer().then(
      (next) => live && setTransfer(next),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEvents<Transfer>(['files-transfer'], setTransfer);
  return transfer;
}

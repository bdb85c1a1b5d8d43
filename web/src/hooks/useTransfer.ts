import { useState } from 'react';
import { api, type Transfer } from '@/bridge';
import { useEvents, useLoad } from './subscribe';

/** The upload and download snapshot of encrypted files. */
export function useTransfer(): Transfer | null {
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  useLoad(api.fileTransfer, setTransfer);
  useEvents<Transfer>(['files-transfer'], setTransfer);
  return transfer;
}

import { useCallback, useRef, useState } from 'react';
import { api } from '@/bridge';

/**
 * Asks before a sensitive file is shown: `ensure` answers true at once while a
 * verification is still valid, else waits for the verification dialog.
 * A second request while one is pending answers the first with false.
 */
export function useVerifyGate(): {
  ensure: (fileName: string) => Promise<boolean>;
  open: boolean;
  fileName: string;
  done: (result: boolean) => void;
} {
  const [fileName, setFileName] = useState<string | null>(null);
  const pending = useRef<((result: boolean) => void) | null>(null);

  const ensure = useCallback(async (name: string) => {
    const verified = await api.fileVerified().catch(() => false);
    if (verified) return true;
    pending.current?.(false);
    return new Promise<boolean>((resolve) => {
      pending.current = resolve;
      setFileName(name);
    });
  }, []);

  const done = useCallback((result: boolean) => {
    const answer = pending.current;
    pending.current = null;
    setFileName(null);
    answer?.(result);
  }, []);

  return { ensure, open: fileName !== null, fileName: fileName ?? '', done };
}

import { useCallback, useState } from 'react';
import { errorMessage } from '@/bridge';

/**
 * The busy flag and error line of a dialog's submit: `run` clears the error,
 * marks the dialog busy, shows a failure's message and always ends busy.
 */
export function useSubmit(): {
  busy: boolean;
  error: string;
  setError: (message: string) => void;
  run: (work: () => Promise<void>) => Promise<void>;
} {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}

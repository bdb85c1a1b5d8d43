// A sign-in whose key derivation the user may walk away from. The back end
// cannot stop a derivation halfway: `sync_cancel_login` makes the running
// call end as `cancelled` at its next step. So a cancel lets the form go at
// once, the call it left behind is answered to no one, and the next attempt
// is sent only after that call has ended (the back end runs one at a time).
// Until then the abandoned call may still hold the local vault, so other
// steps that make one (creating a vault) wait for it too: `loginsEnded`.

import { useCallback, useRef } from 'react';
import { api } from '@/bridge';

/** What `run` answers for an attempt that was cancelled: the form is as the user left it. */
export const LEFT = Symbol('left');

// The sign-in calls sent so far, of every form: one back end serves them all.
const tail = { current: Promise.resolve() as Promise<unknown> };

/** Resolves once every sign-in sent so far, the abandoned ones too, has ended. */
export function loginsEnded(): Promise<void> {
  return tail.current.then(() => undefined);
}

export function useCancellableLogin() {
  const attempt = useRef(0);

  /** Sends `send` as the current attempt; its failure is thrown only while it is still current. */
  const run = useCallback(async <T>(send: () => Promise<T>): Promise<T | typeof LEFT> => {
    const mine = ++attempt.current;
    const call = tail.current.then((): Promise<T | typeof LEFT> | typeof LEFT => (attempt.current === mine ? send() : LEFT));
    tail.current = call.catch(() => undefined);
    try {
      const value = await call;
      return attempt.current === mine ? value : LEFT;
    } catch (failure) {
      if (attempt.current !== mine) return LEFT;
      throw failure;
    }
  }, []);

  /** Leaves the current attempt and asks the back end to stop it. */
  const cancel = useCallback(() => {
    attempt.current++;
    api.syncCancelLogin().catch((e: unknown) => console.warn('sync_cancel_login:', e));
  }, []);

  return { run, cancel };
}

// Event subscriptions for effects. `onEvent` answers its unsubscribe function
// through a promise, so an effect that stops before the promise settles must
// still unsubscribe once it does.

import { useEffect, useRef, useState } from 'react';
import { onEvent, type EventName } from '@/bridge';

/** Subscribes now; the returned function unsubscribes, also when called early. */
export function subscribe<T>(name: EventName, handler: (payload: T) => void): () => void {
  let off: (() => void) | null = null;
  let stopped = false;
  onEvent<T>(name, handler).then(
    (unsubscribe) => {
      if (stopped) unsubscribe();
      else off = unsubscribe;
    },
    // A failed subscription is not retried: the next fetch trigger catches up.
    (e: unknown) => console.warn(`subscribe ${name}:`, e),
  );
  return () => {
    stopped = true;
    off?.();
  };
}

/**
 * Calls the latest `handler` for each of the named events while the component
 * is mounted. The handler may change on every render without resubscribing.
 */
export function useEvents<T = unknown>(names: readonly EventName[], handler: (payload: T, name: EventName) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join(' ');
  useEffect(() => {
    const offs = key
      .split(' ')
      .filter(Boolean)
      .map((name) => subscribe<T>(name as EventName, (p) => latest.current(p, name as EventName)));
    return () => offs.forEach((off) => off());
  }, [key]);
}

/** Calls the latest `handler` each time the window gains focus. */
export function useWindowFocus(handler: () => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onFocus = () => latest.current();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
}

/** Whether the page is visible now; follows every change and calls `onVisible` when it shows again. */
export function usePageVisible(onVisible?: () => void): boolean {
  const latest = useRef(onVisible);
  latest.current = onVisible;
  const [visible, setVisible] = useState(() => document.visibilityState === 'visible');
  useEffect(() => {
    const onChange = () => {
      const now = document.visibilityState === 'visible';
      setVisible(now);
      if (now) latest.current?.();
    };
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
  return visible;
}

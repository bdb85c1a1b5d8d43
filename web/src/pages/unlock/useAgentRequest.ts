import { useEffect, useRef, useState } from 'react';
import { useEvents } from '@/hooks/subscribe';

/** A waiting SSH client is forgotten after this long, in case the end of its wait is missed. */
export const AGENT_BANNER_MS = 60_000;

/** The name of the program whose SSH request waits for an unlock, or null. */
export function useAgentRequest(): string | null {
  const [name, setName] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEvents<string | null>(['agent-unlock'], (payload) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const next = payload || null;
    setName(next);
    if (next) timer.current = setTimeout(() => setName(null), AGENT_BANNER_MS);
  });
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return name;
}

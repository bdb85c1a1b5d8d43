// The query cache of this window, around its view: one client for the
// window's life, fed by the back-end events once for every screen in it.

import { useEffect, useState, type ReactNode } from 'react';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { createWindowClient } from './cache';
import { followEvents } from './invalidation';
import { subscribe } from './subscribe';

export function WindowData({ client, children }: { client?: QueryClient; children: ReactNode }) {
  const [own] = useState(() => client ?? createWindowClient());
  useEffect(() => followEvents(own, subscribe), [own]);
  return <QueryClientProvider client={own}>{children}</QueryClientProvider>;
}

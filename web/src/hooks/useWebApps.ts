import { useCallback } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { api, type WebAppConfig } from '@/bridge';
import { keys } from './cache';

const NO_APPS: WebAppConfig[] = [];

function fetchWebApps(): Promise<WebAppConfig[]> {
  return api.webAppList().catch((e: unknown) => {
    console.warn('webapp_list:', e);
    throw e;
  });
}

/** The web-app list; a failure counts as loaded and empty. */
export function useWebApps(): { apps: WebAppConfig[]; loaded: boolean; refresh: () => void } {
  const { data, isError, isPending, refetch } = useQuery({ queryKey: keys.webAppList, queryFn: fetchWebApps });
  const refresh = useCallback(() => void refetch(), [refetch]);
  return { apps: isError ? NO_APPS : (data ?? NO_APPS), loaded: !isPending, refresh };
}

/** The id of the web app the web-app window shows, or null; `webapp-active` replaces it. */
export function useActiveWebApp(): string | null {
  const { data, isError } = useQuery({
    queryKey: keys.webAppActive,
    queryFn: async () => (await api.webAppActive()) ?? null,
  });
  return isError ? null : (data ?? null);
}

/**
 * The current address of the shown web app's page, while `id` is still the
 * one shown; `webapp-url` for that id replaces it.
 */
export function useWebAppUrl(id: string | null): string | null {
  const client = useQueryClient();
  const key = keys.webAppUrl(id ?? '');
  const { data } = useQuery({
    queryKey: key,
    // An empty answer keeps what is held; a failure is ignored the same way.
    queryFn: async () => (await api.webAppUrl()) || (client.getQueryData<string>(key) ?? null),
    enabled: id !== null && id !== '',
    // Held only while this id is shown.
    gcTime: 0,
  });
  return id ? (data ?? null) : null;
}

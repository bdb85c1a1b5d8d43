import { useEffect, useRef, useState } from 'react';
import { api, type WebAppConfig } from '@/bridge';
import { useEvents, useLoad } from './subscribe';

/** The web-app list; a failure counts as loaded and empty. */
export function useWebApps(): { apps: WebAppConfig[]; loaded: boolean; refresh: () => void } {
  const [state, setState] = useState<{ apps: WebAppConfig[]; loaded: boolean }>({ apps: [], loaded: false });
  const refresh = useLoad(
    api.webAppList,
    (apps) => setState({ apps, loaded: true }),
    (e) => {
      console.warn('webapp_list:', e);
      setState({ apps: [], loaded: true });
    },
  );
  useEvents(['webapps-changed'], refresh);
  return { ...state, refresh };
}

/** The id of the web app the web-app window shows, or null. */
export function useActiveWebApp(): string | null {
  const [id, setId] = useState<string | null>(null);
  useLoad(api.webAppActive, (next) => setId(next ?? null), () => setId(null));
  useEvents<string | null>(['webapp-active'], (next) => setId(next ?? null));
  return id;
}

/** The current address of the shown web app's page, while `id` is still the one shown. */
export function useWebAppUrl(id: string | null): string | null {
  const [held, setHeld] = useState<{ id: string; url: string } | null>(null);
  const current = useRef(id);
  current.current = id;
  useEffect(() => {
    if (!id) return;
    api.webAppUrl().then(
      (url) => {
        if (url && current.current === id) setHeld({ id, url });
      },
      () => {},
    );
  }, [id]);
  useEvents<{ id: string; url: string }>(['webapp-url'], (p) => {
    if (p && p.id === current.current) setHeld({ id: p.id, url: p.url });
  });
  return held && id && held.id === id ? held.url : null;
}

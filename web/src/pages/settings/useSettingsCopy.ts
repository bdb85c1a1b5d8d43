// The settings page's own copy of the settings record: read once on mount,
// replaced by the record each one-key save answers.
//
// Answers can arrive in any order. Of several saves of one key only the
// latest one's answer counts, so two quick choices cannot end with the page
// showing the older value; and an answer never undoes a key that a later,
// already applied save of another key has set.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, errorMessage, type Settings, type SettingsPatch } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { withDefaults } from './model';

export interface SettingsCopy {
  settings: Settings | null;
  /** The failure of the last read, while there is no record. */
  loadError: string | null;
  retry: () => void;
  /** Saves one key; resolves once the answer has been handled. */
  save: <K extends keyof SettingsPatch>(key: K, value: SettingsPatch[K]) => Promise<void>;
  /** Sets keys that another command has changed (no save). */
  replace: (patch: Partial<Settings>) => void;
}

export function useSettingsCopy(onSettings: (settings: Settings) => void): SettingsCopy {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reads, setReads] = useState(0);
  const current = useRef<Settings | null>(null);
  const handOn = useRef(onSettings);
  handOn.current = onSettings;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const take = useCallback((answered: Settings) => {
    const next = withDefaults(answered);
    current.current = next;
    setSettings(next);
    handOn.current(next);
  }, []);

  useEffect(() => {
    let fresh = true;
    setLoadError(null);
    api.getSettings().then(
      (s) => fresh && take(s),
      (e: unknown) => fresh && setLoadError(errorMessage(e)),
    );
    return () => {
      fresh = false;
    };
  }, [reads, take]);

  // Save numbers: the latest sent per key, and the one whose answer was applied.
  const sent = useRef(0);
  const latest = useRef(new Map<string, number>());
  const applied = useRef(new Map<string, number>());

  const save = useCallback(
    async <K extends keyof SettingsPatch>(key: K, value: SettingsPatch[K]) => {
      const n = ++sent.current;
      latest.current.set(key, n);
      try {
        const answered = await api.updateSettings({ [key]: value } as SettingsPatch);
        if (!live.current || latest.current.get(key) !== n) return;
        const next: Settings = { ...answered };
        const held = current.current;
        if (held) {
          for (const [other, m] of applied.current) {
            if (other !== key && m > n) (next as Record<string, unknown>)[other] = held[other];
          }
        }
        applied.current.set(key, n);
        take(next);
        toast.success('已保存');
      } catch (e) {
        // A later save of the key decides what the control shows.
        if (!live.current || latest.current.get(key) !== n) return;
        toast.error(errorMessage(e));
      }
    },
    [take],
  );

  const replace = useCallback(
    (patch: Partial<Settings>) => {
      if (current.current) take({ ...current.current, ...patch });
    },
    [take],
  );

  const retry = useCallback(() => setReads((r) => r + 1), []);
  return { settings, loadError, retry, save, replace };
}

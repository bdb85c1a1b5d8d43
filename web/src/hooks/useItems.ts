// Item list rows: the trash, a search over every type, or one type's list.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api, type ItemSummary, type ItemType } from '@/bridge';
import { useEvents } from './subscribe';

export interface ItemsQuery {
  type?: ItemType | null;
  query?: string;
  trash?: boolean;
  enabled?: boolean;
}

/** Whether a query searches: it holds a character that is not white space. */
export function isSearch(query: string): boolean {
  return /\S/u.test(query);
}

async function fetchRows(type: ItemType | null, query: string, trash: boolean): Promise<ItemSummary[]> {
  if (trash) return api.listTrash();
  if (isSearch(query)) {
    const rows = await api.searchItems(query);
    return type ? rows.filter((r) => r.type === type) : rows;
  }
  return api.listItems(type);
}

export function useItems({ type = null, query = '', trash = false, enabled = true }: ItemsQuery = {}): {
  rows: ItemSummary[];
  reload: () => void;
  /** Whether an answer (or a failure) for the current inputs has arrived. */
  loaded: boolean;
} {
  const [rows, setRows] = useState<ItemSummary[]>([]);
  const [loaded, setLoaded] = useState(false);
  const loader = useRef<() => void>(() => {});

  useEffect(() => {
    if (!enabled) {
      setRows([]);
      loader.current = () => {};
      return;
    }
    let live = true;
    let latest = 0;
    const load = () => {
      const mine = ++latest;
      fetchRows(type, query, trash).then(
        (next) => {
          if (!live || mine !== latest) return;
          setRows(next);
          setLoaded(true);
        },
        (e: unknown) => {
          console.warn('items:', e);
          if (!live || mine !== latest) return;
          setRows([]);
          setLoaded(true);
        },
      );
    };
    loader.current = load;
    load();
    return () => {
      // Answers for inputs that are no longer shown are dropped.
      live = false;
    };
  }, [type, query, trash, enabled]);

  useEvents(['items-changed', 'vault-changed'], () => loader.current());
  const reload = useCallback(() => loader.current(), []);
  return { rows, reload, loaded };
}

// Item list rows: the trash, a search over every type, or one type's list.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { keepPreviousData, useQuery, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { api, type ItemSummary, type ItemType } from '@/bridge';
import { searchRows } from '@/lib/itemSearch';
import { keys } from './cache';

export interface ItemsQuery {
  type?: ItemType | null;
  query?: string;
  trash?: boolean;
  enabled?: boolean;
}

const NO_ROWS: ItemSummary[] = [];

/** Whether a query searches: it holds a character that is not white space. */
export function isSearch(query: string): boolean {
  return /\S/u.test(query);
}

// The types `list_items` without a type lists. For these the back end's
// typed list is its full list filtered by type, in the same order, so a
// window that shows the full list takes the typed lists from its answer.
const IN_FULL_LIST: ReadonlySet<string> = new Set<ItemType>(['api_key', 'ssh_key', 'gpg_key', 'git_repo', 'ai_subscription', 'file', 'note']);

/** Whether a cached key is a typed list that the full list's answer also gives. */
export function followsFullList(key: QueryKey): boolean {
  if (key[0] !== 'list_items') return false;
  const type = (key[1] as { itemType?: ItemType | null } | undefined)?.itemType;
  return typeof type === 'string' && IN_FULL_LIST.has(type);
}

/** Puts the full list's answer (or its failure: no rows) into every cached typed list it covers. */
function shareFullList(client: QueryClient, rows: ItemSummary[] | null): void {
  for (const query of client.getQueryCache().findAll({ queryKey: ['list_items'] })) {
    if (!followsFullList(query.queryKey)) continue;
    const type = (query.queryKey[1] as { itemType: ItemType }).itemType;
    client.setQueryData<ItemSummary[]>(query.queryKey, rows ? rows.filter((r) => r.type === type) : []);
  }
}

function logged<T>(answer: Promise<T>): Promise<T> {
  return answer.catch((e: unknown) => {
    console.warn('items:', e);
    throw e;
  });
}

function listQuery(client: QueryClient, type: ItemType | null) {
  return {
    queryKey: keys.listItems(type),
    queryFn: async ({ signal }: { signal: AbortSignal }) => {
      if (type !== null) return logged(api.listItems(type));
      try {
        const rows = await logged(api.listItems(null));
        if (!signal.aborted) shareFullList(client, rows);
        return rows;
      } catch (e) {
        if (!signal.aborted) shareFullList(client, null);
        throw e;
      }
    },
  };
}

/** The cache entry that answers these inputs: the trash, a search (over every type) or a list. */
export function itemsQuery(client: QueryClient, { type = null, query = '', trash = false }: ItemsQuery) {
  // Lists of thousands of rows are not compared field by field with the
  // last answer (in the web view that walk costs a keystroke's frame):
  // `useItems` keeps its rows when an answer holds the same ones.
  const shape = { structuralSharing: false } as const;
  if (trash) return { ...shape, queryKey: keys.listTrash, queryFn: () => logged(api.listTrash()) };
  // A page's search asks the back end for its own type only: the answer of
  // a keystroke is then a fraction of every type's.
  if (isSearch(query))
    return { ...shape, queryKey: keys.searchItems(query, type), queryFn: () => logged(api.searchItems(query, type)) };
  return { ...shape, ...listQuery(client, type) };
}

function sameTexts(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const x = a ?? [];
  const y = b ?? [];
  return x.length === y.length && x.every((t, i) => t === y[i]);
}

/** Whether two answers list the same rows (a changed row has a new `updated_at`). */
function sameRows(a: readonly ItemSummary[], b: readonly ItemSummary[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x === y) continue;
    if (
      x.id !== y.id ||
      x.updated_at !== y.updated_at ||
      x.deleted !== y.deleted ||
      x.title !== y.title ||
      x.subtitle !== y.subtitle ||
      x.provider !== y.provider ||
      x.group_id !== y.group_id ||
      x.expires_at !== y.expires_at ||
      !sameTexts(x.tags, y.tags)
    )
      return false;
  }
  return true;
}

export function useItems({ type = null, query = '', trash = false, enabled = true }: ItemsQuery = {}): {
  rows: ItemSummary[];
  reload: () => void;
  /** Whether an answer (or a failure) for the current inputs has arrived. */
  loaded: boolean;
} {
  const client = useQueryClient();
  const search = !trash && isSearch(query);
  // A search of one type whose list is held shows the back end's rules run
  // over that list at once, and asks the back end only after the frame that
  // paints them: an answer arriving earlier would hold that frame back while
  // it is read, and it rarely changes what is shown.
  const held = search && type ? client.getQueryData<ItemSummary[]>(keys.listItems(type)) : undefined;
  const asked = useAfterPaint(query, held !== undefined);
  const placeholderData = useCallback(
    (previous: ItemSummary[] | undefined) => {
      const list = isSearch(asked) && type ? client.getQueryData<ItemSummary[]>(keys.listItems(type)) : undefined;
      return list ? searchRows(list, asked) : keepPreviousData(previous);
    },
    [client, type, asked],
  );
  const q = useQuery<ItemSummary[]>({ ...itemsQuery(client, { type, query: asked, trash }), enabled, placeholderData });

  const answered = enabled && !q.isError ? q.data : undefined;
  const ahead = held !== undefined && asked !== query ? held : undefined;
  // The rows last given out stay when an answer holds the same rows (the
  // search's answer after the rows shown meanwhile, a refetch after an
  // unrelated change): the page then does no work for it.
  const given = useRef<ItemSummary[]>(NO_ROWS);
  const rows = useMemo(() => {
    let next = ahead ? searchRows(ahead, query) : (answered ?? NO_ROWS);
    if (!ahead && answered && search && type && !answered.every((r) => r.type === type)) next = answered.filter((r) => r.type === type);
    if (!sameRows(given.current, next)) given.current = next;
    return given.current;
  }, [ahead, answered, search, type, query]);

  const { refetch } = q;
  const reload = useCallback(() => {
    if (enabled) void refetch();
  }, [enabled, refetch]);
  return { rows, reload, loaded: enabled && !q.isPending };
}

/**
 * `value`, or while `lag` holds, the value it had until the frame after each
 * change was painted.
 */
function useAfterPaint(value: string, lag: boolean): string {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    if (!lag) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setSettled(value), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [value, lag]);
  return lag ? settled : value;
}

/**
 * Starts fetching the rows for these inputs at once: a filter calls it as a
 * key is typed, so the request leaves before the page renders the new text.
 * `useItems` with the same inputs then shares the fetch in flight. A search
 * of one type whose list is held is left to `useItems`, which shows it from
 * that list first and asks after the frame.
 */
export function usePrefetchItems(): (inputs: ItemsQuery) => void {
  const client = useQueryClient();
  return useCallback(
    (inputs: ItemsQuery) => {
      const { type = null, query = '', trash = false } = inputs;
      if (!trash && isSearch(query) && type && client.getQueryData(keys.listItems(type)) !== undefined) return;
      const options = itemsQuery(client, inputs);
      client.query<ItemSummary[], Error, ItemSummary[], QueryKey>(options).catch(() => {});
    },
    [client],
  );
}

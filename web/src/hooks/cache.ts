// The window's query cache: one client per window, its keys (a command and
// its arguments), and the rule that drops vault data when the vault locks.
//
// Only list rows and records without secrets are cached. Decrypted values
// (revealed fields, note bodies, `get_item`) stay in the state of the
// component that shows them, with its timers.

import { notifyManager, QueryClient, type Query, type QueryKey } from '@tanstack/react-query';
import type { GroupKind, ItemType } from '@/bridge';

/** The commands whose answers are cached, by the first element of their keys. */
export type CachedCommand =
  | 'status'
  | 'list_items'
  | 'search_items'
  | 'list_trash'
  | 'sync_info'
  | 'shortcut_info'
  | 'repo_list'
  | 'repo_batch'
  | 'group_list'
  | 'webapp_list'
  | 'webapp_active'
  | 'webapp_url'
  | 'update_info'
  | 'file_transfer'
  | 'quota_list'
  | 'quota_tools'
  | 'secret_list';

export const keys = {
  status: ['status'],
  listItems: (itemType: ItemType | null) => ['list_items', { itemType }],
  searchItems: (query: string, itemType: ItemType | null) => ['search_items', { query, itemType }],
  listTrash: ['list_trash'],
  syncInfo: ['sync_info'],
  shortcutInfo: ['shortcut_info'],
  repoList: ['repo_list'],
  // The batch progress outlives a failed `repo_list`, so it is held apart;
  // it is filled by each list answer and by `repo-batch`, never fetched.
  repoBatch: ['repo_batch'],
  groupList: (kind: GroupKind) => ['group_list', { kind }],
  webAppList: ['webapp_list'],
  webAppActive: ['webapp_active'],
  // `webapp_url` takes no argument: the key holds the id the answer is for.
  webAppUrl: (id: string) => ['webapp_url', { id }],
  updateInfo: ['update_info'],
  fileTransfer: ['file_transfer'],
  quotaList: ['quota_list'],
  quotaTools: ['quota_tools'],
  // Every repository's secret files (paths and states, never contents).
  secretList: ['secret_list'],
  // One repository's secret files, for its dialog while that is open.
  repoSecrets: (repoId: string) => ['secret_list', { repoId }],
} as const satisfies Record<string, QueryKey | ((...args: never[]) => QueryKey)>;

/** The cached command a query belongs to. */
export function commandOf(query: Pick<Query, 'queryKey'>): CachedCommand {
  return query.queryKey[0] as CachedCommand;
}

// An answer reaches the screens right after it arrives, not on a timer: a
// hidden window (the quick panel, most of the time) has its timers slowed
// down, and a held clock (as in the page tests) would stop them.
notifyManager.setScheduler(queueMicrotask);

/**
 * A fresh client for one window. The hooks' own triggers (start, events,
 * focus, timers) are the only fetches: no retries, no refetch on focus or
 * reconnect, and no pause while the browser believes it is offline (the
 * back end is local).
 */
export function createWindowClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        staleTime: 0,
        refetchOnMount: true,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        networkMode: 'always',
      },
    },
  });
}

/** What belongs to the open vault and goes when it locks. */
const VAULT_BOUND: ReadonlySet<CachedCommand> = new Set<CachedCommand>([
  'list_items',
  'search_items',
  'list_trash',
  'sync_info',
  'repo_list',
  'repo_batch',
  'group_list',
  'file_transfer',
  'quota_list',
  'secret_list',
]);

/**
 * Drops every vault-bound entry at once, cancelling its fetch in flight.
 * An entry a screen still shows is emptied instead, so that screen keeps
 * its place in the cache and its next trigger fetches again.
 */
export function dropVaultData(client: QueryClient): void {
  const cache = client.getQueryCache();
  for (const query of cache.findAll()) {
    if (!VAULT_BOUND.has(commandOf(query))) continue;
    if (query.getObserversCount() > 0) query.reset();
    else cache.remove(query);
  }
}

/**
 * Replaces a value a screen holds, and nothing else: no entry, a failed
 * answer (the screen shows its fallback) or no answer yet is left alone.
 */
export function patchHeld<T>(client: QueryClient, key: QueryKey, patch: (held: T) => T): void {
  const query = client.getQueryCache().find<T>({ queryKey: key, exact: true });
  if (query?.state.status !== 'success' || query.state.data === undefined) return;
  client.setQueryData<T>(key, patch(query.state.data));
}

/** Puts an event's value in place of an entry that exists (a screen holds or held it). */
export function replaceKnown<T>(client: QueryClient, key: QueryKey, value: T): void {
  if (client.getQueryCache().find({ queryKey: key, exact: true })) client.setQueryData<T>(key, value);
}

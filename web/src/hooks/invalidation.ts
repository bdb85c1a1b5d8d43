// What each back-end event does to the window's query cache, in one table.
// The window subscribes to these events once; a hook never subscribes for
// its cached value itself. A refetch reaches only the entries that a screen
// shows (the others are fetched again when a screen shows them), so one
// event costs one call per list on screen.

import type { QueryClient } from '@tanstack/react-query';
import type { BatchProgress, EventName, RepoList, RepoRow, SyncInfo, SyncStatus, Transfer, UpdateInfo } from '@/bridge';
import { commandOf, keys, patchHeld, replaceKnown, type CachedCommand } from './cache';
import { followsFullList } from './useItems';
import { noteSyncStatus } from './useSyncInfo';

export interface EventRule {
  /** Commands whose shown entries are fetched again. */
  refetch?: readonly CachedCommand[];
  /** A change the event's payload makes to held values, without a call. */
  patch?: (client: QueryClient, payload: unknown) => void;
}

const ITEM_LISTS = ['list_items', 'search_items', 'list_trash', 'repo_list', 'group_list'] as const;

export const EVENT_RULES: Partial<Record<EventName, EventRule>> = {
  'vault-changed': { refetch: ['status', ...ITEM_LISTS, 'sync_info', 'quota_list', 'secret_list'] },
  'panel-shown': { refetch: ['status'] },
  'items-changed': { refetch: [...ITEM_LISTS, 'quota_list', 'secret_list'] },
  'repos-changed': { refetch: ['repo_list'] },
  'secrets-changed': { refetch: ['secret_list'] },
  'webapps-changed': { refetch: ['webapp_list'] },
  'shortcuts-changed': { refetch: ['shortcut_info'] },
  'quota-changed': { refetch: ['quota_list', 'quota_tools'] },
  'sync-status': {
    patch: (client, status) => {
      noteSyncStatus(client, status as SyncStatus);
      patchHeld<SyncInfo>(client, keys.syncInfo, (info) => ({ ...info, status: status as SyncStatus }));
    },
  },
  'repo-progress': {
    patch: (client, payload) => {
      const p = payload as (Partial<RepoRow> & { id: string }) | null;
      if (!p) return;
      patchHeld<RepoList>(client, keys.repoList, (held) =>
        held.repos.some((r) => r.id === p.id) ? { ...held, repos: held.repos.map((r) => (r.id === p.id ? { ...r, ...p } : r)) } : held,
      );
    },
  },
  // Null after the batch's final event.
  'repo-batch': {
    patch: (client, p) => replaceKnown(client, keys.repoBatch, (p as { progress?: BatchProgress | null } | null)?.progress ?? null),
  },
  'update-changed': { patch: (client, info) => replaceKnown(client, keys.updateInfo, info as UpdateInfo) },
  'files-transfer': { patch: (client, snapshot) => replaceKnown(client, keys.fileTransfer, snapshot as Transfer) },
  'webapp-active': { patch: (client, id) => replaceKnown(client, keys.webAppActive, (id as string | null) ?? null) },
  // Only for the web app a screen shows now.
  'webapp-url': {
    patch: (client, payload) => {
      const p = payload as { id?: string; url?: string } | null;
      if (!p?.id || typeof p.url !== 'string') return;
      const query = client.getQueryCache().find({ queryKey: keys.webAppUrl(p.id), exact: true });
      if (query?.isActive()) client.setQueryData(keys.webAppUrl(p.id), p.url);
    },
  },
};

/** Applies the rule of `event` to the cache. */
export function applyEvent(client: QueryClient, event: EventName, payload: unknown): void {
  const rule = EVENT_RULES[event];
  if (!rule) return;
  if (rule.refetch) {
    const commands = new Set<CachedCommand>(rule.refetch);
    // A shown full list brings every typed list along with its answer.
    const fullShown = client.getQueryCache().find({ queryKey: keys.listItems(null), exact: true })?.isActive() ?? false;
    void client.invalidateQueries({
      predicate: (q) => commands.has(commandOf(q)) && !(fullShown && followsFullList(q.queryKey)),
    });
  }
  rule.patch?.(client, payload);
}

/**
 * Subscribes the cache to every event of the table through `listen`
 * (which answers an unsubscribe function); answers the function that ends
 * every subscription.
 */
export function followEvents(
  client: QueryClient,
  listen: (event: EventName, handler: (payload: unknown) => void) => () => void,
): () => void {
  const offs = (Object.keys(EVENT_RULES) as EventName[]).map((event) =>
    listen(event, (payload) => applyEvent(client, event, payload)),
  );
  return () => offs.forEach((off) => off());
}

// The window's query cache under back-end events: which calls each event
// costs for the screens shown, what it patches, and what a lock drops.
import { QueryObserver, type QueryClient, type QueryFunction, type QueryKey } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../src/bridge/api';
import type { EventName } from '../../src/bridge/events';
import { setTransport } from '../../src/bridge/transport';
import type { ItemSummary } from '../../src/bridge/types';
import { createWindowClient, dropVaultData, keys } from '../../src/hooks/cache';
import { followEvents } from '../../src/hooks/invalidation';
import { subscribe } from '../../src/hooks/subscribe';
import { itemsQuery } from '../../src/hooks/useItems';
import { repoListQuery } from '../../src/hooks/useRepoList';
import { createStubTransport, type StubTransport } from '../support/stubTransport';

const row = (id: string, type: string): ItemSummary =>
  ({ id, type, title: id, subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false }) as ItemSummary;
const ROWS = [row('k1', 'api_key'), row('n1', 'note'), row('k2', 'api_key')];
const SYNC = { default_server: 's', remote: null, status: { phase: 'idle' } };
const REPOS = { repos: [{ id: 'r1', hidden: false, status: null }], groups: [], batch: null };

// What a screen shows, as the entry its hook observes.
type Screen = (client: QueryClient) => { queryKey: QueryKey; queryFn: QueryFunction };
const simple =
  (queryKey: QueryKey, fetch: () => Promise<unknown>): Screen =>
  () => ({ queryKey, queryFn: fetch });
const S = {
  status: simple(keys.status, api.status),
  allItems: (c: QueryClient) => itemsQuery(c, {}),
  apiKeys: (c: QueryClient) => itemsQuery(c, { type: 'api_key' }),
  keySearch: (c: QueryClient) => itemsQuery(c, { query: 'op' }),
  trash: (c: QueryClient) => itemsQuery(c, { trash: true }),
  groups: simple(keys.groupList('api_key'), () => api.groupList('api_key')),
  repos: (c: QueryClient) => repoListQuery(c),
  sync: simple(keys.syncInfo, api.syncInfo),
  shortcuts: simple(keys.shortcutInfo, api.shortcutInfo),
  webApps: simple(keys.webAppList, api.webAppList),
  update: simple(keys.updateInfo, api.updateInfo),
};
const SHELL = [S.status, S.allItems, S.trash, S.repos, S.update, S.webApps];

let stub: StubTransport;
let client: QueryClient;
let stop: () => void;
const unmounts: (() => void)[] = [];

const settle = async () => {
  do await new Promise((r) => setTimeout(r, 0));
  while (client.isFetching() > 0);
};

/** Shows the screens (their hooks fetch at start) and waits for every answer. */
async function show(screens: Screen[]) {
  for (const screen of screens) unmounts.push(new QueryObserver(client, screen(client)).subscribe(() => {}));
  await settle();
}

/** Emits `event` and counts, by command, the calls it sends. */
async function callsFor(event: EventName, payload: unknown = null): Promise<Record<string, number>> {
  const from = stub.calls.length;
  stub.emit(event, payload);
  await settle();
  const counts: Record<string, number> = {};
  for (const c of stub.calls.slice(from)) counts[c.command] = (counts[c.command] ?? 0) + 1;
  return counts;
}

beforeEach(async () => {
  stub = createStubTransport();
  stub.answers.set('status', { unlocked: true });
  stub.answers.set('list_items', (c: { args?: { itemType?: string | null } }) =>
    c.args?.itemType ? ROWS.filter((r) => r.type === c.args?.itemType) : ROWS,
  );
  stub.answers.set('search_items', ROWS);
  stub.answers.set('list_trash', []);
  stub.answers.set('group_list', []);
  stub.answers.set('repo_list', REPOS);
  stub.answers.set('sync_info', SYNC);
  stub.answers.set('shortcut_info', {});
  stub.answers.set('webapp_list', []);
  stub.answers.set('update_info', {});
  setTransport(stub);
  client = createWindowClient();
  stop = followEvents(client, subscribe);
  await settle();
});

afterEach(() => {
  unmounts.splice(0).forEach((off) => off());
  stop();
  client.clear();
});

describe('event table', () => {
  const CASES: [string, Screen[], EventName, Record<string, number>][] = [
    ['an item change on the overview', SHELL, 'items-changed', { list_items: 1, list_trash: 1, repo_list: 1 }],
    ['an item change beside the API-key page', [...SHELL, S.apiKeys, S.groups, S.groups], 'items-changed', { list_items: 1, list_trash: 1, repo_list: 1, group_list: 1 }],
    ['an item change on the trash page', [...SHELL, S.trash], 'items-changed', { list_items: 1, list_trash: 1, repo_list: 1 }],
    ['an item change during a search', [...SHELL, S.apiKeys, S.keySearch], 'items-changed', { list_items: 1, search_items: 1, list_trash: 1, repo_list: 1 }],
    ['an item change to a typed list alone', [S.apiKeys], 'items-changed', { list_items: 1 }],
    ['a vault change', [...SHELL, S.sync, S.sync], 'vault-changed', { status: 1, list_items: 1, list_trash: 1, repo_list: 1, sync_info: 1 }],
    ['a shown panel', SHELL, 'panel-shown', { status: 1 }],
    ['a repository change', SHELL, 'repos-changed', { repo_list: 1 }],
    ['a web-app change', SHELL, 'webapps-changed', { webapp_list: 1 }],
    ['a shortcut change', [S.shortcuts], 'shortcuts-changed', { shortcut_info: 1 }],
    ['a shortcut change with no screen holding them', SHELL, 'shortcuts-changed', {}],
    ['an item change with no list shown', [S.status, S.shortcuts], 'items-changed', {}],
    ['a sync status', [S.sync], 'sync-status', {}],
    ['an update state', [S.update], 'update-changed', {}],
    ['repository progress', [S.repos], 'repo-progress', {}],
  ];
  it.each(CASES)('%s: one call per list shown', async (_name, screens, event, expected) => {
    await show(screens);
    expect(await callsFor(event)).toEqual(expected);
  });

  it('gives a typed list the shown full list’s answer, filtered in its order', async () => {
    await show([S.allItems, S.apiKeys]);
    const added = [row('k3', 'api_key'), ...ROWS, row('s1', 'ssh_key')];
    stub.answers.set('list_items', (c: { args?: { itemType?: string | null } }) => (c.args?.itemType ? [] : added));
    await callsFor('items-changed');
    expect(client.getQueryData<ItemSummary[]>(keys.listItems('api_key'))?.map((r) => r.id)).toEqual(['k3', 'k1', 'k2']);
    // A failed full list leaves the typed list empty too.
    stub.failures.set('list_items', 'vault locked');
    await callsFor('items-changed');
    expect(client.getQueryData(keys.listItems('api_key'))).toEqual([]);
  });

  it('patches only held values, without a call', async () => {
    // Sync information still on its way: a status has nothing to patch.
    stub.answers.set('sync_info', () => new Promise(() => {}));
    unmounts.push(new QueryObserver(client, S.sync(client)).subscribe(() => {}));
    stub.emit('sync-status', { phase: 'offline' });
    expect(client.getQueryData(keys.syncInfo)).toBeUndefined();
    unmounts.pop()!();
    client.clear();

    await show([S.repos]);
    await callsFor('repo-progress', { id: 'nope', status: { behind: 1 } });
    expect(client.getQueryData(keys.repoList)).toEqual(REPOS);
    await callsFor('repo-progress', { id: 'r1', status: { behind: 2 } });
    expect(client.getQueryData<typeof REPOS>(keys.repoList)?.repos[0]).toEqual({ id: 'r1', hidden: false, status: { behind: 2 } });
    await callsFor('repo-batch', { progress: { done: 1, total: 3 } });
    expect(client.getQueryData(keys.repoBatch)).toEqual({ done: 1, total: 3 });
    await callsFor('repo-batch', { progress: null });
    expect(client.getQueryData(keys.repoBatch)).toBeNull();

    // Nobody asked for the update state: the event keeps nothing.
    await callsFor('update-changed', { phase: 'idle' });
    expect(client.getQueryData(keys.updateInfo)).toBeUndefined();
  });

  it('drops vault data on a lock and keeps the rest', async () => {
    await show([...SHELL, S.sync, S.shortcuts]);
    unmounts.splice(0).forEach((off) => off());
    await show([S.status, S.shortcuts, S.sync]);
    dropVaultData(client);
    const left = client.getQueryCache().getAll().filter((q) => q.state.data !== undefined).map((q) => q.queryKey[0]);
    expect(left.sort()).toEqual(['shortcut_info', 'status', 'update_info', 'webapp_list']);
    // A screen still showing vault data keeps its entry, emptied, and fetches on its next trigger.
    expect(client.getQueryCache().find({ queryKey: keys.syncInfo })?.state.status).toBe('pending');
    expect(await callsFor('vault-changed')).toEqual({ status: 1, sync_info: 1 });
  });
});

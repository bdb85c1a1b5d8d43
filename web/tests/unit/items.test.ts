// Item forms, groups and the list page's derivations.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ipcTransport, setTransport } from '../../src/bridge/transport';
import { mergeDetection } from '../../src/components/items/catalogue';
import { planGroupSave, resolveGroupChoice, NEW_GROUP } from '../../src/components/items/groups';
import { itemSchemas, splitTags, toBody, toForm } from '../../src/components/items/schemas';
import { addTag } from '../../src/components/items/TagInput';
import { effectiveGroup, facetCounts, filterByGroup, groupCounts, PUBLIC } from '../../src/pages/items/listModel';
import { createStubTransport, type StubTransport } from '../support/stubTransport';
import type { ItemSummary } from '../../src/bridge';
import { searchRows, searchText } from '../../src/lib/itemSearch';

let stub: StubTransport;
beforeEach(() => {
  stub = createStubTransport();
  setTransport(stub);
});
afterEach(() => setTransport(ipcTransport));

describe('form texts and bodies', () => {
  const keys = itemSchemas.api_key;

  it('splits tags at both commas and drops empty pieces', () => {
    expect(splitTags(' a ,b，，  c ,')).toEqual(['a', 'b', 'c']);
    expect(splitTags('  ')).toEqual([]);
  });

  it('reads a body into texts: lists joined, null and missing empty, others as text', () => {
    expect(toForm(keys, { name: 'k', tags: ['a', 'b'], base_url: null, expires_at: '2025-01-02', extra: 1 })).toEqual({
      name: 'k',
      provider: '',
      variant: '',
      key: '',
      base_url: '',
      env_name: '',
      group_id: '',
      expires_at: '2025-01-02',
      tags: 'a,b',
      notes: '',
    });
  });

  type Case = [label: string, values: Record<string, string>, opts: { editing: boolean; storedSecrets: string[] }, body: Record<string, unknown>];
  const cases: Case[] = [
    ['trims texts, keeps text areas as typed, leaves empty fields out', { name: '  k ', key: ' sk-1 ', notes: ' two\nlines ', tags: 'a， b', base_url: '  ' }, { editing: false, storedSecrets: [] }, { name: 'k', key: 'sk-1', tags: ['a', 'b'], notes: ' two\nlines ' }],
    ['a blank stored secret stays out when editing', { name: 'k', key: '  ' }, { editing: true, storedSecrets: ['key'] }, { name: 'k' }],
    ['a new secret value replaces the stored one', { name: 'k', key: 'new' }, { editing: true, storedSecrets: ['key'] }, { name: 'k', key: 'new' }],
    ['cleared fields disappear from an edited body', { name: 'k', base_url: '', expires_at: '' }, { editing: true, storedSecrets: [] }, { name: 'k' }],
  ];
  it.each(cases)('%s', (_label, values, opts, body) => {
    expect(toBody(keys, values, opts)).toEqual(body);
  });

  it('keeps a multi-line secret unchanged', () => {
    expect(toBody(itemSchemas.note, { title: 't', body: '  x\n ' }, { editing: false, storedSecrets: [] })).toEqual({ title: 't', body: '  x\n ' });
  });

  it.each([
    [['a'], ' #b ', ['a', 'b']],
    [['a'], 'a', ['a']],
    [['a'], '#', ['a']],
    [[], '  ', []],
    [['#x'], '##x', ['#x']],
  ])('adds a tag to %j from %j', (tags, pending, out) => {
    expect(addTag(tags, pending)).toEqual(out);
  });
});

describe('provider detection merge', () => {
  const v = (provider: string, variant = '') => ({ name: 'n', provider, variant });
  it.each([
    ['an empty form takes provider and variant', v(''), null, { provider: 'kimi', variant: 'code-cn' }, v('kimi', 'code-cn')],
    ['another prefix switches both', v('kimi', 'code-cn'), { provider: 'kimi', variant: 'code-cn' }, { provider: 'openai', variant: null }, v('openai', '')],
    ['a provider chosen by hand stays', v('deepseek'), { provider: 'kimi', variant: null }, { provider: 'openai', variant: null }, v('deepseek')],
    ['a provider chosen before any detection stays', v('deepseek'), null, { provider: 'openai', variant: null }, v('deepseek')],
    ['a variant chosen by hand stays with the same provider', v('kimi', 'code-intl'), { provider: 'kimi', variant: 'code-cn' }, { provider: 'kimi', variant: 'code-cn' }, v('kimi', 'code-intl')],
    ['no match changes nothing', v('kimi', 'x'), { provider: 'kimi', variant: null }, null, v('kimi', 'x')],
  ])('%s', (_label, values, previous, found, out) => {
    expect(mergeDetection(values, previous, found)).toEqual(out);
  });
});

describe('group choice and the dialog plan', () => {
  it('resolves none, an id, and a new group (creating it, trimmed)', async () => {
    stub.answers.set('group_create', 'g-new');
    expect(await resolveGroupChoice('api_key', '', '')).toBeNull();
    expect(await resolveGroupChoice('api_key', 'g1', 'ignored')).toBe('g1');
    await expect(resolveGroupChoice('api_key', NEW_GROUP, '  ')).rejects.toMatchObject({ message: '请填写新分组的名称' });
    expect(stub.calls).toEqual([]);
    expect(await resolveGroupChoice('ssh_key', NEW_GROUP, ' work ')).toBe('g-new');
    expect(stub.calls.map((c) => c.args)).toEqual([{ kind: 'ssh_key', name: 'work' }]);
  });

  const given = [
    { id: 'a', name: 'Work', count: 2, dir: null },
    { id: 'b', name: 'prod', count: 1, dir: '/r/prod' },
  ];
  const row = (id: string | undefined, name: string, dir = '', key = id ?? `new-${name}`) => ({ id, key, name, dir });

  it.each([
    ['a case change renames; untouched rows call nothing', [row('a', 'work'), row('b', 'prod', '/r/prod')], { steps: [{ op: 'rename', id: 'a', name: 'work' }] }],
    ['deletions come first, then a new group of the same name', [row('b', 'prod', '/r/prod'), row(undefined, ' Work ')], { steps: [{ op: 'delete', id: 'a' }, { op: 'create', key: 'new- Work ', name: 'Work' }] }],
    ['duplicates in another case stop before any call', [row('a', 'Work'), row('b', 'prod'), row(undefined, 'PROD')], { error: '有重名的分组（不区分大小写）' }],
    ['an emptied existing row stops', [row('a', ' '), row('b', 'prod')], { error: '分组名不能为空' }],
    ['a blank new row is ignored', [row('a', 'Work'), row('b', 'prod'), row(undefined, '  ')], { steps: [] }],
  ])('%s', (_label, rows, plan) => {
    expect(planGroupSave('api_key', given, rows)).toEqual(plan);
  });

  it('sets repository folders: emptied to null, new rows after their creation', () => {
    expect(planGroupSave('repo', given, [row('a', 'Work', ' /x '), row('b', 'prod', ''), row(undefined, 'n', '/n', 'new-1')])).toEqual({
      steps: [
        { op: 'dir', id: 'a', key: 'a', dir: '/x' },
        { op: 'dir', id: 'b', key: 'b', dir: null },
        { op: 'create', key: 'new-1', name: 'n' },
        { op: 'dir', id: undefined, key: 'new-1', dir: '/n' },
      ],
    });
  });
});

describe('list derivations', () => {
  const groups = [
    { id: 'g1', name: 'work' },
    { id: 'g2', name: 'home' },
  ];
  const r = (id: string, provider: string | null, group_id: string | null, tags: string[] = []) => ({ id, provider, group_id, tags });
  const rows = [r('1', 'openai', 'g1', ['x']), r('2', null, 'gone'), r('3', 'deepseek', null, ['y', 'x']), r('4', 'openai', 'g2'), r('5', 'deepseek', 'g1')];

  it('treats a deleted group as public everywhere', () => {
    expect(effectiveGroup(rows[1]!, groups)).toBeNull();
    expect(filterByGroup(rows, PUBLIC, groups).map((x) => x.id)).toEqual(['2', '3']);
    expect(filterByGroup(rows, 'g1', groups).map((x) => x.id)).toEqual(['1', '5']);
    // A filter naming a group that no longer exists shows everything.
    expect(filterByGroup(rows, 'gone', groups)).toHaveLength(5);
    expect([...groupCounts(rows, groups)]).toEqual([['g1', 2], [PUBLIC, 2], ['g2', 1]]);
  });

  it('counts facets largest first, ties in first-seen order, "其他" for no provider', () => {
    expect(facetCounts(rows, 'api_key')).toEqual([['openai', 2], ['deepseek', 2], ['其他', 1]]);
    expect(facetCounts(rows, 'note')).toEqual([['x', 2], ['y', 1]]);
  });
});

describe('the search run over held rows', () => {
  const row = (id: string, title: string, over: Partial<ItemSummary> = {}): ItemSummary => ({
    id, type: 'api_key', title, subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false, ...over,
  });
  // In list order (newest first), as list_items answers.
  const list = [
    row('a', 'Stripe live', { provider: 'stripe', tags: ['billing'] }),
    row('b', 'My Stripe', { subtitle: 'sk-••••1234' }),
    row('c', 'Logins', { type: 'note', note: { format: 'password_list', accounts: [{ id: 'e1', title: 'Admin', username: 'ÖRJAN', host: 'stripe.example.org' }] } }),
    row('d', 'Old', { deleted: true, tags: ['stripe'] }),
    row('e', 'Ünïcode Key'),
  ];
  const ids = (query: string) => searchRows(list, query).map((r) => r.id);

  it.each([
    ['titles starting with the first term come first, the list order kept within each part', 'stripe', ['a', 'b', 'c']],
    ['every term must be found, in title, subtitle, provider, tags or accounts', 'STRIPE billing', ['a']],
    ['a subtitle counts', '1234', ['b']],
    ['a password list is found by its accounts, lower-cased beyond ASCII', 'örjan', ['c']],
    ['terms are split at any white space, a no-break and an ideographic one too', '\u00a0stripe\u3000live ', ['a']],
    ['U+FEFF is no white space here', 'stripe\ufefflive', []],
    ['non-ASCII titles are lower-cased before the prefix test', 'ünï', ['e']],
    ['rows in the trash are never found', 'old', []],
    ['a blank query keeps the list as it is', '  ', ['a', 'b', 'c', 'd', 'e']],
  ])('%s', (_, query, want) => expect(ids(query)).toEqual(want));

  it('builds the search text the back end builds', () => {
    expect(searchText(list[2]!)).toBe('logins   admin örjan stripe.example.org');
    expect(searchText(list[0]!)).toBe('stripe live  stripe billing');
  });
});

import { describe, expect, it } from 'vitest';
import type { AccountSummary, ItemSummary } from '../../src/bridge';
import { panelKeyAction, panelPrimaryField, panelRows, panelSource, type PanelKey, type PanelRow } from '../../src/pages/panel/panelModel';

const row = (id: string, type: string, title: string, over: Partial<ItemSummary> = {}): ItemSummary => ({
  id,
  type,
  title,
  subtitle: '',
  provider: null,
  expires_at: null,
  group_id: null,
  tags: [],
  updated_at: 0,
  deleted: false,
  ...over,
});
const account = (id: string, title: string, username = '', host = ''): AccountSummary => ({ id, title, username, host });
const list = (id: string, title: string, accounts: AccountSummary[], tags: string[] = []) =>
  row(id, 'note', title, { tags, note: { format: 'password_list', accounts } });

// Twelve accounts; a3 and a9 live on the mail host, a5 is Bob's, a10 is the team's wiki.
const TWELVE = list(
  'pl',
  'Team Logins',
  Array.from({ length: 12 }, (_, i) =>
    account(`a${i}`, i === 10 ? 'Team wiki' : `Site ${i}`, i === 5 ? 'bob' : `user${i}`, i === 3 || i === 9 ? 'mail.example.org' : `s${i}.example.com`),
  ),
  ['work'],
);
const shown = (rows: PanelRow[]) =>
  rows.map((r) => (r.kind === 'account' ? `${r.account.id}${r.first ? '*' : ''}/${r.total}` : `${r.kind}:${r.item.id}`));

describe('panel rows', () => {
  it.each([
    ['no terms: the first 8 in order', '', ['a0*/12', 'a1/12', 'a2/12', 'a3/12', 'a4/12', 'a5/12', 'a6/12', 'a7/12']],
    ['white space only counts as no terms', '  \t ', ['a0*/12', 'a1/12', 'a2/12', 'a3/12', 'a4/12', 'a5/12', 'a6/12', 'a7/12']],
    // A term of the list's title (any case): every account, matching first.
    ['a title match', 'TEAM', ['a10*/12', 'a0/12', 'a1/12', 'a2/12', 'a3/12', 'a4/12', 'a5/12', 'a6/12']],
    ['every term in the title or its tags', 'work TEAM', ['a10*/12', 'a0/12', 'a1/12', 'a2/12', 'a3/12', 'a4/12', 'a5/12', 'a6/12']],
    // A term outside the title narrows to the accounts that hold it.
    ['a title term with an account term', 'team mail', ['a3*/12', 'a9/12']],
    ['a tag with an account term', 'work bob', ['a5*/12']],
    // Terms only in some accounts: only those.
    ['an account-only match', 'mail', ['a3*/12', 'a9/12']],
    ['every term in the account', 'bob site', ['a5*/12']],
    // No account matches (the back end found the list by another field): all.
    ['no account matches', 'zzz', ['a0*/12', 'a1/12', 'a2/12', 'a3/12', 'a4/12', 'a5/12', 'a6/12', 'a7/12']],
  ])('%s', (_, search, expected) => {
    expect(shown(panelRows([TWELVE], search))).toEqual(expected);
  });

  it('keeps other rows one row each, a list without accounts among them', () => {
    const rows = [
      row('k', 'api_key', 'OpenAI'),
      list('empty', 'Nothing yet', []),
      row('r', 'git_repo', 'torvanel'),
      row('f', 'file', 'scan.pdf', { file: { mime: 'application/pdf', size: 10, category: 'document', sensitive: false, width: null, height: null, has_thumb: false, has_preview: false } }),
      row('f2', 'file', 'no file part'),
      list('two', 'Two', [account('x', 'X'), account('y', 'Y')]),
    ];
    expect(shown(panelRows(rows, ''))).toEqual(['item:k', 'item:empty', 'repo:r', 'file:f', 'item:f2', 'x*/2', 'y/2']);
    // Account keys are "{note}:{account}".
    expect(panelRows(rows, '').at(-1)!.key).toBe('two:y');
  });

  it('leaves hidden repositories out of tab 2 but not out of a search, and lists nothing on tab 3', () => {
    const rows = [row('r1', 'git_repo', 'seen'), row('r2', 'git_repo', 'hidden')];
    const hiddenRepos = new Set(['r2']);
    expect(panelSource(rows, { searching: false, tab: 2, hiddenRepos }).map((r) => r.id)).toEqual(['r1']);
    expect(panelSource(rows, { searching: true, tab: 2, hiddenRepos }).map((r) => r.id)).toEqual(['r1', 'r2']);
    expect(panelSource(rows, { searching: false, tab: 3, hiddenRepos })).toEqual([]);
    expect(panelSource(rows, { searching: false, tab: 1, hiddenRepos })).toHaveLength(2);
  });

  it.each([
    ['api_key', undefined, 'key'],
    ['note', { format: 'markdown', accounts: [] }, 'body'],
    ['note', { format: 'password_list', accounts: [] }, null],
    ['ssh_key', undefined, 'public_key'],
    // Never the private key.
    ['gpg_key', undefined, null],
    ['git_repo', undefined, null],
    ['file', undefined, null],
  ])('%s (%o) copies %s', (type, note, field) => {
    expect(panelPrimaryField({ type, note })).toBe(field);
  });
});

describe('panel keys', () => {
  const rows: Record<string, PanelRow | null> = {
    none: null,
    account: panelRows([list('n', 'L', [account('a', 'A', 'u')])], '')[0]!,
    repo: { kind: 'repo', key: 'r', item: row('r', 'git_repo', 'R') },
    file: { kind: 'file', key: 'f', item: row('f', 'file', 'F') },
    item: { kind: 'item', key: 'k', item: row('k', 'api_key', 'K') },
  };
  const press = (spec: string, textSelected = false): PanelKey => {
    const parts = spec.split('+');
    return { key: parts.at(-1)!, mod: parts.includes('Mod'), shift: parts.includes('Shift'), textSelected };
  };
  const kinds = ['none', 'account', 'repo', 'file', 'item'] as const;
  // One line per key: the action for no row, an account, a repository, a file, another item.
  const TABLE: [string, ...(string | null)[]][] = [
    ['ArrowDown', 'next', 'next', 'next', 'next', 'next'],
    ['ArrowUp', 'previous', 'previous', 'previous', 'previous', 'previous'],
    ['Enter', null, 'copy-account:password', 'open-repo:editor', 'preview', 'copy'],
    ['Mod+Shift+Enter', null, 'copy-account:username', 'open-repo:editor', 'preview', 'copy'],
    ['Mod+c', null, 'copy-account:password', null, 'copy', 'copy'],
    ['Mod+Shift+C', null, 'copy-account:username', null, 'copy', 'copy'],
    ['c', null, null, null, null, null],
    ['Mod+r', null, 'reveal-account', 'reveal', 'reveal', 'reveal'],
    ['Mod+t', null, null, 'open-repo:terminal', null, null],
    ['Mod+5', 'webapp:0', 'webapp:0', 'webapp:0', 'webapp:0', 'webapp:0'],
    ['Mod+9', 'webapp:4', 'webapp:4', 'webapp:4', 'webapp:4', 'webapp:4'],
    ['Mod+1', 'tab:1', 'tab:1', 'tab:1', 'tab:1', 'tab:1'],
    ['Mod+4', 'tab:4', 'tab:4', 'tab:4', 'tab:4', 'tab:4'],
    ['Mod+0', null, null, null, null, null],
    ['5', null, null, null, null, null],
    ['Escape', null, null, null, null, null],
  ];
  const text = (a: ReturnType<typeof panelKeyAction>) =>
    a === null ? null : [a.do, 'field' in a ? a.field : 'target' in a ? a.target : 'index' in a ? a.index : 'tab' in a ? a.tab : null].filter((x) => x !== null).join(':');

  it.each(TABLE)('%s', (spec, ...expected) => {
    expect(kinds.map((k) => text(panelKeyAction(press(spec), rows[k]!)))).toEqual(expected);
  });

  it('leaves Mod+C to the page while text is selected', () => {
    for (const k of kinds) expect(panelKeyAction(press('Mod+c', true), rows[k]!)).toBeNull();
  });
});

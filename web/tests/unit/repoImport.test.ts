// The rules of the hosting import, the folder scan and the batch clone.
import { describe, expect, it } from 'vitest';
import type { RepoGroup } from '../../src/lib/repos';
import {
  addressHint,
  changedFolders,
  checkCloneFolders,
  cloneGroups,
  groupFolder,
  hitsToAdd,
  hostingEntries,
  importToast,
  initialSelection,
  masterState,
  PLACE_AUTO,
  PLACE_NONE,
  placementFields,
  previewTargets,
  rowsToImport,
  scanEntries,
  scanHitStatus,
  scanSelection,
  scanToast,
  startFolders,
  toggleVisible,
  tokenGoesWith,
  tokenHostLabel,
  visibleRows,
  type RemoteRow,
  type ScanHit,
} from '../../src/pages/repos/importModel';

const remote = (name: string, over: Partial<RemoteRow> = {}): RemoteRow => ({
  name,
  group: 'team',
  full_name: `team/${name}`,
  ssh_url: `git@example.com:team/${name}.git`,
  https_url: `https://example.com/team/${name}.git`,
  default_branch: 'main',
  description: null,
  private: false,
  fork: false,
  archived: false,
  pushed_at: null,
  exists: false,
  ...over,
});

const ROWS = [
  remote('api', { description: 'The Public API' }),
  remote('old', { archived: true }),
  remote('mine', { fork: true }),
  remote('listed', { exists: true }),
  remote('web'),
];
const names = (rows: readonly RemoteRow[]) => rows.map((r) => r.name);
const ALL = { hideForks: false, hideArchived: false, text: '' };

describe('hosting import', () => {
  it('starts with every row neither listed nor archived selected; forks included', () => {
    expect([...initialSelection(ROWS)]).toEqual(['team/api', 'team/mine', 'team/web']);
  });

  it.each([
    [{ ...ALL }, ['api', 'old', 'mine', 'listed', 'web']],
    [{ ...ALL, hideForks: true }, ['api', 'old', 'listed', 'web']],
    [{ ...ALL, hideArchived: true }, ['api', 'mine', 'listed', 'web']],
    [{ ...ALL, text: '  PUBLIC ' }, ['api']],
    [{ ...ALL, text: 'team/w' }, ['web']],
    [{ ...ALL, text: 'null' }, []],
  ])('visible rows under %j', (filter, want) => {
    expect(names(visibleRows(ROWS, filter))).toEqual(want);
  });

  it('imports only selected, visible, not listed rows', () => {
    const selected = new Set(['team/api', 'team/mine', 'team/listed', 'team/web']);
    expect(names(rowsToImport(visibleRows(ROWS, { ...ALL, hideForks: true }), selected))).toEqual(['api', 'web']);
    expect(names(rowsToImport(visibleRows(ROWS, { ...ALL, text: 'api' }), selected))).toEqual(['api']);
    expect(names(rowsToImport(visibleRows(ROWS, ALL), selected))).toEqual(['api', 'mine', 'web']);
  });

  it('master box covers visible rows that are not listed', () => {
    const visible = visibleRows(ROWS, { ...ALL, hideArchived: true });
    expect(masterState(visible, new Set(['team/api', 'team/mine', 'team/web']))).toEqual({ checked: true, disabled: false });
    expect(masterState(visible, new Set(['team/api']))).toEqual({ checked: false, disabled: false });
    expect(masterState([remote('x', { exists: true })], new Set())).toEqual({ checked: false, disabled: true });
    const off = toggleVisible(new Set(['team/api', 'team/old']), visible, false);
    expect([...off]).toEqual(['team/old']);
    const on = toggleVisible(new Set(), visible, true);
    expect([...on].sort()).toEqual(['team/api', 'team/mine', 'team/web']);
  });

  it.each([
    ['https', 'github', true],
    ['https', 'GitLab', true],
    ['https', 'gitee', false],
    ['ssh', 'github', false],
    ['https', null, false],
  ] as const)('token with %s and %s: %s', (kind, provider, goes) => {
    expect(tokenGoesWith(kind, provider)).toBe(goes);
    const [entry] = hostingEntries([remote('api')], { kind, placement: PLACE_NONE, tokenId: 'k1', provider });
    expect(entry!.auth_ref).toBe(goes ? 'k1' : null);
    expect(entry!.url).toBe(kind === 'ssh' ? 'git@example.com:team/api.git' : 'https://example.com/team/api.git');
  });

  it('placement fields', () => {
    expect(placementFields(PLACE_AUTO, 'team')).toEqual({ group: 'team' });
    expect(placementFields(PLACE_AUTO, '')).toEqual({});
    expect(placementFields(PLACE_NONE, 'team')).toEqual({});
    expect(placementFields('g-1', 'team')).toEqual({ group_id: 'g-1' });
    expect(hostingEntries([remote('api', { description: 'd' })], { kind: 'ssh', placement: PLACE_AUTO, tokenId: 'k', provider: 'github' })).toEqual([
      { name: 'api', url: 'git@example.com:team/api.git', group: 'team', default_branch: 'main', description: 'd', auth_ref: null },
    ]);
  });

  it('footer hints and the import toast', () => {
    expect(addressHint('ssh', 'gitee')).toBe('SSH 地址用本机的 SSH 密钥 clone。');
    expect(addressHint('https', 'github')).toBe('HTTPS 地址会用这个 Token 登录（只交给 git 命令本身，不写入任何配置）。');
    expect(addressHint('https', 'gitee')).toBe('Gitee 的 HTTPS 地址使用系统保存的凭据。');
    expect(importToast({ created: 3, linked: 0, skipped: 0 })).toEqual({ title: '已导入 3 个仓库' });
    expect(importToast({ created: 1, linked: 0, skipped: 2 })).toEqual({ title: '已导入 1 个仓库', description: '2 个已在清单中，已跳过' });
  });

  it.each([
    [' https://git.corp.example/ ', 'gitlab', '自托管 · ', 'git.corp.example/', 'https://git.corp.example/'],
    ['http://127.0.0.1:8123', 'gitlab', '自托管 · ', '127.0.0.1:8123', 'http://127.0.0.1:8123'],
    ['', 'github', '官方 · ', 'github.com', 'https://github.com'],
    [null, 'Gitee', '官方 · ', 'gitee.com', 'https://gitee.com'],
    [undefined, 'openai', '官方 · ', '', ''],
  ])('host label of %j (%s)', (base, provider, prefix, host, title) => {
    expect(tokenHostLabel(base, provider)).toEqual({ prefix, host, title });
  });
});

const hit = (path: string, over: Partial<ScanHit> = {}): ScanHit => ({
  path,
  remote_url: `git@example.com:team/${path.split('/').pop()}.git`,
  branch: 'main',
  name: path.split('/').pop()!,
  group: 'team',
  matched_id: null,
  matched_name: null,
  linked: false,
  ...over,
});

describe('folder scan', () => {
  it.each([
    [{ remote_url: null, linked: true, matched_id: 'r' }, 'gray', '没有远程地址', false],
    [{ linked: true, matched_id: 'r' }, 'green', '已关联', false],
    [{ matched_id: 'r' }, 'blue', '已在清单 · 记下本机路径', true],
    [{}, 'brand', '新仓库', true],
  ])('status of %j', (over, tone, text, canAdd) => {
    expect(scanHitStatus(hit('/w/a', over))).toEqual({ tone, text, canAdd });
  });

  it('selects and sends only hits that can be added; a listed one keeps its listed name', () => {
    const hits = [
      hit('/w/new'),
      hit('/w/known', { matched_id: 'r1', matched_name: 'Known Repo' }),
      hit('/w/done', { matched_id: 'r2', matched_name: 'Done', linked: true }),
      hit('/w/bare', { remote_url: null, group: '' }),
    ];
    const selected = scanSelection(hits);
    expect([...selected]).toEqual(['/w/new', '/w/known']);
    selected.add('/w/done');
    selected.add('/w/bare');
    const chosen = hitsToAdd(hits, selected);
    expect(scanEntries(chosen, PLACE_AUTO)).toEqual([
      { name: 'new', url: 'git@example.com:team/new.git', group: 'team', default_branch: 'main', local_path: '/w/new' },
      { name: 'Known Repo', url: 'git@example.com:team/known.git', group: 'team', default_branch: 'main', local_path: '/w/known' },
    ]);
    expect(scanToast({ created: 1, linked: 1, skipped: 0 })).toEqual({ title: '新增 1 个，关联 1 个' });
    expect(scanToast({ created: 0, linked: 0, skipped: 3 }).description).toBe('3 个已在清单中且已有本机路径');
  });
});

const group = (id: string, name: string, dir: string | null = null): RepoGroup => ({ id, name, dir, effective_dir: dir ?? `/home/ann/code/${name}`, count: 0 });
const GROUPS = [group('g1', 'team', '/data/team'), group('g2', 'oss'), group('g3', 'unused', '/x')];
const REPOS = [
  { id: 'a', name: 'alpha', group_id: 'g1' },
  { id: 'b', name: 'beta', group_id: 'g2' },
  { id: 'c', name: 'gamma', group_id: null },
  { id: 'd', name: 'delta', group_id: 'g1' },
];

describe('batch clone', () => {
  it('shows the groups of its repositories with counts, and where each repository goes', () => {
    const shown = cloneGroups(REPOS, GROUPS);
    expect(shown.map((s) => [s.group.name, s.count])).toEqual([
      ['team', 2],
      ['oss', 1],
    ]);
    const folders = startFolders(GROUPS);
    expect(folders).toEqual({ g1: '/data/team', g2: '', g3: '/x' });
    expect(groupFolder(folders.g2, '/home/ann/code/', 'oss')).toBe('/home/ann/code/oss');
    expect(groupFolder('  /y ', '/r', 'oss')).toBe('/y');
    expect(previewTargets(REPOS, { groups: GROUPS, folders, root: '/home/ann/code', home: '/home/ann' }).map((p) => p.path)).toEqual([
      '/data/team/alpha',
      '~/code/oss/beta',
      '~/code/gamma',
      '/data/team/delta',
    ]);
  });

  it('passes on only the folders that changed; a cleared saved folder is null', () => {
    const shown = cloneGroups(REPOS, GROUPS);
    expect(changedFolders(shown, startFolders(GROUPS))).toEqual([]);
    expect(changedFolders(shown, { g1: '  ', g2: '' })).toEqual([{ id: 'g1', dir: null }]);
    expect(changedFolders(shown, { g1: '/data/team ', g2: ' ~/oss ' })).toEqual([{ id: 'g2', dir: '~/oss' }]);
  });

  it.each([
    ['/home/ann/code', { g1: 'rel/team' }, { field: 'g1', message: '目录必须是绝对路径' }],
    ['code', { g1: 'rel/team' }, { field: 'root', message: '根目录必须是绝对路径' }],
    [' ~/code ', { g1: '~/team', g2: '  ' }, null],
    ['/r', { g1: '/a', g2: './oss' }, { field: 'g2', message: '目录必须是绝对路径' }],
    ['/r', { g3: 'unshown' }, null],
  ])('path check of root %j with %j', (root, folders, want) => {
    expect(checkCloneFolders(root, cloneGroups(REPOS, GROUPS), folders)).toEqual(want);
  });
});

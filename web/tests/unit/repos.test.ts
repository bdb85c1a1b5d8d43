// The repository vocabulary (state chip, outcome and batch texts, remote
// addresses), the page's list building and the editor's save arguments.
import { describe, expect, it } from 'vitest';
import type { RepoStatus } from '../../src/bridge';
import {
  batchSummaryText,
  branchLabel,
  outcomeText,
  outcomeTone,
  parseRemote,
  repoStateChip,
  sameRemote,
  showsLastOp,
  summaryTone,
  type BatchSummary,
  type Outcome,
  type Repo,
  type RepoGroup,
} from '../../src/lib/repos';
import { batchPercent, buildRepoView, NO_GROUP, notClonedText, secretCounts, type StatusFilter } from '../../src/pages/repos/model';
import {
  checkForm,
  credentialChoices,
  credentialHint,
  localArgs,
  mergeRepoBody,
  repoBody,
  startForm,
} from '../../src/pages/repos/editorModel';
import { NEW_GROUP } from '../../src/components/items/groups';

const st = (over: Partial<RepoStatus> = {}): RepoStatus => ({
  branch: 'main',
  oid: 'abc',
  upstream: 'origin/main',
  ahead: 0,
  behind: 0,
  staged: 0,
  modified: 0,
  conflicted: 0,
  untracked: 0,
  ...over,
});

const repo = (id: string, over: Partial<Repo> = {}): Repo => ({
  id,
  name: id,
  url: `git@example.org:o/${id}.git`,
  group_id: null,
  group: '',
  default_branch: null,
  tags: [],
  auth_ref: null,
  notes: null,
  local_path: `/home/a/src/${id}`,
  auto_pull: true,
  hidden: false,
  clone_target: null,
  status: st(),
  state: 'ok',
  error: null,
  last_op: null,
  running: null,
  ...over,
});

describe('state chip', () => {
  it.each<[string, Partial<Repo>, string, string]>([
    ['a run wins over a missing folder', { running: 'pull', state: 'missing' }, 'brand', 'Pull 中'],
    ['a run wins over conflicts', { running: 'fetch', status: st({ conflicted: 2 }) }, 'brand', 'Fetch 中'],
    ['no folder here', { local_path: null, status: null, state: null }, 'gray', '未 clone'],
    ['folder missing', { state: 'missing', error: 'x' }, 'red', '路径不存在'],
    ['not a repository', { state: 'not_repo' }, 'red', '不是 git 仓库'],
    ['status failed', { error: 'boom' }, 'red', '读取失败'],
    ['no status yet', { status: null }, 'gray', '检查中'],
    ['conflicts before changes', { status: st({ conflicted: 1, staged: 4 }) }, 'red', '1 处冲突'],
    ['staged + modified', { status: st({ staged: 2, modified: 1, behind: 3 }) }, 'amber', '3 处改动'],
    ['untracked alone never counts', { status: st({ untracked: 9 }) }, 'green', '最新'],
    ['detached', { status: st({ branch: null, upstream: null }) }, 'gray', '游离 HEAD'],
    ['no upstream', { status: st({ upstream: null, behind: 2 }) }, 'gray', '无上游'],
    ['diverged', { status: st({ ahead: 1, behind: 1 }) }, 'amber', '已分叉'],
    ['behind', { status: st({ behind: 2 }) }, 'blue', '有更新'],
    ['ahead', { status: st({ ahead: 2 }) }, 'violet', '未推送'],
  ])('%s', (_, over, tone, text) => {
    const chip = repoStateChip(repo('r', over));
    expect([chip.tone, chip.text]).toEqual([tone, text]);
  });

  it('labels the branch: its name, "(detached)", else the default branch', () => {
    expect(branchLabel(st(), 'dev')?.text).toBe('main');
    expect(branchLabel(st({ branch: null }), 'dev')?.text).toBe('(detached)');
    expect(branchLabel(null, 'dev')?.text).toBe('dev');
    expect(branchLabel(null, null)).toBeNull();
  });
});

describe('outcomes and batch summaries', () => {
  it.each<[Outcome, string, string]>([
    [{ kind: 'updated', commits: 3 }, '拉取了 3 个提交', 'green'],
    [{ kind: 'updated', commits: 0 }, '已更新', 'green'],
    [{ kind: 'up_to_date' }, '已是最新', 'green'],
    [{ kind: 'fetched' }, '完成', 'green'],
    [{ kind: 'cloned' }, '完成', 'green'],
    [{ kind: 'linked' }, '目标已是同一仓库，已关联', 'green'],
    [{ kind: 'skipped', reason: 'dirty', message: '有 2 个文件未提交' }, '已跳过：有 2 个文件未提交', 'amber'],
    [{ kind: 'failed', message: '连不上' }, '失败：连不上', 'red'],
  ])('%j', (o, text, tone) => {
    expect(outcomeText(o)).toBe(text);
    expect(outcomeTone(o)).toBe(tone);
  });

  const sum = (over: Partial<BatchSummary>): BatchSummary => ({
    op: 'pull',
    total: 0,
    updated: 0,
    up_to_date: 0,
    fetched: 0,
    cloned: 0,
    linked: 0,
    skipped: 0,
    failed: 0,
    ...over,
  });
  it.each<[Partial<BatchSummary>, string, string]>([
    [{ total: 5, updated: 2, up_to_date: 3 }, 'Pull 完成：更新 2 · 已是最新 3', 'success'],
    [{ total: 0 }, '没有需要 Pull 的仓库', 'success'],
    [{ op: 'fetch', total: 3, fetched: 2, skipped: 1 }, 'Fetch 完成：已 fetch 2 · 跳过 1', 'warning'],
    [{ op: 'clone', total: 4, cloned: 1, linked: 1, skipped: 1, failed: 1 }, 'Clone 完成：已 clone 1 · 已关联 1 · 跳过 1 · 失败 1', 'error'],
  ])('%j', (over, text, tone) => {
    expect(batchSummaryText(sum(over))).toBe(text);
    expect(summaryTone(sum(over))).toBe(tone);
  });

  it('shows the last operation for ten minutes, skips and failures always, never while running', () => {
    const now = 10_000_000;
    const op = (kind: Outcome['kind'], age: number) =>
      ({ op: 'pull', outcome: { kind, message: 'm', reason: 'dirty', commits: 1 } as Outcome, at: now - age }) as const;
    expect(showsLastOp(repo('r', { last_op: op('updated', 599_999) }), now)).toBe(true);
    expect(showsLastOp(repo('r', { last_op: op('updated', 600_000) }), now)).toBe(false);
    expect(showsLastOp(repo('r', { last_op: op('failed', 9e6) }), now)).toBe(true);
    expect(showsLastOp(repo('r', { last_op: op('skipped', 9e6) }), now)).toBe(true);
    expect(showsLastOp(repo('r', { last_op: op('failed', 1), running: 'pull' }), now)).toBe(false);
  });

  it('fills the progress bar to a whole percentage, halves going up', () => {
    expect([batchPercent(1, 8), batchPercent(3, 8), batchPercent(0, 0), batchPercent(10, 10)]).toEqual([13, 38, 0, 100]);
  });
});

describe('remote addresses', () => {
  it.each<[string, [string, string, string] | null]>([
    ['https://user:pw@GitHub.com:8443/Owner/Repo.git', ['github.com', 'Owner', 'Repo']],
    ['ssh://git@git.corp.example:2222/team/sub/tool.git', ['git.corp.example', 'team/sub', 'tool']],
    ['git@github.com:ann/dots.git', ['github.com', 'ann', 'dots']],
    ['  Gitee.com:x/y/  ', ['gitee.com', 'x', 'y']],
    ['https://h.example/o/n.git/', ['h.example', 'o', 'n']],
    ['https://h.example/solo', ['h.example', '', 'solo']],
    ['GIT+SSH://h.example/o/n', ['h.example', 'o', 'n']],
    ['file:///srv/git/n.git', null],
    ['FILE://host/srv/n.git', null],
    ['C:\\x', null],
    ['/srv/git/n.git', null],
    ['git@host:', null],
    ['git@host:.git', null],
    ['https://h.example/', null],
    ['https://github.com', null],
    ['', null],
  ])('%j', (text, want) => {
    const p = parseRemote(text);
    expect(p ? [p.host, p.owner, p.name] : null).toEqual(want);
  });

  it.each<[string, string, boolean]>([
    ['git@github.com:Ann/Dots.git', 'ssh://git@GITHUB.com/ann/dots', true],
    ['https://github.com/ann/dots', 'git@github.com:ann/dots.git', true],
    ['/srv/git/a.git', ' /srv/git/A ', true],
    ['git@github.com:ann/dots.git', 'git@gitlab.com:ann/dots.git', false],
    ['git@github.com:ann/dots.git', 'git@github.com:bob/dots.git', false],
  ])('%s ~ %s', (a, b, same) => {
    expect(sameRemote(a, b)).toBe(same);
  });
});

const G = (id: string, name: string, count: number, over: Partial<RepoGroup> = {}): RepoGroup => ({
  id,
  name,
  dir: null,
  effective_dir: `/home/a/src/${name}`,
  count,
  ...over,
});

describe('list building', () => {
  const groups = [G('g1', 'work', 2), G('g2', 'oss', 1), G('g3', 'empty', 0)];
  const repos = [
    repo('a', { local_path: null, status: null, state: null }),
    repo('b', { group_id: 'g1', group: 'work', status: st({ behind: 1 }), tags: ['prod', 'api'] }),
    repo('c', { group_id: 'g1', group: 'work', status: st({ modified: 1 }) }),
    repo('d', { group_id: 'g2', group: 'oss', hidden: true }),
    repo('e', { last_op: { op: 'pull', outcome: { kind: 'failed', message: 'x' }, at: 0 } }),
  ];
  const none = new Map();
  const build = (filter: StatusFilter, group: string | null = null, query = '', secrets = none) =>
    buildRepoView({ repos, groups }, { filter, group, query, secrets });
  const chips = (v: ReturnType<typeof build>) => v.statusChips.map((c) => `${c.label} ${c.n}`);

  it.each<[StatusFilter, string | null, string[]]>([
    ['all', null, ['a', 'b', 'c', 'e']],
    ['updates', null, ['b']],
    ['dirty', null, ['c']],
    ['attention', null, ['e']],
    ['not_cloned', null, ['a']],
    ['hidden', null, ['d']],
    ['all', 'g1', ['b', 'c']],
    ['all', NO_GROUP, ['a', 'e']],
    ['hidden', 'g1', []],
    // A selection of a deleted group drops.
    ['all', 'gone', ['a', 'b', 'c', 'e']],
  ])('%s in %s', (filter, group, ids) => {
    expect(build(filter, group).rows.map((r) => r.id)).toEqual(ids);
  });

  it('counts chips in the group scope, leaving out empty ones unless active', () => {
    expect(chips(build('all'))).toEqual(['全部 4', '有更新 1', '有改动 1', '需处理 1', '未 clone 1']);
    expect(chips(build('all', 'g1'))).toEqual(['全部 2', '有更新 1', '有改动 1']);
    expect(chips(build('not_cloned', 'g1'))).toEqual(['全部 2', '有更新 1', '有改动 1', '未 clone 0']);
    expect(build('all', 'g1').hiddenChip).toBe(0);
    expect(build('all', 'g2').hiddenChip).toBe(1);
    expect(build('all').ungrouped).toBe(2);
    expect(build('all', null, '', none).secrets).toBeNull();
    expect(build('secrets').secrets).toBe(0);
  });

  it('leaves out a group whose repositories are all hidden unless selected, shows an empty group with 0', () => {
    expect(build('all').groupChips.map((c) => `${c.label} ${c.n}`)).toEqual(['work 2', 'empty 0']);
    expect(build('all', 'g2').groupChips.map((c) => `${c.label} ${c.n}`)).toEqual(['work 2', 'oss 0', 'empty 0']);
    expect(buildRepoView({ repos, groups: [] }, { filter: 'all', group: null, query: '', secrets: none }).ungrouped).toBeNull();
  });

  it('falls back from the hidden view while nothing is hidden, and searches name, group, url and tags', () => {
    const shown = repos.filter((r) => !r.hidden);
    const v = buildRepoView({ repos: shown, groups }, { filter: 'hidden', group: null, query: '', secrets: none });
    expect([v.filter, v.rows.length, v.hiddenChip]).toEqual(['all', 4, null]);
    expect(build('all', null, ' PROD ').rows.map((r) => r.id)).toEqual(['b']);
    expect(build('all', null, 'work').rows.map((r) => r.id)).toEqual(['b', 'c']);
    expect(build('all', null, 'o/e.git').rows.map((r) => r.id)).toEqual(['e']);
  });

  it('counts secret files per repository and filters by those needing the user', () => {
    const counts = secretCounts([
      { repo_id: 'b', state: { kind: 'in_sync' } },
      { repo_id: 'b', state: { kind: 'conflict' } },
      { repo_id: 'c', state: null },
      { repo_id: 'c', state: { kind: 'blocked' } },
      { repo_id: 'd', state: { kind: 'local_deleted' } },
    ]);
    expect(counts.get('b')).toEqual({ count: 2, attention: 1 });
    const v = build('secrets', null, '', counts);
    expect([v.rows.map((r) => r.id), v.secrets]).toEqual([['b', 'c'], 2]);
  });

  it('says where clones go in the not-cloned banner', () => {
    const ctx = { groups, root: '/home/a/src', home: '/home/a' };
    expect(notClonedText(3, { ...ctx, group: null })).toBe('本机还有 3 个仓库没有 clone，按分组放到各自的目录，Clone 前可以修改');
    expect(notClonedText(1, { ...ctx, group: 'g1' })).toBe('本机还有 1 个仓库没有 clone（分组 work），默认放到 ~/src/work/<名称>');
    expect(notClonedText(2, { ...ctx, group: NO_GROUP })).toBe('本机还有 2 个仓库没有 clone（未分组），默认放到 ~/src/<名称>');
    expect(notClonedText(2, { ...ctx, groups: [], group: null })).toBe('本机还有 2 个仓库没有 clone，默认放到 ~/src/<名称>');
    expect(build('all').notCloned.map((r) => r.id)).toEqual(['a']);
    expect(build('updates').notCloned).toEqual([]);
  });
});

describe('repository editor', () => {
  const keys = [
    { id: 'k1', title: 'gitee', provider: 'gitee' },
    { id: 'k2', title: 'gh', provider: 'github' },
    { id: 'k3', title: 'openai', provider: 'openai' },
    { id: 'k4', title: 'plain', provider: null },
    { id: 'k5', title: 'lab', provider: 'GitLab' },
  ];

  it.each<[string, string, string]>([
    ['', 'https://x/y', 'HTTPS 地址默认用系统保存的凭据；SSH 地址用本机的 SSH 密钥'],
    ['k2', 'git@github.com:a/b', '只对 HTTPS 地址生效，SSH 地址会忽略这一项'],
    ['k1', ' HTTPS://gitee.com/a/b', '只支持 GitHub、GitLab 的 Token，这一项不会生效'],
    ['k4', 'http://h/a/b', '只支持 GitHub、GitLab 的 Token，这一项不会生效'],
    ['k2', 'https://github.com/a/b', 'Token 只交给这一次 git 命令，不写入 git 配置或系统凭据'],
    ['k5', 'https://gitlab.com/a/b', 'Token 只交给这一次 git 命令，不写入 git 配置或系统凭据'],
    ['gone', 'https://github.com/a/b', 'Token 只交给这一次 git 命令，不写入 git 配置或系统凭据'],
  ])('credential %s on %s', (ref, url, hint) => {
    expect(credentialHint(ref, url, keys)).toBe(hint);
  });

  it('lists hosting keys first, each with its provider label', () => {
    const rows = keys.map((k) => ({ ...k, type: 'api_key', subtitle: '', expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false }));
    expect(credentialChoices(rows).map((c) => c.label)).toEqual(['gitee · Gitee', 'gh · GitHub', 'lab · GitLab', 'openai · OpenAI', 'plain']);
  });

  it('checks in order and builds the body with empty fields left out', () => {
    const f = startForm(null, null);
    expect(checkForm(f, NEW_GROUP)).toBe('远程地址不能为空');
    expect(checkForm({ ...f, url: ' u ' }, NEW_GROUP)).toBe('名称不能为空');
    expect(checkForm({ ...f, url: 'u', name: 'n', group: NEW_GROUP, newGroup: ' ' }, NEW_GROUP)).toBe('请填写新分组的名称');
    expect(repoBody({ ...f, url: ' u ', name: ' n ', notes: '  ', tags: ' ,a，b, ' }, null)).toEqual({ name: 'n', url: 'u', tags: ['a', 'b'] });
    expect(repoBody({ ...f, url: 'u', name: 'n', branch: ' dev ', authRef: 'k2', notes: ' x\n' }, 'g1')).toEqual({
      name: 'n',
      url: 'u',
      group_id: 'g1',
      default_branch: 'dev',
      auth_ref: 'k2',
      notes: ' x\n',
    });
  });

  it('applies only the changed fields onto the stored body', () => {
    const row = repo('r', { group_id: 'g1', default_branch: 'main', notes: 'old', tags: ['a'] });
    const before = repoBody(startForm(row, null), row.group_id);
    // Another device renamed it and set a branch meanwhile; the body holds a key this form does not know.
    const stored = { ...before, name: 'renamed', default_branch: 'dev', extra: { keep: 1 } };
    const after = repoBody({ ...startForm(row, null), notes: '', tags: 'a,b' }, 'g1');
    expect(mergeRepoBody(stored, before, after)).toEqual({
      name: 'renamed',
      url: row.url,
      group_id: 'g1',
      default_branch: 'dev',
      tags: ['a', 'b'],
      extra: { keep: 1 },
    });
  });

  it.each<[string, { localPath: string; autoPull: boolean }, { localPath: string; autoPull: boolean }, unknown]>([
    ['nothing changed', { localPath: ' /a ', autoPull: true }, { localPath: '/a', autoPull: true }, null],
    ['path cleared', { localPath: '', autoPull: true }, { localPath: '/a', autoPull: true }, { localPath: '', autoPull: null }],
    ['switch only', { localPath: '/a', autoPull: false }, { localPath: '/a', autoPull: true }, { localPath: null, autoPull: false }],
    ['new with a folder', { localPath: '/b', autoPull: true }, { localPath: '', autoPull: true }, { localPath: '/b', autoPull: null }],
  ])('repo_set_local: %s', (_, form, base, want) => {
    expect(localArgs({ ...startForm(null, null), ...form }, base)).toEqual(want);
  });
});

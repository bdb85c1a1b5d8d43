// The "仓库" page, its editor, delete confirmation and group folders in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const HOME = '/home/ann';
const st = (over = {}) => ({ branch: 'main', oid: 'abc', upstream: 'origin/main', ahead: 0, behind: 0, staged: 0, modified: 0, conflicted: 0, untracked: 0, ...over });
const repo = (id, over = {}) => ({
  id,
  name: id,
  url: `git@github.com:ann/${id}.git`,
  group_id: null,
  group: '',
  default_branch: null,
  tags: [],
  auth_ref: null,
  notes: null,
  local_path: `${HOME}/src/${id}`,
  auto_pull: true,
  hidden: false,
  clone_target: null,
  status: st(),
  state: 'ok',
  error: null,
  last_op: null,
  running: null,
  checked_at: NOW,
  ...over,
});
const GROUPS = [
  { id: 'g1', name: 'work', dir: null, effective_dir: `${HOME}/src/work`, count: 3 },
  { id: 'g2', name: 'oss', dir: '/data/oss', effective_dir: '/data/oss', count: 1 },
  { id: 'g3', name: 'empty', dir: null, effective_dir: `${HOME}/src/empty`, count: 0 },
];
const REPOS = [
  repo('fresh', { local_path: null, status: null, state: null, clone_target: `${HOME}/src/fresh`, default_branch: 'trunk' }),
  repo('busy', { running: 'pull', state: 'missing', status: st({ conflicted: 1 }) }),
  repo('gone', { state: 'missing', status: null, error: '本地路径不存在' }),
  repo('plain', { state: 'not_repo', status: null }),
  repo('broken', { error: 'fatal: bad object', status: st() }),
  repo('waiting', { status: null }),
  repo('clash', { group_id: 'g1', group: 'work', status: st({ conflicted: 2 }) }),
  repo('edited', { group_id: 'g1', group: 'work', status: st({ staged: 2, modified: 1, untracked: 4 }), auto_pull: false }),
  repo('detached', { group_id: 'g1', group: 'work', status: st({ branch: null, upstream: null }) }),
  repo('lonely', { status: st({ upstream: null }) }),
  repo('forked', { status: st({ ahead: 1, behind: 2 }) }),
  repo('behind', { status: st({ behind: 3 }), last_op: { op: 'fetch', outcome: { kind: 'fetched' }, at: NOW - 120_000 } }),
  repo('ahead', { status: st({ ahead: 2 }), last_op: { op: 'pull', outcome: { kind: 'up_to_date' }, at: NOW - 700_000 } }),
  repo('clean', {
    status: st({ untracked: 9 }),
    last_op: { op: 'pull', outcome: { kind: 'skipped', reason: 'dirty', message: '有 1 个文件未提交' }, at: NOW - 86_400_000 },
  }),
  repo('stash', { group_id: 'g2', group: 'oss', hidden: true }),
];
const LIST = { repos: REPOS, groups: GROUPS, git_version: '2.39.5', git_error: null, last_fetch_at: NOW - 5 * 60_000, root: `${HOME}/src`, home: HOME, batch: null };
const SECRETS = [
  { repo_id: 'clean', state: { kind: 'in_sync' } },
  { repo_id: 'clean', state: { kind: 'in_sync' } },
  { repo_id: 'broken', state: { kind: 'conflict' } },
];

/** The main window on the repositories page; the list answered from window.__list. */
async function openRepos({ list = LIST, extra = {}, clock = true, secrets = SECRETS } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    { status: UNLOCKED, list_trash: [], get_settings: {}, group_list: [], repo_refresh: null, secret_list: secrets, ...extra },
    { now: NOW, clock },
  );
  await page.evaluate((list) => {
    window.__list = list;
    const { stub } = window.harness;
    stub.answers.set('repo_list', () => {
      if (window.__listFails) throw { code: 'locked', message: '保险库已锁定' };
      return structuredClone(window.__list);
    });
    stub.answers.set('list_items', (c) =>
      c.args.itemType === 'api_key' ? (window.__keys ?? []) : c.args.itemType ? [] : window.__list.repos.map((r) => ({ id: r.id, type: 'git_repo', title: r.name, subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false })),
    );
  }, list);
  // Tall enough that the virtual list paints every row of the fixture.
  await page.setViewportSize({ width: 1280, height: 1400 });
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^仓库/ }).first().click();
  await page.locator('[data-page=repos]:not([data-screen])').waitFor();
  return { page, problems };
}

const setList = (page, list) => page.evaluate((l) => (window.__list = l), list);
const chipOf = (page, id) => page.locator(`[data-row="${id}"] [data-testid=state-chip]`).innerText();
const rowIds = (page) => page.locator('[data-testid=rows] > li').evaluateAll((ls) => ls.map((l) => l.dataset.row));
const chips = (page) => page.locator('[data-testid=repo-filters] button[aria-pressed]').allInnerTexts();
const toastText = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const row = (page, id) => page.locator(`[data-row="${id}"]`);
const menu = async (page, id, item) => {
  await row(page, id).getByRole('button', { name: '更多' }).click();
  await page.getByRole('menuitem', { name: item }).click();
};

describe('repositories page', () => {
  it('shows every state, the header, chips, banners and row lines with their exact texts', async () => {
    const { page, problems } = await openRepos({ list: { ...LIST, git_error: '没有找到 git，请先安装 Git 并确认它在 PATH 中' } });
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    assert.equal(await page.locator('[data-page=repos]:not([data-screen]) h1').innerText(), '仓库14');
    await page.getByText('清单跨设备同步，本地路径只记在本机 · 上次 fetch 5 分钟前').waitFor();
    assert.equal(
      await page.getByTestId('git-error').innerText(),
      '没有找到 git，请先安装 Git 并确认它在 PATH 中。安装后重新打开这一页即可，不需要重启。',
    );
    const want = {
      fresh: '未 clone',
      busy: 'Pull 中',
      gone: '路径不存在',
      plain: '不是 git 仓库',
      broken: '读取失败',
      waiting: '检查中',
      clash: '2 处冲突',
      edited: '3 处改动',
      detached: '游离 HEAD',
      lonely: '无上游',
      forked: '已分叉',
      behind: '有更新',
      ahead: '未推送',
      clean: '最新',
    };
    for (const [id, text] of Object.entries(want)) assert.equal(await chipOf(page, id), text, id);
    assert.equal(await row(page, 'busy').locator('[data-tone=brand] .animate-spin').count(), 1);

    assert.deepEqual(await chips(page), [
      '全部 14',
      '有更新 2',
      '有改动 3',
      '需处理 5',
      '未 clone 1',
      '密档待处理 1',
      '已隐藏 1',
      'work 3',
      'empty 0',
      '未分组 11',
    ]);
    assert.equal(await page.getByTestId('not-cloned').innerText(), '本机还有 1 个仓库没有 clone，按分组放到各自的目录，Clone 前可以修改');

    // Row lines.
    assert.equal(await row(page, 'fresh').getByTestId('row-path').innerText(), '未 clone · 将放到 ~/src/fresh');
    assert.equal(await row(page, 'clean').getByTestId('row-path').innerText(), '~/src/clean');
    assert.equal(await row(page, 'fresh').getByTestId('branch').innerText(), 'trunk');
    assert.equal(await row(page, 'detached').getByTestId('branch').innerText(), '(detached)');
    assert.equal(await row(page, 'waiting').getByTestId('branch').count(), 0);
    assert.equal(await row(page, 'broken').getByTestId('row-error').innerText(), 'fatal: bad object');
    assert.equal(await row(page, 'behind').getByTestId('row-last-op').innerText(), 'Fetch 完成 · 2 分钟前');
    assert.equal(await row(page, 'ahead').getByTestId('row-last-op').count(), 0);
    assert.equal(await row(page, 'clean').getByTestId('row-last-op').innerText(), 'Pull 已跳过：有 1 个文件未提交 · 1 天前');
    assert.deepEqual(
      await page.locator('[data-testid=secret-badge]').evaluateAll((ns) => ns.map((n) => `${n.closest('[data-row]').dataset.row}|${n.textContent}|${n.title}`)),
      ['broken|1|1 个密档待处理', 'clean|2|2 个密档'],
    );
    assert.deepEqual(
      await row(page, 'forked').locator('[data-testid=ahead-behind] [title]').evaluateAll((ns) => ns.map((n) => `${n.textContent}|${n.title}`)),
      ['2|落后远程 2 个提交', '1|有 1 个提交未推送'],
    );
    await row(page, 'edited').getByText('不参与批量 Pull').waitFor();

    // Actions follow the state: Clone for no folder, the four buttons otherwise.
    assert.equal(await row(page, 'fresh').getByRole('button', { name: 'Clone', exact: true }).isEnabled(), true);
    assert.equal(await row(page, 'gone').getByRole('button', { name: '重新 Clone' }).isEnabled(), true);
    assert.equal(await row(page, 'busy').getByRole('button', { name: '重新 Clone' }).isDisabled(), true);
    assert.equal(await row(page, 'plain').getByRole('button', { name: 'Pull', exact: true }).isDisabled(), true);
    assert.equal(await row(page, 'plain').getByRole('button', { name: '在终端中打开' }).isDisabled(), true);
    assert.equal(await row(page, 'plain').getByRole('button', { name: '在文件管理器中显示' }).isEnabled(), true);
    assert.equal(await row(page, 'clean').getByRole('button', { name: '用 VS Code 打开' }).isEnabled(), true);
    await b.checkA11y(page, 'repos page');

    // A group selected: its banner names the group and where clones go; selecting again clears.
    await page.getByRole('button', { name: 'work 3' }).click();
    assert.deepEqual(await rowIds(page), ['clash', 'edited', 'detached']);
    assert.equal(await page.getByTestId('not-cloned').count(), 0);
    await page.getByRole('button', { name: 'work 3' }).click();
    await page.getByRole('button', { name: '未分组 11' }).click();
    assert.equal(await page.getByTestId('not-cloned').innerText(), '本机还有 1 个仓库没有 clone（未分组），默认放到 ~/src/<名称>');
    await page.getByRole('button', { name: '未分组 11' }).click();

    // Filters and the search.
    await page.getByRole('button', { name: '需处理 5' }).click();
    assert.deepEqual(await rowIds(page), ['busy', 'gone', 'plain', 'broken', 'clean']);
    await page.getByRole('button', { name: '密档待处理 1' }).click();
    assert.deepEqual(await rowIds(page), ['broken']);
    await page.getByRole('button', { name: '已隐藏 1' }).click();
    assert.deepEqual(await rowIds(page), ['stash']);
    await page.getByRole('button', { name: '已隐藏 1' }).click();
    await page.getByPlaceholder('搜索仓库').fill('ann/FORK');
    assert.deepEqual(await rowIds(page), ['forked']);
    await page.getByPlaceholder('搜索仓库').fill('zzz');
    await page.getByText('没有符合条件的仓库').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('merges progress into one row, shows the batch card only for more than one job, and disables the header during a foreground batch', async () => {
    const { page, problems } = await openRepos();
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    await page.waitForFunction(() => window.harness.stub.listenerCount('repo-progress') > 0);
    await emit(page, 'repo-progress', { id: 'behind', status: st(), running: null, last_op: null });
    await emit(page, 'repo-progress', { id: 'clean', running: 'fetch' });
    await page.waitForFunction(() => document.querySelector('[data-row=clean] [data-testid=state-chip]')?.textContent === 'Fetch 中');
    assert.equal(await chipOf(page, 'behind'), '最新');
    assert.equal(await chipOf(page, 'ahead'), '未推送');
    const fetch = page.getByRole('button', { name: 'Fetch', exact: true }).first();
    const pull = page.getByRole('button', { name: '全部 Pull' });

    await emit(page, 'repo-batch', { progress: { op: 'fetch', total: 10, done: 3, background: true }, summary: null });
    await page.getByTestId('repo-progress').getByText('后台 Fetch 中 · 3 / 10').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '30');
    assert.equal(await pull.isEnabled(), true);
    await emit(page, 'repo-batch', { progress: { op: 'pull', total: 8, done: 3, background: false }, summary: null });
    await page.getByTestId('repo-progress').getByText('Pull 中 · 3 / 8').waitFor();
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '38');
    assert.equal(await pull.isDisabled(), true);
    assert.equal(await fetch.isDisabled(), true);
    await b.checkA11y(page, 'batch card');
    await emit(page, 'repo-batch', { progress: null, summary: { op: 'pull', total: 8 } });
    await page.getByTestId('repo-progress').waitFor({ state: 'detached' });
    assert.equal(await pull.isEnabled(), true);
    await emit(page, 'repo-batch', { progress: { op: 'clone', total: 1, done: 0, background: false }, summary: null });
    await page.waitForFunction(() => document.querySelector('[data-page=repos] button:disabled')?.textContent === 'Fetch');
    assert.equal(await page.getByTestId('repo-progress').count(), 0);

    // Nothing cloned and visible: the header buttons stay off.
    await emit(page, 'repo-batch', { progress: null, summary: {} });
    await setList(page, { ...LIST, repos: [REPOS[0], REPOS[14]] });
    await emit(page, 'repos-changed');
    await page.locator('[data-testid=rows][data-count="1"]').waitFor();
    assert.equal(await pull.isDisabled(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('runs batches and rows: summaries as toasts by outcome, one-id runs quiet, failures as error toasts', async () => {
    const { page, problems } = await openRepos();
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    const summary = (over) => ({ op: 'pull', total: 0, updated: 0, up_to_date: 0, fetched: 0, cloned: 0, linked: 0, skipped: 0, failed: 0, ...over });
    await answer(page, 'repo_run', summary({ total: 5, updated: 2, up_to_date: 3 }));
    await page.getByRole('button', { name: '全部 Pull' }).click();
    await toastText(page, 'Pull 完成：更新 2 · 已是最新 3').waitFor();
    assert.equal(await toastText(page, 'Pull 完成').getAttribute('data-type'), 'success');
    await answer(page, 'repo_run', summary({ total: 0 }));
    await page.getByRole('button', { name: '全部 Pull' }).click();
    assert.equal(await toastText(page, '没有需要 Pull 的仓库').getAttribute('data-type'), 'success');
    await answer(page, 'repo_run', summary({ op: 'fetch', total: 3, fetched: 2, skipped: 1 }));
    await page.getByRole('button', { name: 'Fetch', exact: true }).first().click();
    assert.equal(await toastText(page, 'Fetch 完成：已 fetch 2 · 跳过 1').getAttribute('data-type'), 'warning');
    await answer(page, 'repo_run', summary({ op: 'fetch', total: 3, fetched: 2, failed: 1 }));
    await page.getByRole('button', { name: 'Fetch', exact: true }).first().click();
    assert.equal(await toastText(page, 'Fetch 完成：已 fetch 2 · 失败 1').getAttribute('data-type'), 'error');

    // One row's run: its id alone, nothing shown, the editor stays shut.
    await answer(page, 'repo_run', summary({ op: 'clone', total: 1, failed: 1 }));
    await row(page, 'fresh').getByRole('button', { name: 'Clone', exact: true }).click();
    await row(page, 'clean').getByRole('button', { name: 'Pull', exact: true }).click();
    await menu(page, 'clean', 'Fetch');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'repo_run').length === 7);
    assert.deepEqual((await callsOf(page, 'repo_run')).slice(-3), [
      { op: 'clone', ids: ['fresh'], root: null },
      { op: 'pull', ids: ['clean'], root: null },
      { op: 'fetch', ids: ['clean'], root: null },
    ]);
    assert.deepEqual((await callsOf(page, 'repo_run')).slice(0, 2), [
      { op: 'pull', ids: null, root: null },
      { op: 'pull', ids: null, root: null },
    ]);
    assert.equal(await page.locator('[data-sonner-toast]').filter({ hasText: 'Clone 完成' }).count(), 0);
    assert.equal(await page.locator('[data-dialog=repo-editor]').count(), 0);
    await fail(page, 'repo_run', { code: 'git_missing', message: '没有找到 git，请先安装 Git 并确认它在 PATH 中' });
    await page.getByRole('button', { name: '全部 Pull' }).click();
    assert.equal(await toastText(page, '没有找到 git').getAttribute('data-type'), 'error');

    // Opening elsewhere and copying go through the back end.
    await fail(page, 'repo_open', { code: 'not_cloned', message: '本机还没有 clone 这个仓库' });
    await row(page, 'clean').getByRole('button', { name: '在终端中打开' }).click();
    await toastText(page, '本机还没有 clone 这个仓库').waitFor();
    await unfail(page, 'repo_open');
    await answer(page, 'repo_open', null);
    await row(page, 'clean').getByRole('button', { name: '在文件管理器中显示' }).click();
    await answer(page, 'copy_text', null);
    await menu(page, 'clean', '复制远程地址');
    await toastText(page, '已复制远程地址').waitFor();
    await menu(page, 'clean', '复制本地路径');
    await toastText(page, '已复制本地路径').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_open'), [{ id: 'clean', target: 'terminal' }, { id: 'clean', target: 'folder' }]);
    assert.deepEqual(await callsOf(page, 'copy_text'), [{ text: 'git@github.com:ann/clean.git' }, { text: `${HOME}/src/clean` }]);
    assert.equal(await page.locator('[data-dialog=repo-editor]').count(), 0);

    // The row itself opens the editor, by click or Enter.
    await row(page, 'clean').locator('div[role=button]').click();
    await page.locator('[data-dialog=repo-editor]').getByText('编辑仓库').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-dialog=repo-editor]').waitFor({ state: 'detached' });
    await row(page, 'ahead').locator('div[role=button]').focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#repo-name').inputValue(), 'ahead');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('hides with undo, unhides, shows the all-hidden panel, and deletes after asking', async () => {
    const two = { ...LIST, repos: [REPOS[13], REPOS[14]] };
    const { page, problems } = await openRepos({ list: two });
    await page.locator('[data-testid=rows][data-count="1"]').waitFor();
    await page.evaluate(() =>
      window.harness.stub.answers.set('repo_set_local', (c) => {
        window.__list = { ...window.__list, repos: window.__list.repos.map((r) => (r.id === c.args.id ? { ...r, hidden: c.args.hidden } : r)) };
        return null;
      }),
    );
    await menu(page, 'clean', '在本机隐藏');
    const hidden = toastText(page, '已在本机隐藏「clean」');
    await hidden.getByText('在“已隐藏”里可以找回，其他设备不受影响').waitFor();
    // Held open under the pointer until its undo is clicked.
    await hidden.hover();
    await emit(page, 'repos-changed');
    await page.getByText('仓库都已在本机隐藏').waitFor();
    await hidden.getByRole('button', { name: '撤销' }).click();
    await emit(page, 'repos-changed');
    await page.locator('[data-testid=rows][data-count="1"]').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_set_local'), [
      { id: 'clean', localPath: null, autoPull: null, hidden: true },
      { id: 'clean', localPath: null, autoPull: null, hidden: false },
    ]);

    await menu(page, 'clean', '在本机隐藏');
    await emit(page, 'repos-changed');
    await b.checkA11y(page, 'all hidden');
    await page.getByRole('button', { name: '查看已隐藏的 2 个' }).click();
    assert.deepEqual(await rowIds(page), ['clean', 'stash']);
    await menu(page, 'stash', '取消隐藏');
    await toastText(page, '「stash」已恢复显示').waitFor();

    // Delete: the hint about hiding only for a repository shown here.
    await menu(page, 'clean', '删除…');
    const ask = page.getByRole('alertdialog');
    await ask.getByText('删除「clean」？').waitFor();
    assert.equal(await ask.getByText('只是这台电脑用不上的话', { exact: false }).count(), 0);
    await ask.getByRole('button', { name: '取消' }).click();
    await emit(page, 'repos-changed');
    await page.getByRole('button', { name: '已隐藏 1' }).click();
    await menu(page, 'stash', '删除…');
    await ask.getByText('条目会移到回收站，所有设备上都不再显示。本机的仓库目录不会被删除。只是这台电脑用不上的话，可以在“更多”菜单里选“在本机隐藏”，其他设备不受影响。').waitFor();
    await answer(page, 'delete_item', null);
    await ask.getByRole('button', { name: '移到回收站' }).click();
    await toastText(page, '已移到回收站').getByText('本机的仓库目录没有改动').waitFor();
    assert.deepEqual(await callsOf(page, 'delete_item'), [{ id: 'stash' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a failed list with a retry, reloads on events, opens a focus id, and refreshes status at most every 10 s of focus', async () => {
    const { page, problems } = await openRepos({ clock: false });
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    await page.evaluate(() => (window.__listFails = true));
    await emit(page, 'repos-changed');
    await page.getByText('保险库已锁定').waitFor();
    await page.evaluate(() => (window.__listFails = false));
    await page.getByRole('button', { name: '重试' }).click();
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    await page.evaluate(() => (window.__listFails = true));
    await emit(page, 'items-changed');
    await page.getByRole('button', { name: '重试' }).waitFor();
    await page.evaluate(() => (window.__listFails = false));
    await emit(page, 'vault-changed');
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();

    // From the search: the editor of that repository.
    await answer(page, 'search_items', [itemRow('forked', 'git_repo', 'forked')]);
    await page.getByRole('button', { name: /^概览/ }).first().click();
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox').fill('forked');
    await page.getByRole('option', { name: /forked/u }).click();
    await page.locator('[data-dialog=repo-editor]').waitFor();
    assert.equal(await page.locator('#repo-name').inputValue(), 'forked');
    assert.equal(await page.locator('[data-screen=shell]').getAttribute('data-focus'), '');
    await page.keyboard.press('Escape');

    const refreshes = (await callsOf(page, 'repo_refresh')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await callsOf(page, 'repo_refresh')).length, refreshes);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('repository editor', () => {
  const KEYS = [
    itemRow('k1', 'api_key', 'gitee-token', { provider: 'gitee' }),
    itemRow('k2', 'api_key', 'gh-token', { provider: 'github' }),
  ];

  it('fills name and group from the address, checks in order, and adds with the local values', async () => {
    const { page, problems } = await openRepos();
    await page.evaluate((k) => (window.__keys = k), KEYS);
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByRole('menuitem', { name: '添加仓库' }).click();
    const dlg = page.locator('[data-dialog=repo-editor]');
    await dlg.getByText('添加仓库', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'repo-url');
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await dlg.getByText('远程地址不能为空').waitFor();
    await page.locator('#repo-url').fill('git@GitHub.com:WORK/api-server.git');
    assert.equal(await page.locator('#repo-name').inputValue(), 'api-server');
    assert.equal(await page.locator('#repo-group').inputValue(), 'g1');
    // An address of scheme file fills nothing; the name follows until typed.
    await page.locator('#repo-url').fill('file:///srv/git/other.git');
    assert.equal(await page.locator('#repo-name').inputValue(), 'api-server');
    await page.locator('#repo-name').fill('');
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await dlg.getByText('名称不能为空').waitFor();
    await page.locator('#repo-name').fill('mine');
    await page.locator('#repo-url').fill('https://gitee.com/oss/tool');
    assert.equal(await page.locator('#repo-name').inputValue(), 'mine');
    assert.equal(await page.locator('#repo-group').inputValue(), 'g2');

    // The credential hint follows the choice and the address.
    const hint = dlg.getByTestId('credential-hint');
    assert.equal(await hint.innerText(), 'HTTPS 地址默认用系统保存的凭据；SSH 地址用本机的 SSH 密钥');
    assert.deepEqual(await page.locator('#repo-auth option').allInnerTexts(), ['不指定', 'gitee-token · Gitee', 'gh-token · GitHub']);
    await page.locator('#repo-auth').selectOption('k1');
    assert.equal(await hint.innerText(), '只支持 GitHub、GitLab 的 Token，这一项不会生效');
    await page.locator('#repo-auth').selectOption('k2');
    assert.equal(await hint.innerText(), 'Token 只交给这一次 git 命令，不写入 git 配置或系统凭据');

    await page.locator('#repo-group').selectOption('__new__');
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await dlg.getByText('请填写新分组的名称').waitFor();
    await page.getByLabel('新分组名称').fill(' tools ');
    await page.locator('#repo-tags').fill('a，b,');
    await page.locator('#repo-local').fill('/home/ann/src/mine');
    await page.getByRole('switch').click();
    await b.checkA11y(page, 'editor');
    await answer(page, 'group_create', 'g9');
    await answer(page, 'create_item', itemRow('n1', 'git_repo', 'mine'));
    await answer(page, 'repo_set_local', null);
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await toastText(page, '已添加').getByText('mine').waitFor();
    await dlg.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'group_create'), [{ kind: 'repo', name: 'tools' }]);
    assert.deepEqual(await callsOf(page, 'create_item'), [
      { itemType: 'git_repo', data: { name: 'mine', url: 'https://gitee.com/oss/tool', group_id: 'g9', auth_ref: 'k2', tags: ['a', 'b'] } },
    ]);
    assert.deepEqual(await callsOf(page, 'repo_set_local'), [{ id: 'n1', localPath: '/home/ann/src/mine', autoPull: false, hidden: null }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the created id when the folder is refused, so a second save updates that item', async () => {
    const { page, problems } = await openRepos();
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByRole('menuitem', { name: '添加仓库' }).click();
    const dlg = page.locator('[data-dialog=repo-editor]');
    await page.locator('#repo-url').fill('git@github.com:ann/new.git');
    await page.locator('#repo-local').fill('src/new');
    await page.evaluate(() => {
      window.__stored = null;
      const { stub } = window.harness;
      stub.answers.set('create_item', (c) => {
        window.__stored = c.args.data;
        return { id: 'n2', type: 'git_repo', title: c.args.data.name };
      });
      stub.answers.set('get_item', () => ({ id: 'n2', type: 'git_repo', data: window.__stored }));
      stub.answers.set('update_item', (c) => ({ id: c.args.id, type: 'git_repo', title: c.args.data.name }));
      stub.answers.set('repo_set_local', (c) => {
        if (!c.args.localPath.startsWith('/')) throw { code: 'bad_request', message: '本地路径必须是绝对路径' };
        return null;
      });
    });
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await dlg.getByTestId('form-error').getByText('本地路径必须是绝对路径').waitFor();
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    await page.locator('#repo-local').fill('/home/ann/src/new');
    await dlg.getByRole('button', { name: '添加', exact: true }).click();
    await toastText(page, '已添加').waitFor();
    assert.equal((await callsOf(page, 'create_item')).length, 1);
    assert.deepEqual(await callsOf(page, 'update_item'), [{ id: 'n2', data: { name: 'new', url: 'git@github.com:ann/new.git' } }]);
    assert.deepEqual(await callsOf(page, 'repo_set_local'), [
      { id: 'n2', localPath: 'src/new', autoPull: null, hidden: null },
      { id: 'n2', localPath: '/home/ann/src/new', autoPull: null, hidden: null },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('saves an existing repository onto the stored body, fills from a folder and warns about a different remote', async () => {
    const { page, problems } = await openRepos();
    await page.evaluate(() => {
      const { stub } = window.harness;
      // Changed on another device since the list was read, with a key the form does not know.
      stub.answers.set('get_item', () => ({
        id: 'clean',
        type: 'git_repo',
        data: { name: 'clean', url: 'git@github.com:ann/clean.git', default_branch: 'release', notes: 'from elsewhere', extra: 7 },
      }));
      stub.answers.set('update_item', (c) => ({ id: c.args.id, type: 'git_repo', title: c.args.data.name }));
      stub.answers.set('repo_inspect', (c) => ({
        path: c.args.path,
        is_repo: !c.args.path.endsWith('empty'),
        remote_url: c.args.path.endsWith('other') ? 'git@github.com:bob/other.git' : 'https://GitHub.com/ann/clean',
        branch: 'main',
      }));
    });
    await row(page, 'clean').locator('div[role=button]').click();
    const dlg = page.locator('[data-dialog=repo-editor]');
    await dlg.getByText('编辑仓库').waitFor();
    assert.equal(await dlg.getByText('从本机已有的仓库填写').count(), 0);

    // Folder warnings: same remote but for case and ".git" is fine, another is named, a non-repository explained.
    for (const [folder, warning] of [
      ['/x/same', null],
      ['/x/other', '这个目录的远程地址是 git@github.com:bob/other.git，和上面填写的不一致。'],
      ['/x/empty', '这个目录还不是 git 仓库。如果是空目录，保存后可以在列表里 Clone 到这里。'],
    ]) {
      await answer(page, 'repo_pick_folder', folder);
      await dlg.getByRole('button', { name: '选择…' }).click();
      await page.waitForFunction((f) => document.querySelector('#repo-local').value === f, folder);
      if (warning) await dlg.getByTestId('path-warning').getByText(warning).waitFor();
      else await page.waitForFunction(() => !document.querySelector('[data-testid=path-warning]'));
    }
    assert.deepEqual((await callsOf(page, 'repo_pick_folder'))[0], { title: '选择本地路径', start: '/home/ann/src/clean' });
    await page.locator('#repo-local').fill(`${HOME}/src/clean`);
    assert.equal(await dlg.getByTestId('path-warning').count(), 0);
    await page.locator('#repo-tags').fill('ops');
    await page.locator('#repo-tags').press('Enter');
    await dlg.getByRole('button', { name: '保存', exact: true }).click();
    await toastText(page, '已保存').waitFor();
    assert.deepEqual(await callsOf(page, 'update_item'), [
      {
        id: 'clean',
        data: { name: 'clean', url: 'git@github.com:ann/clean.git', default_branch: 'release', notes: 'from elsewhere', extra: 7, tags: ['ops'] },
      },
    ]);
    // Unchanged local values send nothing.
    assert.deepEqual(await callsOf(page, 'repo_set_local'), []);

    // "添加本机已有的仓库" starts with the folder choice.
    await answer(page, 'repo_pick_folder', '/x/empty');
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByRole('menuitem', { name: '添加本机已有的仓库' }).click();
    await dlg.getByTestId('form-error').getByText('不是 git 仓库：/x/empty').waitFor();
    await answer(page, 'repo_pick_folder', '/x/other');
    await dlg.getByRole('button', { name: /从本机已有的仓库填写/ }).click();
    await page.waitForFunction(() => document.querySelector('#repo-url').value === 'git@github.com:bob/other.git');
    assert.deepEqual(
      await page.evaluate(() => ['#repo-name', '#repo-branch', '#repo-local'].map((s) => document.querySelector(s).value)),
      ['other', 'main', '/x/other'],
    );
    assert.equal(await dlg.getByTestId('form-error').count(), 0);
    assert.deepEqual((await callsOf(page, 'repo_pick_folder')).at(-1), { title: '选择本机已有的仓库', start: '/home/ann/src' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens the group dialog with counts and folders, and clears a folder with null', async () => {
    const { page, problems } = await openRepos();
    await page.getByRole('button', { name: '管理分组' }).first().click();
    const dlg = page.locator('[data-dialog=groups]');
    await dlg.getByText('仓库分组').waitFor();
    await dlg.getByText('分组名同步到你的其他电脑；目录只保存在这台电脑，留空时放在', { exact: false }).waitFor();
    assert.deepEqual(await dlg.getByLabel('目录').evaluateAll((ns) => ns.map((n) => `${n.value}|${n.placeholder}`)), [
      '|~/src/work',
      '/data/oss|~/src/oss',
      '|~/src/empty',
    ]);
    assert.deepEqual(await dlg.locator('[title=组里的条目数]').allInnerTexts(), ['3', '1', '0']);
    await b.checkA11y(page, 'group dialog');
    await answer(page, 'repo_pick_folder', null);
    await dlg.getByRole('button', { name: '选择…' }).first().click();
    assert.deepEqual(await callsOf(page, 'repo_pick_folder'), [{ title: '选择「work」的目录', start: '/home/ann/src/work' }]);
    await dlg.getByLabel('目录').nth(1).fill('');
    await dlg.locator('[data-group-row=g1] [aria-label=删除分组]').click();
    await dlg.getByTestId('group-pending').getByText('将删除 「work」：组里的 3 个仓库变成未分组，已 clone 的目录不动。分组可以在回收站恢复。').waitFor();
    await answer(page, 'group_delete', null);
    await answer(page, 'repo_group_set_dir', null);
    await dlg.getByRole('button', { name: '保存', exact: true }).click();
    await toastText(page, '分组已保存').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_group_set_dir'), [{ id: 'g2', dir: null }]);
    assert.deepEqual(await callsOf(page, 'group_delete'), [{ id: 'g1' }]);

    // A selected group that was deleted drops the filter; without groups the button reads "分组".
    await page.getByRole('button', { name: 'empty 0' }).click();
    await setList(page, { ...LIST, groups: [] });
    await emit(page, 'repos-changed');
    await page.getByRole('button', { name: '分组', exact: true }).waitFor();
    await page.locator('[data-testid=rows][data-count="14"]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

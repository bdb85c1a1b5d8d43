// The repositories page's hosting import, folder scan and batch clone dialogs
// in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, fail, startBrowser } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const HOME = '/home/ann';
const repo = (id, over = {}) => ({
  id,
  name: id,
  url: `git@github.com:team/${id}.git`,
  group_id: null,
  group: '',
  default_branch: null,
  tags: [],
  auth_ref: null,
  notes: null,
  local_path: null,
  auto_pull: true,
  hidden: false,
  clone_target: `${HOME}/code/${id}`,
  status: null,
  state: null,
  error: null,
  last_op: null,
  running: null,
  checked_at: null,
  ...over,
});
const GROUPS = [
  { id: 'g1', name: 'team', dir: '/data/team', effective_dir: '/data/team', count: 2 },
  { id: 'g2', name: 'oss', dir: null, effective_dir: `${HOME}/code/oss`, count: 1 },
];
const REPOS = [
  repo('solo'),
  repo('cloned', { local_path: `${HOME}/code/cloned`, clone_target: null, state: 'ok' }),
  repo('lib', { group_id: 'g2', group: 'oss' }),
  repo('api', { group_id: 'g1', group: 'team' }),
  repo('web', { group_id: 'g1', group: 'team' }),
];
const LIST = { repos: REPOS, groups: GROUPS, git_version: '2.39.5', git_error: null, last_fetch_at: null, root: `${HOME}/code`, home: HOME, batch: null };
const EMPTY = { ...LIST, repos: [], groups: [] };
const KEYS = [
  itemRow('k-gl', 'api_key', 'Corp GitLab', { provider: 'gitlab' }),
  itemRow('k-ai', 'api_key', 'OpenAI', { provider: 'openai' }),
  itemRow('k-ge', 'api_key', 'Gitee 私人令牌', { provider: 'gitee' }),
];
const SUMMARY = { op: 'clone', total: 3, updated: 0, up_to_date: 0, fetched: 0, cloned: 3, linked: 0, skipped: 0, failed: 0 };

/** The main window on the repositories page; the remote list is made in the page. */
async function openRepos({ list = LIST, keys = KEYS, extra = {} } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_trash: [],
      get_settings: {},
      group_list: [],
      repo_refresh: null,
      secret_list: [],
      repo_list: list,
      repo_run: SUMMARY,
      repo_group_set_dir: null,
      ...extra,
    },
    { now: NOW, clock: true },
  );
  await page.evaluate(({ keys, pushed }) => {
    const { stub } = window.harness;
    stub.answers.set('list_items', (c) => (c.args.itemType === 'api_key' ? keys : []));
    stub.answers.set('get_item', (c) => ({ id: c.args.id, type: 'api_key', data: c.args.id === 'k-gl' ? { base_url: ' https://git.corp.example:8443 ' } : {} }));
    // 3,000 rows of one account: every 10th forked, every 7th archived, every 100th (from the third) listed already.
    stub.answers.set('repo_remote_list', () =>
      Array.from({ length: 3000 }, (_, i) => {
        const name = `repo${String(i).padStart(4, '0')}`;
        return {
          name,
          group: 'team',
          full_name: `team/${name}`,
          ssh_url: `git@git.corp.example:team/${name}.git`,
          https_url: `https://git.corp.example/team/${name}.git`,
          default_branch: 'main',
          description: i === 42 ? 'The payments gateway' : null,
          private: i % 2 === 0,
          fork: i % 10 === 1,
          archived: i % 7 === 3,
          pushed_at: pushed,
          exists: i % 100 === 2,
        };
      }),
    );
  }, { keys, pushed: new Date(NOW - 3 * 3_600_000).toISOString() });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^仓库/ }).first().click();
  await page.locator('[data-page=repos]:not([data-screen])').waitFor();
  return { page, problems };
}

const addMenu = async (page, item) => {
  await page.getByRole('button', { name: '添加' }).click();
  await page.getByRole('menuitem', { name: item }).click();
};
const toastText = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const dialog = (page, name) => page.locator(`[data-dialog="${name}"]`);

// Expected counts of the generated account.
const ROWS = Array.from({ length: 3000 }, (_, i) => ({ i, fork: i % 10 === 1, archived: i % 7 === 3, exists: i % 100 === 2 }));
const count = (test) => ROWS.filter(test).length;

describe('hosting import', () => {
  it('reads nothing on opening, then reads 3,000 rows, filters, toggles and imports the visible selection', async () => {
    const { page, problems } = await openRepos();
    await addMenu(page, '从 GitHub / GitLab / Gitee 导入');
    const d = dialog(page, 'hosting-import');
    await d.getByText('选择 Token 后读取仓库列表').waitFor();
    // Only the hosting services' tokens are offered.
    assert.deepEqual(await d.getByLabel('Token').locator('option').allInnerTexts(), ['Corp GitLab · GitLab', 'Gitee 私人令牌 · Gitee']);
    assert.equal(await d.getByTestId('token-host').innerText(), '自托管 · git.corp.example:8443');
    assert.equal(await d.getByTestId('token-host').getAttribute('title'), 'https://git.corp.example:8443');
    assert.deepEqual(await callsOf(page, 'repo_remote_list'), []);
    assert.equal(await d.getByRole('button', { name: '导入 0 个' }).isDisabled(), true);
    await b.checkA11y(page, 'hosting dialog before a read');

    await d.getByRole('button', { name: '读取仓库列表' }).click();
    await d.locator('[data-testid=remote-rows][data-count]').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_remote_list'), [{ credentialId: 'k-gl' }]);
    await d.getByText('共 3000 个').waitFor();
    // Archived rows are hidden by default; listed ones are ticked but not counted.
    const visible = count((r) => !r.archived);
    assert.equal(await d.getByTestId('remote-rows').getAttribute('data-count'), String(visible));
    const start = count((r) => !r.archived && !r.exists);
    await d.getByRole('button', { name: `导入 ${start} 个` }).waitFor();
    await d.getByRole('button', { name: '重新读取' }).waitFor();
    const listed = d.locator('[data-row="team/repo0002"]');
    await listed.getByText('已在清单').waitFor();
    assert.equal(await listed.getByRole('checkbox').getAttribute('aria-checked'), 'true');
    assert.equal(await listed.getByRole('checkbox').isDisabled(), true);
    await d.locator('[data-row="team/repo0000"]').getByText('3 小时前').waitFor();

    // Forks start selected; hiding them leaves them out of the import.
    await d.getByRole('button', { name: '隐藏 fork' }).click();
    await d.getByRole('button', { name: `导入 ${count((r) => !r.archived && !r.exists && !r.fork)} 个` }).waitFor();
    await d.getByRole('button', { name: '隐藏 fork' }).click();
    // Archived rows shown start unselected.
    await d.getByRole('button', { name: '隐藏已归档' }).click();
    await d.getByRole('button', { name: `导入 ${start} 个` }).waitFor();
    assert.equal(await d.getByTestId('remote-rows').getAttribute('data-count'), '3000');

    // The filter: full name and description.
    await d.getByPlaceholder('筛选').fill('  PAYMENTS ');
    assert.equal(await d.getByTestId('remote-rows').getAttribute('data-count'), '1');
    await d.getByRole('button', { name: '导入 1 个' }).waitFor();
    // The master box covers only the visible rows; a click on the row toggles it.
    await d.getByRole('checkbox', { name: '全选' }).click();
    await d.getByRole('button', { name: '导入 0 个' }).waitFor();
    await d.locator('[data-row="team/repo0042"]').click();
    await d.getByRole('button', { name: '导入 1 个' }).waitFor();
    assert.equal(await d.getByRole('checkbox', { name: '全选' }).getAttribute('aria-checked'), 'true');
    await d.getByPlaceholder('筛选').fill('repo000');
    // repo0000..repo0009: repo0002 listed, repo0003 archived (now shown, unselected), repo0001 a fork (selected).
    await d.getByRole('button', { name: '导入 8 个' }).waitFor();
    assert.equal(await d.getByRole('checkbox', { name: '全选' }).getAttribute('aria-checked'), 'false');
    await d.getByRole('checkbox', { name: '全选' }).click();
    await d.getByRole('button', { name: '导入 9 个' }).waitFor();
    await b.checkA11y(page, 'hosting dialog with rows');

    // HTTPS with a GitLab token: the token goes with the entries; owner groups.
    await d.getByRole('radio', { name: 'HTTPS 地址' }).click();
    await d.getByText('HTTPS 地址会用这个 Token 登录（只交给 git 命令本身，不写入任何配置）。').waitFor();
    await answer(page, 'repo_import', { created: 8, linked: 0, skipped: 2 });
    await d.getByRole('button', { name: '导入 9 个' }).click();
    await toastText(page, '已导入 8 个仓库').waitFor();
    await toastText(page, '2 个已在清单中，已跳过').waitFor();
    await dialog(page, 'hosting-import').waitFor({ state: 'detached' });
    const [call] = await callsOf(page, 'repo_import');
    assert.equal(call.entries.length, 9);
    assert.deepEqual(call.entries[2], {
      name: 'repo0003',
      url: 'https://git.corp.example/team/repo0003.git',
      group: 'team',
      default_branch: 'main',
      description: null,
      auth_ref: 'k-gl',
    });

    // Opened again: no rows, no filter; the address kind and toggles stay.
    await addMenu(page, '从 GitHub / GitLab / Gitee 导入');
    await dialog(page, 'hosting-import').getByText('选择 Token 后读取仓库列表').waitFor();
    assert.equal(await dialog(page, 'hosting-import').getByRole('radio', { name: 'HTTPS 地址' }).getAttribute('aria-checked'), 'true');
    assert.deepEqual(problems, []);
  });

  it('with a Gitee token sends no token for HTTPS, places into a chosen group, and shows listing failures in the red box', async () => {
    const { page, problems } = await openRepos();
    await addMenu(page, '从 GitHub / GitLab / Gitee 导入');
    const d = dialog(page, 'hosting-import');
    await fail(page, 'repo_remote_list', { code: 'hosting', message: 'Token 无效或已过期' });
    // Choosing a token reads its list at once.
    await d.getByLabel('Token').selectOption('k-ge');
    await d.getByTestId('form-error').filter({ hasText: 'Token 无效或已过期' }).waitFor();
    assert.deepEqual(await callsOf(page, 'repo_remote_list'), [{ credentialId: 'k-ge' }]);
    assert.equal(await d.getByTestId('token-host').innerText(), '官方 · gitee.com');

    await page.evaluate(() => window.harness.stub.failures.delete('repo_remote_list'));
    await d.getByRole('button', { name: '读取仓库列表' }).click();
    await d.getByText('共 3000 个').waitFor();
    assert.equal(await d.getByTestId('form-error').count(), 0);
    await d.getByRole('radio', { name: 'HTTPS 地址' }).click();
    await d.getByText('Gitee 的 HTTPS 地址使用系统保存的凭据。').waitFor();
    await d.getByLabel('放到').selectOption({ label: 'oss' });
    await d.getByPlaceholder('筛选').fill('repo0042');
    await fail(page, 'repo_import', { code: 'locked', message: '保险库已锁定' });
    await d.getByRole('button', { name: '导入 1 个' }).click();
    await toastText(page, '保险库已锁定').waitFor();
    // The dialog stays with its selection.
    await d.getByRole('button', { name: '导入 1 个' }).waitFor();
    await page.evaluate(() => window.harness.stub.failures.delete('repo_import'));
    await answer(page, 'repo_import', { created: 1, linked: 0, skipped: 0 });
    await d.getByRole('button', { name: '导入 1 个' }).click();
    await toastText(page, '已导入 1 个仓库').waitFor();
    const calls = await callsOf(page, 'repo_import');
    assert.deepEqual(calls.at(-1).entries, [
      { name: 'repo0042', url: 'https://git.corp.example/team/repo0042.git', group_id: 'g2', default_branch: 'main', description: 'The payments gateway', auth_ref: null },
    ]);
    assert.deepEqual(problems, []);
  });

  it('without a hosting token shows how to add one; a failed host read shows the official host', async () => {
    const { page, problems } = await openRepos({ list: EMPTY, keys: [KEYS[1]] });
    await page.getByText('还没有仓库').waitFor();
    await page.getByRole('button', { name: '从 GitHub 等导入' }).click();
    const d = dialog(page, 'hosting-import');
    await d.getByText('先添加一个平台 Token').waitFor();
    await d.getByText(/部署方式/).waitFor();
    assert.equal(await d.getByRole('button', { name: '导入 0 个' }).isDisabled(), true);
    await b.checkA11y(page, 'hosting dialog without tokens');
    await d.getByRole('button', { name: '取消' }).click();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);

    const other = await openRepos({ list: EMPTY, keys: [itemRow('k-gh', 'api_key', 'GitHub', { provider: 'github' })] });
    await fail(other.page, 'get_item', { code: 'not_found', message: '条目不存在' });
    await other.page.getByRole('button', { name: '从 GitHub 等导入' }).click();
    await dialog(other.page, 'hosting-import').getByTestId('token-host').filter({ hasText: '官方 · github.com' }).waitFor();
  });
});

describe('folder scan', () => {
  const HITS = [
    { path: `${HOME}/work/app`, remote_url: 'git@github.com:team/app.git', branch: 'main', name: 'app', group: 'team', matched_id: null, matched_name: null, linked: false },
    { path: `${HOME}/work/old-lib`, remote_url: 'git@github.com:oss/lib.git', branch: 'dev', name: 'lib', group: 'oss', matched_id: 'lib', matched_name: 'lib (listed)', linked: false },
    { path: `${HOME}/work/cloned`, remote_url: 'git@github.com:team/cloned.git', branch: 'main', name: 'cloned', group: 'team', matched_id: 'cloned', matched_name: 'cloned', linked: true },
    { path: `${HOME}/work/scratch`, remote_url: null, branch: null, name: 'scratch', group: '', matched_id: null, matched_name: null, linked: false },
  ];

  it('scans the chosen folder, shows each hit with its status, adds the chosen ones and keeps the folder', async () => {
    const { page, problems } = await openRepos({ extra: { repo_pick_folder: `${HOME}/work`, repo_scan: HITS } });
    await addMenu(page, '扫描本地目录');
    const d = dialog(page, 'folder-scan');
    await d.getByText('还没有选择目录').waitFor();
    assert.equal(await d.getByText('比如选择放代码的 ~/work 或 ~/code。').count(), 1);
    await d.getByText('不会进入 node_modules、target 等依赖和构建目录。').waitFor();
    await b.checkA11y(page, 'scan dialog before a folder');

    await d.getByRole('button', { name: '选择目录…' }).click();
    await d.locator('[data-testid=hit-rows][data-count="4"]').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_pick_folder'), [{ title: '选择要扫描的目录', start: HOME }]);
    assert.deepEqual(await callsOf(page, 'repo_scan'), [{ root: `${HOME}/work` }]);
    assert.equal(await d.getByTestId('scan-folder').innerText(), '~/work');
    const status = (p) => d.locator(`[data-row="${HOME}/work/${p}"] [data-tone]`).innerText();
    const box = (p) => d.locator(`[data-row="${HOME}/work/${p}"]`).getByRole('checkbox');
    assert.equal(await status('app'), '新仓库');
    assert.equal(await status('old-lib'), '已在清单 · 记下本机路径');
    assert.equal(await status('cloned'), '已关联');
    assert.equal(await status('scratch'), '没有远程地址');
    assert.equal(await box('cloned').getAttribute('aria-checked'), 'true');
    assert.equal(await box('cloned').isDisabled(), true);
    assert.equal(await box('scratch').getAttribute('aria-checked'), 'false');
    await d.locator(`[data-row="${HOME}/work/old-lib"]`).getByText('lib (listed)').waitFor();
    await d.getByText('~/work/old-lib').waitFor();
    // A click on a hit that cannot be added changes nothing.
    await d.locator(`[data-row="${HOME}/work/scratch"]`).click();
    await d.getByRole('button', { name: '加入清单 2 个' }).waitFor();
    await d.locator(`[data-row="${HOME}/work/app"]`).click();
    await d.getByRole('button', { name: '加入清单 1 个' }).waitFor();
    await box('app').click();
    await b.checkA11y(page, 'scan dialog with hits');

    await answer(page, 'repo_import', { created: 1, linked: 1, skipped: 0 });
    await d.getByLabel('放到').selectOption({ label: '不分组' });
    await d.getByRole('button', { name: '加入清单 2 个' }).click();
    await toastText(page, '新增 1 个，关联 1 个').waitFor();
    await d.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'repo_import'), [
      {
        entries: [
          { name: 'app', url: 'git@github.com:team/app.git', default_branch: 'main', local_path: `${HOME}/work/app` },
          { name: 'lib (listed)', url: 'git@github.com:oss/lib.git', default_branch: 'dev', local_path: `${HOME}/work/old-lib` },
        ],
      },
    ]);

    // Opened again: the folder stays, without hits until it is scanned again.
    await addMenu(page, '扫描本地目录');
    assert.equal(await d.getByTestId('scan-folder').innerText(), '~/work');
    await d.getByRole('button', { name: '换个目录' }).waitFor();
    assert.equal(await d.getByTestId('hit-rows').count(), 0);
    assert.equal((await callsOf(page, 'repo_scan')).length, 1);
    assert.deepEqual(problems, []);
  });

  it('says so for a folder without clones and shows scan failures in the red box', async () => {
    const { page, problems } = await openRepos({ list: EMPTY, extra: { repo_pick_folder: '/srv/empty', repo_scan: [] } });
    await page.getByRole('button', { name: '扫描本地目录' }).click();
    const d = dialog(page, 'folder-scan');
    await d.getByRole('button', { name: '选择目录…' }).click();
    await d.getByText('这个目录下没有找到 git 仓库').waitFor();
    assert.equal(await d.getByRole('button', { name: '加入清单 0 个' }).isDisabled(), true);
    await fail(page, 'repo_scan', { code: 'bad_request', message: '目录不存在：/srv/gone' });
    await answer(page, 'repo_pick_folder', '/srv/gone');
    await d.getByRole('button', { name: '换个目录' }).click();
    await d.getByTestId('form-error').filter({ hasText: '目录不存在：/srv/gone' }).waitFor();
    // No choice in the chooser leaves everything as it was.
    await answer(page, 'repo_pick_folder', null);
    await d.getByRole('button', { name: '换个目录' }).click();
    assert.equal((await callsOf(page, 'repo_scan')).length, 2);
    assert.deepEqual(problems, []);
  });
});

describe('batch clone', () => {
  it('opens for the not-cloned repositories with their groups, folders and preview, and checks paths before any call', async () => {
    const { page, problems } = await openRepos();
    await page.getByRole('button', { name: '批量 Clone' }).click();
    const d = dialog(page, 'batch-clone');
    await d.getByText('批量 Clone 4 个仓库').waitFor();
    const root = d.getByLabel('根目录');
    assert.equal(await root.inputValue(), `${HOME}/code`);
    assert.equal(await d.getByText('会同时设为本机的默认根目录').count(), 0);
    assert.deepEqual(await d.locator('[data-testid=clone-groups] label').allInnerTexts(), ['team (2)', 'oss (1)']);
    const oss = d.getByLabel('oss (1)');
    const team = d.getByLabel('team (2)');
    assert.equal(await oss.inputValue(), '');
    assert.equal(await oss.getAttribute('placeholder'), '~/code/oss');
    assert.equal(await team.inputValue(), '/data/team');
    const preview = () => d.getByTestId('clone-preview').locator('li').allInnerTexts();
    assert.deepEqual(await preview(), ['~/code/solo', '~/code/oss/lib', '/data/team/api', '/data/team/web']);
    await b.checkA11y(page, 'batch clone dialog');

    // A relative group folder: refused in the dialog, nothing sent.
    await oss.fill('projects/oss');
    await root.fill('/srv/code');
    await d.getByText('会同时设为本机的默认根目录').waitFor();
    assert.deepEqual(await preview(), ['/srv/code/solo', 'projects/oss/lib', '/data/team/api', '/data/team/web']);
    await d.getByRole('button', { name: '开始 Clone' }).click();
    await d.getByTestId('form-error').filter({ hasText: '目录必须是绝对路径' }).waitFor();
    assert.equal(await oss.getAttribute('aria-invalid'), 'true');
    // A relative root likewise, with its own text.
    await oss.fill('~/oss');
    await root.fill('code');
    await d.getByRole('button', { name: '开始 Clone' }).click();
    await d.getByTestId('form-error').filter({ hasText: '根目录必须是绝对路径' }).waitFor();
    assert.deepEqual(await callsOf(page, 'repo_group_set_dir'), []);
    assert.deepEqual(await callsOf(page, 'repo_run'), []);
    await root.fill('   ');
    assert.equal(await d.getByRole('button', { name: '开始 Clone' }).isDisabled(), true);

    // A cleared saved folder goes as null, a typed one as typed; then the clone with the new root.
    await root.fill(' /srv/code ');
    await team.fill('');
    await d.getByRole('button', { name: '开始 Clone' }).click();
    await d.waitFor({ state: 'detached' });
    await toastText(page, 'Clone 完成：已 clone 3').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_group_set_dir'), [
      { id: 'g1', dir: null },
      { id: 'g2', dir: '~/oss' },
    ]);
    assert.deepEqual(await callsOf(page, 'repo_run'), [{ op: 'clone', ids: ['solo', 'lib', 'api', 'web'], root: '/srv/code' }]);
    assert.deepEqual(problems, []);
  });

  it('sends no root when unchanged, nothing for untouched folders, and stops at a failed folder save', async () => {
    const { page, problems } = await openRepos();
    await page.getByRole('button', { name: '批量 Clone' }).click();
    const d = dialog(page, 'batch-clone');
    await d.getByRole('button', { name: '开始 Clone' }).click();
    await toastText(page, 'Clone 完成：已 clone 3').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_group_set_dir'), []);
    assert.deepEqual(await callsOf(page, 'repo_run'), [{ op: 'clone', ids: ['solo', 'lib', 'api', 'web'], root: null }]);

    // The folder picker fills the field; a failing save of the first folder clones nothing.
    await answer(page, 'repo_pick_folder', '/mnt/oss');
    await page.getByRole('button', { name: '批量 Clone' }).click();
    await d.getByLabel('oss (1)').waitFor();
    await d.getByRole('button', { name: '选择…' }).nth(2).click();
    await page.waitForFunction(() => document.querySelector('[data-dialog="batch-clone"] input[placeholder="~/code/oss"]')?.value === '/mnt/oss');
    await d.getByLabel('team (2)').fill('/data/team2');
    await fail(page, 'repo_group_set_dir', { code: 'bad_request', message: '目录必须是绝对路径' });
    await d.getByRole('button', { name: '开始 Clone' }).click();
    await toastText(page, '目录必须是绝对路径').waitFor();
    assert.deepEqual(await callsOf(page, 'repo_group_set_dir'), [{ id: 'g1', dir: '/data/team2' }]);
    assert.equal((await callsOf(page, 'repo_run')).length, 1);
    assert.deepEqual(problems, []);
  });
});

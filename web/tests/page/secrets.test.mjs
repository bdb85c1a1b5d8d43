// A repository's secret files dialog, opened from the repositories page, in headless Chromium over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const HOME = '/home/ann';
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
  status: { branch: 'main', oid: 'abc', upstream: 'origin/main', ahead: 0, behind: 0, staged: 0, modified: 0, conflicted: 0, untracked: 0 },
  state: 'ok',
  error: null,
  last_op: null,
  running: null,
  checked_at: NOW,
});
const LIST = {
  repos: [repo('app'), { ...repo('far'), local_path: null, status: null, state: null, clone_target: `${HOME}/src/far` }],
  groups: [],
  git_version: '2.39.5',
  git_error: null,
  last_fetch_at: null,
  root: `${HOME}/src`,
  home: HOME,
  batch: null,
};
const secret = (id, path, kind, over = {}) => ({
  id,
  repo_id: 'app',
  path,
  scope: 'all',
  mine: false,
  owner_name: null,
  edited_on: null,
  notes: null,
  size: 120,
  updated_at: NOW - 120_000,
  conflict: null,
  state: kind === null ? null : { kind },
  checked_at: NOW,
  ...over,
});
const SECRETS = [
  secret('s0', '.env.check', null),
  secret('s1', '.env', 'in_sync', { size: 10_239, edited_on: 'ann-laptop' }),
  secret('s2', '.env.changed', 'local_changed', { size: 10_240 }),
  secret('s3', '.env.new', 'vault_changed'),
  secret('s4', '.env.clash', 'conflict', { conflict: { edited_on: 'bob-desktop', at: NOW, size: 3 } }),
  secret('s5', '.env.both', 'vault_conflict', { conflict: { edited_on: null, at: NOW, size: 3 } }),
  secret('s6', 'certs/gone.pem', 'local_deleted', { scope: 'device', mine: true }),
  secret('s7', 'certs/theirs.pem', 'other_device', { scope: 'device', owner_name: 'bob-desktop' }),
  secret('s8', 'config/app.local.env', 'blocked', { state: { kind: 'blocked', reason: '没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除' } }),
  secret('s9', 'config/x.key', 'blocked', { state: { kind: 'blocked', reason: '路径不安全：../x.key' } }),
  secret('s10', 'nowhere.env', 'not_cloned', { scope: 'device', owner_name: null }),
];

/** The repositories page with the secret list answered from window.__secrets (filtered by `repoId`). */
async function openPage({ secrets = SECRETS, auto = false } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_trash: [],
      list_items: [],
      get_settings: { secret_auto: auto },
      group_list: [],
      repo_refresh: null,
      repo_list: LIST,
      secret_check: null,
    },
    { now: NOW },
  );
  await page.evaluate((rows) => {
    window.__secrets = rows;
    window.harness.stub.answers.set('secret_list', (c) => {
      if (window.__listFails) throw { code: 'locked', message: '保险库已锁定' };
      return structuredClone(window.__secrets.filter((r) => c.args.repoId === null || r.repo_id === c.args.repoId));
    });
  }, secrets);
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^仓库/ }).first().click();
  await page.locator('[data-page=repos]:not([data-screen])').waitFor();
  return { page, problems };
}

const dialog = (page) => page.locator('[data-dialog=secrets]');
const toastText = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const secretRow = (page, path) => page.locator(`[data-secret="${path}"]`);
const setSecrets = (page, rows) => page.evaluate((r) => (window.__secrets = r), rows);
async function openFromMenu(page, id, item) {
  await page.locator(`[data-row="${id}"]`).getByRole('button', { name: '更多' }).click();
  await page.getByRole('menuitem', { name: item }).click();
  await dialog(page).waitFor();
}
async function rowMenu(page, path, item) {
  await secretRow(page, path).getByRole('button', { name: '更多' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

describe('secret files dialog: list', () => {
  it('opens from the badge and the menu, shows each state with its chip, line and one action in manual mode', async () => {
    const { page, problems } = await openPage();
    // The badge opens the dialog, not the editor.
    await page.locator('[data-row=app] [data-testid=secret-badge]').click();
    const dlg = dialog(page);
    await dlg.getByText('密档 · app').waitFor();
    assert.equal(await page.locator('[data-dialog=repo-editor]').count(), 0);
    await dlg.getByText('git 不管理的 .env、证书等文件。内容加密存进保险库；多机的会写到每台 clone 了这个仓库的电脑，本机的只写回这台，其他电脑上只作备份。').waitFor();
    await dlg.locator('[data-secret]').nth(10).waitFor();
    assert.equal(await dlg.getByTestId('secret-mode').innerText(), '手动同步：有改动时在这里点保存或写入。可在设置 → 仓库里开启自动同步。');
    assert.equal(await dlg.getByTestId('not-cloned-note').count(), 0);
    assert.deepEqual(await callsOf(page, 'secret_list').then((c) => c.filter((a) => a.repoId === 'app')), [{ repoId: 'app' }]);
    assert.equal((await callsOf(page, 'secret_check')).length, 1);
    assert.equal((await callsOf(page, 'get_settings')).length >= 1, true);

    const seen = await dlg.locator('[data-secret]').evaluateAll((ls) =>
      ls.map((l) =>
        [
          l.dataset.secret,
          l.querySelector('[data-tone]').textContent,
          l.querySelector('[data-testid=secret-chip]').textContent,
          [...l.querySelectorAll('button')].map((x) => x.textContent).filter((t) => t !== '').join(','),
        ].join('|'),
      ),
    );
    assert.deepEqual(seen, [
      '.env.check|多机|检查中|',
      '.env|多机|已同步|',
      '.env.changed|多机|本机有改动|保存到保险库',
      '.env.new|多机|保险库有新版本|写入本机',
      '.env.clash|多机|本机与保险库冲突|处理冲突',
      '.env.both|多机|两台电脑的修改冲突|处理冲突',
      'certs/gone.pem|本机|本机已删除|还原到本机',
      'certs/theirs.pem|本机 · bob-desktop|bob-desktop 的本机密档|认领到本机',
      'config/app.local.env|多机|无法同步|加进本机排除',
      'config/x.key|多机|无法同步|',
      'nowhere.env|本机 · 其他电脑|本机没有仓库|',
    ]);
    assert.equal(await secretRow(page, '.env').getByTestId('secret-line').innerText(), '10.0 KB · ann-laptop 修改 · 2 分钟前');
    assert.equal(await secretRow(page, '.env.changed').getByTestId('secret-line').innerText(), '10 KB · 2 分钟前');
    assert.equal(await secretRow(page, '.env.clash').getByTestId('secret-line').innerText(), '120 B · 2 分钟前 · 另一版来自 bob-desktop');
    assert.equal(await secretRow(page, '.env.both').getByTestId('secret-line').innerText(), '120 B · 2 分钟前 · 另一版来自 其他电脑');
    assert.equal(await secretRow(page, 'config/x.key').getByTestId('secret-reason').innerText(), '路径不安全：../x.key');
    await b.checkA11y(page, 'secret list');

    // Each action sends its command and says so.
    await answer(page, 'secret_resolve', null);
    await answer(page, 'secret_set_scope', null);
    await answer(page, 'secret_exclude', null);
    for (const [path, button, text] of [
      ['.env.changed', '保存到保险库', '已保存到保险库'],
      ['.env.new', '写入本机', '已写入本机'],
      ['certs/gone.pem', '还原到本机', '已还原到本机'],
      ['certs/theirs.pem', '认领到本机', '已认领到本机'],
      ['config/app.local.env', '加进本机排除', '已加进本机排除规则'],
    ]) {
      await secretRow(page, path).getByRole('button', { name: button }).click();
      await toastText(page, text).waitFor();
    }
    assert.deepEqual(await callsOf(page, 'secret_resolve'), [
      { id: 's2', choice: 'disk' },
      { id: 's3', choice: 'vault' },
      { id: 's6', choice: 'vault' },
    ]);
    assert.deepEqual(await callsOf(page, 'secret_set_scope'), [{ id: 's7', scope: 'device' }]);
    assert.deepEqual(await callsOf(page, 'secret_exclude'), [{ id: 's8' }]);

    // A refusal is an error toast with the back end's words.
    await fail(page, 'secret_resolve', { code: 'bad_request', message: '这是其他机器的本机密档，先认领到本机或改为多机' });
    await secretRow(page, '.env.new').getByRole('button', { name: '写入本机' }).click();
    assert.equal(await toastText(page, '这是其他机器的本机密档').getAttribute('data-type'), 'error');
    await unfail(page, 'secret_resolve');

    // The menu: scope changes, the comparison only for changed files, and untracking after asking.
    await rowMenu(page, '.env', '改为本机');
    await toastText(page, '已改为本机：其他电脑不再写入').waitFor();
    await rowMenu(page, 'certs/gone.pem', '改为多机');
    await toastText(page, '已改为多机').waitFor();
    assert.deepEqual((await callsOf(page, 'secret_set_scope')).slice(1), [
      { id: 's1', scope: 'device' },
      { id: 's6', scope: 'all' },
    ]);
    await secretRow(page, '.env').getByRole('button', { name: '更多' }).click();
    assert.equal(await page.getByRole('menuitem', { name: '对比版本…' }).count(), 0);
    await page.keyboard.press('Escape');
    await rowMenu(page, '.env', '停止跟踪');
    const ask = page.getByRole('alertdialog');
    await ask.getByText('停止跟踪 .env？').waitFor();
    await ask.getByText('所有电脑都不再同步这个文件，磁盘上已有的文件保留不动。保险库里的内容进回收站，可以恢复。').waitFor();
    await answer(page, 'secret_untrack', null);
    await ask.getByRole('button', { name: '停止跟踪' }).click();
    await toastText(page, '已停止跟踪 .env').waitFor();
    assert.deepEqual(await callsOf(page, 'secret_untrack'), [{ id: 's1' }]);

    // Events reload the rows while the dialog is open.
    await setSecrets(page, SECRETS.filter((r) => r.id !== 's1'));
    await emit(page, 'secrets-changed');
    await page.waitForFunction(() => document.querySelectorAll('[data-dialog=secrets] [data-secret]').length === 10);

    // Closing and opening again from the menu starts at the list; nothing reloads while closed.
    await dlg.getByRole('button', { name: '关闭', exact: true }).click();
    await dlg.waitFor({ state: 'detached' });
    const before = (await callsOf(page, 'secret_list')).filter((a) => a.repoId === 'app').length;
    await emit(page, 'items-changed');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await callsOf(page, 'secret_list')).filter((a) => a.repoId === 'app').length, before);
    await openFromMenu(page, 'app', '密档（10）');
    await dlg.getByText('密档 · app').waitFor();
    assert.equal((await callsOf(page, 'secret_check')).length, 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('in automatic mode shows "待保存" and "待写入" without buttons', async () => {
    const { page, problems } = await openPage({ auto: true, secrets: SECRETS.slice(2, 4) });
    await openFromMenu(page, 'app', '密档（2）');
    const dlg = dialog(page);
    await dlg.getByText('自动双向同步：本机改动自动存进保险库，保险库有新版本自动写入本机；冲突时停下等你选。').waitFor();
    assert.equal(await secretRow(page, '.env.changed').getByTestId('secret-chip').innerText(), '待保存');
    assert.equal(await secretRow(page, '.env.new').getByTestId('secret-chip').innerText(), '待写入');
    assert.deepEqual(await dlg.locator('[data-secret] button').allInnerTexts(), ['', '']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('for a repository not cloned here: the note, the empty list and the scan button disabled', async () => {
    const { page, problems } = await openPage({ secrets: [] });
    await openFromMenu(page, 'far', '密档…');
    const dlg = dialog(page);
    await dlg.getByText('密档 · far').waitFor();
    await dlg.getByTestId('not-cloned-note').getByText('本机还没有 clone 这个仓库。clone 之后，多机密档会自动写进去。').waitFor();
    await dlg.getByText('还没有跟踪任何密档。').waitFor();
    await dlg.getByText('扫描仓库，找出被 .gitignore 忽略的 .env、*.pem 等文件。').waitFor();
    assert.equal(await dlg.getByRole('button', { name: '扫描候选文件' }).isDisabled(), true);
    assert.equal(await dlg.getByRole('button', { name: '添加密档' }).count(), 0);
    await b.checkA11y(page, 'secret list empty');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a failed list with its message and "重试" instead of reading forever', async () => {
    const { page, problems } = await openPage();
    await page.evaluate(() => (window.__listFails = true));
    await openFromMenu(page, 'app', /^密档/);
    const dlg = dialog(page);
    await dlg.getByTestId('list-error').getByText('保险库已锁定').waitFor();
    assert.equal(await dlg.getByText('正在读取…').count(), 0);
    await page.evaluate(() => (window.__listFails = false));
    await dlg.getByRole('button', { name: '重试' }).click();
    await dlg.locator('[data-secret]').nth(10).waitFor();
    assert.equal(await dlg.getByTestId('list-error').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const scanRow = (path, over = {}) => ({ path, size: 64, ignored: true, too_large: false, tracked_id: null, suggested_scope: 'all', ...over });
const SCAN = [
  scanRow('.env'),
  scanRow('config/app.local.env', { ignored: false, suggested_scope: 'device', size: 0 }),
  scanRow('certs/big.pem', { too_large: true, size: 300_000 }),
  scanRow('.env.prod', { tracked_id: 's1' }),
];

describe('secret files dialog: add view', () => {
  it('selects by the rules, adds typed paths, and with 2 added and 1 failed warns and returns to the list', async () => {
    const { page, problems } = await openPage();
    await answer(page, 'secret_scan', SCAN);
    await openFromMenu(page, 'app', /^密档/);
    const dlg = dialog(page);
    await dlg.getByRole('button', { name: '添加密档' }).click();
    await dlg.getByText('按设置里的文件名模式找出没有被 git 跟踪的文件（不进入 node_modules、target 等目录）。没被 .gitignore 忽略的，添加时会写进本机的 .git/info/exclude，防止误提交。').waitFor();
    await dlg.locator('[data-candidate]').nth(3).waitFor();
    assert.deepEqual(await callsOf(page, 'secret_scan'), [{ repoId: 'app' }]);
    const state = () =>
      dlg.locator('[data-candidate]').evaluateAll((ls) =>
        ls.map((l) => {
          const box = l.querySelector('[role=checkbox]');
          const scope = l.querySelector('[role=radio][aria-checked=true]')?.textContent ?? l.querySelector('[data-tone]').textContent;
          return `${l.dataset.candidate}|${box.getAttribute('aria-checked')}${box.disabled ? ' disabled' : ''}|${scope}`;
        }),
      );
    assert.deepEqual(await state(), [
      '.env|true|多机',
      'config/app.local.env|false|本机',
      'certs/big.pem|false disabled|超过 256 KB',
      '.env.prod|true disabled|已跟踪',
    ]);
    await dlg.locator('[data-candidate="config/app.local.env"]').getByText('没被 git 忽略，会加进本机排除').waitFor();
    await dlg.locator('[data-candidate="certs/big.pem"]').getByText('293 KB').waitFor();
    assert.equal(await dlg.getByRole('button', { name: '添加 1 个' }).isEnabled(), true);
    await b.checkA11y(page, 'secret add view');

    // A click on the row toggles it; a scope change selects it; disabled rows stay.
    await dlg.locator('[data-candidate="config/app.local.env"]').click();
    await dlg.locator('[data-candidate=".env"]').click();
    await dlg.locator('[data-candidate=".env"]').getByRole('radio', { name: '本机' }).click();
    await dlg.locator('[data-candidate="certs/big.pem"]').click();

    // Typed paths: "./" dropped, a ".local" name is "本机"; a listed path only clears the field.
    const field = dlg.getByPlaceholder('手动添加：仓库内的相对路径，如 config/secrets.yml');
    assert.equal(await dlg.getByRole('button', { name: '加入列表' }).isDisabled(), true);
    await field.fill('./config\\db.local.yml');
    await field.press('Enter');
    assert.equal(await field.inputValue(), '');
    await field.fill('/.env');
    await dlg.getByRole('button', { name: '加入列表' }).click();
    assert.equal(await field.inputValue(), '');
    assert.deepEqual(await state(), [
      '.env|true|本机',
      'config/app.local.env|true|本机',
      'certs/big.pem|false disabled|超过 256 KB',
      '.env.prod|true disabled|已跟踪',
      'config/db.local.yml|true|本机',
    ]);

    await answer(page, 'secret_track', { added: 2, failed: [{ path: 'config/db.local.yml', message: '文件不存在' }] });
    await dlg.getByRole('button', { name: '添加 3 个' }).click();
    const warned = toastText(page, '添加 2 个，1 个失败');
    assert.equal(await warned.getAttribute('data-type'), 'warning');
    await warned.getByText('config/db.local.yml：文件不存在').waitFor();
    await dlg.getByText('密档 · app').waitFor();
    assert.deepEqual(await callsOf(page, 'secret_track'), [
      {
        repoId: 'app',
        entries: [
          { path: '.env', scope: 'device', exclude: false },
          { path: 'config/app.local.env', scope: 'device', exclude: true },
          { path: 'config/db.local.yml', scope: 'device', exclude: true },
        ],
      },
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('stays in the add view when nothing was added, succeeds with a plain toast, and keeps scan failures in a red box', async () => {
    const { page, problems } = await openPage();
    await answer(page, 'secret_scan', SCAN.slice(0, 1));
    await openFromMenu(page, 'app', /^密档/);
    const dlg = dialog(page);
    await dlg.getByRole('button', { name: '添加密档' }).click();
    await dlg.locator('[data-candidate=".env"]').waitFor();
    await answer(page, 'secret_track', { added: 0, failed: [{ path: '.env', message: '已经在跟踪' }] });
    await dlg.getByRole('button', { name: '添加 1 个' }).click();
    await toastText(page, '添加 0 个，1 个失败').getByText('.env：已经在跟踪').waitFor();
    assert.equal(await dlg.getAttribute('data-view'), 'scan');
    await fail(page, 'secret_track', { code: 'locked', message: '保险库已锁定' });
    await dlg.getByRole('button', { name: '添加 1 个' }).click();
    assert.equal(await toastText(page, '保险库已锁定').getAttribute('data-type'), 'error');
    assert.equal(await dlg.getByRole('button', { name: '添加 1 个' }).isEnabled(), true);
    await unfail(page, 'secret_track');
    await answer(page, 'secret_track', { added: 1, failed: [] });
    await dlg.getByRole('button', { name: '添加 1 个' }).click();
    assert.equal(await toastText(page, '已添加 1 个密档').getAttribute('data-type'), 'success');
    await page.waitForFunction(() => document.querySelector('[data-dialog=secrets]')?.dataset.view === 'list');

    // An empty scan, then a failing one.
    await answer(page, 'secret_scan', []);
    await dlg.getByRole('button', { name: '添加密档' }).click();
    await dlg.getByText('没有找到候选文件，可以在下面手动输入路径').waitFor();
    await dlg.getByRole('button', { name: '返回' }).click();
    await fail(page, 'secret_scan', { code: 'not_cloned', message: '本机还没有 clone 这个仓库' });
    await dlg.getByRole('button', { name: '添加密档' }).click();
    await dlg.getByTestId('form-error').getByText('本机还没有 clone 这个仓库').waitFor();
    assert.equal(await dlg.getByRole('button', { name: '添加 0 个' }).isDisabled(), true);
    await dlg.getByRole('button', { name: '取消' }).click();
    await dlg.getByText('密档 · app').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const version = (size, lines, over = {}) => ({ size, lines, edited_on: null, at: null, ...over });
const key = (k, same, disk, vault, other = null) => ({ key: k, same, disk, vault, other });

describe('secret files dialog: compare view', () => {
  it('compares masked keys, follows the list, and settles with a choice', async () => {
    const { page, problems } = await openPage();
    await page.evaluate(
      ([v, keys]) => {
        window.__diffs = 0;
        window.harness.stub.answers.set('secret_diff', () => {
          window.__diffs++;
          return {
            disk: v.disk,
            vault: v.vault,
            other: v.other,
            keys: window.__diffs === 1 ? keys : keys.map((k) => ({ ...k, same: true })),
          };
        });
      },
      [
        {
          disk: version(120, 4),
          vault: version(130, 5, { edited_on: 'ann-laptop', at: NOW - 3_600_000 }),
          other: version(90, 3, { edited_on: 'bob-desktop' }),
        },
        [
          key('API_TOKEN', false, '••••9f3a', '••••77c1', null),
          key('DEBUG', false, '（空）', '••••', '••••'),
          key('HOST', true, '••••', '••••', '••••'),
          key('PORT', true, '••••', '••••', '••••'),
        ],
      ],
    );
    await openFromMenu(page, 'app', /^密档/);
    const dlg = dialog(page);
    await secretRow(page, '.env.clash').getByRole('button', { name: '处理冲突' }).click();
    await dlg.getByText('两台电脑各改了一版：保险库里是较新的一版，bob-desktop 的那版留作冲突版本。选定一版后，保险库和这台电脑的文件都改成它。').waitFor();
    await dlg.locator('[data-testid=diff-keys]').waitFor();
    assert.deepEqual(await dlg.locator('[data-version]').allInnerTexts(), [
      '本机\n120 B · 4 行',
      '保险库\n130 B · 5 行\nann-laptop 修改 · 1 小时前',
      'bob-desktop\n90 B · 3 行\nbob-desktop 修改',
    ]);
    const keyRows = () => dlg.locator('[data-testid=diff-keys] tr').allInnerTexts();
    assert.deepEqual(await keyRows(), [
      '键\t本机\t保险库\tbob-desktop',
      'API_TOKEN\t••••9f3a\t••••77c1\t（无）',
      'DEBUG\t（空）\t••••\t••••',
    ]);
    await dlg.getByText('值只显示末 4 位，用来分辨是不是同一个值。').waitFor();
    await b.checkA11y(page, 'secret compare');
    await dlg.getByRole('button', { name: '另有 2 个键相同，展开' }).click();
    assert.equal((await keyRows()).length, 5);
    await dlg.getByRole('button', { name: '只看不同的键' }).click();
    assert.equal((await keyRows()).length, 3);

    // A resolution elsewhere changes `updated_at`: the comparison is read again.
    await setSecrets(page, SECRETS.map((r) => (r.id === 's4' ? { ...r, updated_at: NOW } : r)));
    await emit(page, 'secrets-changed');
    await dlg.getByText('所有键的值都相同，只有注释、空行或顺序不同').waitFor();
    assert.deepEqual(await callsOf(page, 'secret_diff'), [{ id: 's4' }, { id: 's4' }]);
    await dlg.getByRole('button', { name: '另有 4 个键相同，展开' }).waitFor();

    // A failed choice keeps the view; a good one goes back to the list.
    await fail(page, 'secret_resolve', { code: 'not_ignored', message: '没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除' });
    await dlg.getByRole('button', { name: '用保险库版本' }).click();
    await toastText(page, '没有被 git 忽略').waitFor();
    assert.equal(await dlg.getAttribute('data-view'), 'resolve');
    await unfail(page, 'secret_resolve');
    await answer(page, 'secret_resolve', null);
    await dlg.getByRole('button', { name: '用 bob-desktop 的版本' }).click();
    await toastText(page, '已处理，其余版本存进了历史版本').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-dialog=secrets]')?.dataset.view === 'list');
    assert.deepEqual((await callsOf(page, 'secret_resolve')).at(-1), { id: 's4', choice: 'other' });

    // A file untracked elsewhere while compared.
    await rowMenu(page, '.env.changed', '对比版本…');
    await dlg.getByText('本机文件和保险库的版本不同。选定一版后，两边都改成它。').waitFor();
    await setSecrets(page, SECRETS.filter((r) => r.id !== 's2'));
    await emit(page, 'items-changed');
    await dlg.getByText('这个密档已经不在了').waitFor();
    await dlg.getByText('处理冲突', { exact: true }).waitFor();
    await dlg.getByRole('button', { name: '返回' }).click();
    await dlg.getByText('密档 · app').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('explains files without KEY=VALUE lines and shows comparison failures in a red box', async () => {
    const { page, problems } = await openPage();
    await answer(page, 'secret_diff', { disk: null, vault: version(2048, 30), other: null, keys: [] });
    await openFromMenu(page, 'app', /^密档/);
    const dlg = dialog(page);
    await secretRow(page, '.env.both').getByRole('button', { name: '处理冲突' }).click();
    await dlg.getByText('不是 KEY=VALUE 格式，无法逐项对比，只能按大小和修改时间判断。').waitFor();
    await dlg.getByText('两台电脑各改了一版：保险库里是较新的一版，另一台电脑 的那版留作冲突版本。', { exact: false }).waitFor();
    assert.deepEqual(await dlg.locator('[data-version]').allInnerTexts(), ['保险库\n2.0 KB · 30 行']);
    assert.equal(await dlg.getByRole('button', { name: '用本机版本' }).count(), 0);
    assert.equal(await dlg.getByRole('button', { name: /的版本$/ }).count(), 0);
    await dlg.getByRole('button', { name: '稍后处理' }).click();
    await fail(page, 'secret_diff', { code: 'io', message: '读取失败：Permission denied' });
    await secretRow(page, '.env.clash').getByRole('button', { name: '处理冲突' }).click();
    await dlg.getByTestId('form-error').getByText('读取失败：Permission denied').waitFor();
    assert.equal(await dlg.getByRole('button', { name: '用保险库版本' }).isDisabled(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The quick panel (#/panel) in headless Chromium, over the stub transport:
// its views, tabs, keys, timers and footers.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser } from './browser.mjs';
import { LOCKED, NO_VAULT, UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const account = (id, title, username = '', host = '') => ({ id, title, username, host });
const LIST = itemRow('pl', 'note', 'Team Logins', {
  note: {
    format: 'password_list',
    accounts: Array.from({ length: 12 }, (_, i) => account(`a${i}`, i === 3 ? 'Mail' : `Site ${i}`, i === 3 ? '' : `user${i}`, i === 3 ? 'mail.example.org' : '')),
  },
});
const KEYS = [
  itemRow('k1', 'api_key', 'OpenAI prod', { provider: 'openai', subtitle: 'sk-••••abcd' }),
  itemRow('k2', 'api_key', 'Anthropic', { provider: 'anthropic', subtitle: 'sk-ant-••••wxyz', expires_at: '2000-01-01' }),
];
const GPG = itemRow('g1', 'gpg_key', 'Release signing', { subtitle: 'ABCD 1234' });
const REPOS = [itemRow('r1', 'git_repo', 'torvanel', { subtitle: 'git@github.com:me/torvanel.git' }), itemRow('r2', 'git_repo', 'secret-fork', { subtitle: 'git@x:y/z.git' })];
const FILES = [itemRow('f1', 'file', 'passport.pdf', { file: { mime: 'application/pdf', size: 2048, category: 'id_document', sensitive: true, width: null, height: null, has_thumb: false, has_preview: false } })];
const repo = (id, over = {}) => ({ id, name: id, url: '', group_id: null, group: '', local_path: null, hidden: false, status: null, state: null, error: null, last_op: null, running: null, ...over });
const REPO_LIST = {
  repos: [
    repo('r1', { local_path: '/home/me/code/torvanel', state: 'ok', status: { branch: 'main', oid: 'x', upstream: 'origin/main', ahead: 0, behind: 3, staged: 0, modified: 0, conflicted: 0, untracked: 0 } }),
    repo('r2', { hidden: true, status: { branch: 'main', behind: 5, ahead: 0 } }),
  ],
  groups: [],
  git_version: 'git version 2.39',
  git_error: null,
  last_fetch_at: null,
  root: '/home/me/code',
  home: '/home/me',
  batch: null,
};
const quota = (id, name, over = {}) => ({ id, name, provider: 'claude', auto: true, experimental: false, source: null, plan: null, snapshot: null, error: null, checking: false, checked_at: null, alert_threshold: 20, low: false, renew_on: null, renew_in_days: null, monthly_price: null, ...over });
const APPS = [{ id: 'w1', name: 'GitHub', url: 'https://github.com/' }];
const SHORTCUTS = { panel: { accel: 'CommandOrControl+Shift+Space', default: '', error: null }, lock: { accel: 'CommandOrControl+Shift+L', default: '', error: null } };

/** The panel, unlocked unless `status` says otherwise, 380 × 560 as the real window. */
async function openPanel({ status = UNLOCKED, extra = {}, clock = true, silentStatus = false } = {}) {
  const init = {
    fn: ({ keys, repos, files, list, gpg, silentStatus }) => {
      const byType = { api_key: keys, git_repo: repos, file: files, ai_subscription: [] };
      const { stub } = window.harness;
      stub.answers.set('list_items', (c) => structuredClone(byType[c.args.itemType] ?? []));
      stub.answers.set('search_items', (c) => {
        const q = c.args.query.trim().toLowerCase();
        return [gpg, list, ...keys, ...repos, ...files].filter((r) => JSON.stringify(r).toLowerCase().includes(q));
      });
      if (silentStatus) stub.answers.set('status', () => new Promise(() => {}));
    },
    arg: { keys: KEYS, repos: REPOS, files: FILES, list: LIST, gpg: GPG, silentStatus },
  };
  const answers = {
      status,
      shortcut_info: SHORTCUTS,
      repo_list: REPO_LIST,
      webapp_list: APPS,
      webapp_active: null,
      repo_refresh: null,
      quota_refresh_stale: null,
      quota_list: [],
      hide_panel: null,
      ...extra,
  };
  if (silentStatus) delete answers.status;
  const { page, problems } = await b.mount('#/panel', answers, { clock, init });
  await page.setViewportSize({ width: 380, height: 560 });
  return { page, problems };
}

const rowIds = (page) => page.locator('[data-list] [data-row]').evaluateAll((rs) => rs.map((r) => r.dataset.row));
const selectedId = (page) => page.locator('[data-list] [data-row][data-selected]').getAttribute('data-row');
const footer = (page) => page.locator('[data-screen=panel] footer').innerText();
// Toasts are looked for in the page, not by visibility: the panel's tests hold the page's clock.
const toastShown = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll('[data-sonner-toast]')].some((el) => el.textContent.includes(t)), text, { polling: 50 });
const pause = async (page) => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
const waitRows = (page, ids) => page.waitForFunction((ids) => JSON.stringify([...document.querySelectorAll('[data-list] [data-row]')].map((r) => r.dataset.row)) === JSON.stringify(ids), ids);
async function typeSearch(page, text) {
  await page.locator('#panel-search').fill(text);
}

describe('quick panel views', () => {
  it('shows nothing without a status, the welcome without a vault, the compact unlock while locked; Esc hides in each', async () => {
    const silent = await openPanel({ silentStatus: true });
    await silent.page.locator('[data-window=panel]').waitFor();
    assert.equal(await silent.page.locator('.panel-surface').innerText(), '');
    await silent.page.keyboard.press('Escape');
    await silent.page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'hide_panel'));
    await silent.page.close();

    const { page, problems } = await openPanel({ status: NO_VAULT, extra: { open_main_window: null } });
    const welcome = page.locator('[data-screen=panel-welcome]');
    await welcome.waitFor();
    assert.deepEqual((await welcome.innerText()).split('\n').filter(Boolean), ['欢迎使用 Torvanel', '先在主窗口创建你的保险库', '打开主窗口']);
    await welcome.getByRole('button', { name: '打开主窗口' }).click();
    assert.equal((await callsOf(page, 'open_main_window')).length, 1);
    await page.keyboard.press('Escape');
    assert.equal((await callsOf(page, 'hide_panel')).length, 1);
    assert.deepEqual(problems, []);
    await b.checkA11y(page, 'panel welcome');
    await page.close();

    const locked = await openPanel({ status: LOCKED });
    await locked.page.locator('[data-screen=compact-unlock]').waitFor();
    await locked.page.keyboard.press('Escape');
    assert.equal((await callsOf(locked.page, 'hide_panel')).length, 1);
    // Unlocked meanwhile: the next panel-shown brings the content.
    await answer(locked.page, 'status', UNLOCKED);
    await emit(locked.page, 'panel-shown');
    await locked.page.locator('[data-screen=panel]').waitFor();
    await locked.page.keyboard.press('Escape');
    assert.equal((await callsOf(locked.page, 'hide_panel')).length, 2);
    await locked.page.close();
  });
});

describe('quick panel content', () => {
  it('copies and reveals a key with their timers and footers', async () => {
    const { page, problems } = await openPanel({ extra: { copy_field: null, reveal_field: 'sk-live-secret-value' } });
    await waitRows(page, ['k1', 'k2']);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'panel-search');
    assert.equal((await footer(page)).replace(/\s+/g, ' '), 'Enter 复制 Ctrl+R 显示');
    // Only a red or amber expiry shows.
    assert.equal(await page.locator('[data-row=k2] [data-badge]').innerText(), '已过期');
    await pause(page);
    await page.keyboard.press('Enter');
    await page.locator('[data-copied]').waitFor();
    assert.deepEqual(await callsOf(page, 'copy_field'), [{ id: 'k1', field: 'key' }]);
    assert.equal(await page.locator('[data-copied]').innerText(), '已复制，稍后自动清空剪贴板');
    await page.clock.runFor(1_590);
    assert.equal(await page.locator('[data-copied]').count(), 1);
    await page.clock.runFor(20);
    await page.locator('[data-copied]').waitFor({ state: "detached" });

    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedId(page), 'k2');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selectedId(page), 'k2');
    await page.keyboard.press('Control+r');
    await page.locator('[data-row=k2] [data-detail]').filter({ hasText: 'sk-live-secret-value' }).waitFor();
    await page.clock.runFor(9_990);
    assert.match(await page.locator('[data-row=k2] [data-detail]').innerText(), /sk-live-secret-value/);
    await page.clock.runFor(20);
    await page.locator('[data-row=k2] [data-detail]').filter({ hasText: 'sk-ant-••••wxyz' }).waitFor();
    // Twice hides it again.
    await page.keyboard.press('Control+r');
    await page.locator('[data-row=k2] [data-detail]').filter({ hasText: 'sk-live-secret-value' }).waitFor();
    await page.keyboard.press('Control+r');
    await page.locator('[data-row=k2] [data-detail]').filter({ hasText: 'sk-ant-••••wxyz' }).waitFor();
    assert.equal((await callsOf(page, 'reveal_field')).length, 2);

    // A failure is an error toast.
    await page.clock.resume();
    await fail(page, 'copy_field', { code: 'clipboard', message: '写入剪贴板失败：no display' });
    await page.keyboard.press('Enter');
    await toastShown(page, '写入剪贴板失败：no display');
    assert.deepEqual(problems, []);
    await b.checkA11y(page, 'panel keys');
    await page.close();
  });

  it('never copies or shows a GPG private key, even as the first search result', async () => {
    const { page } = await openPanel({ extra: { copy_field: null, reveal_field: '-----BEGIN PGP PRIVATE KEY BLOCK-----' } });
    await waitRows(page, ['k1', 'k2']);
    await typeSearch(page, 'release');
    await waitRows(page, ['g1']);
    assert.equal(await selectedId(page), 'g1');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+r');
    await page.locator('#panel-search').evaluate((el) => el.setSelectionRange(el.value.length, el.value.length));
    await page.keyboard.press('Control+c');
    await page.locator('[data-row=g1]').hover();
    await page.waitForTimeout(100);
    assert.deepEqual(await callsOf(page, 'copy_field'), []);
    assert.deepEqual(await callsOf(page, 'reveal_field'), []);
    assert.equal(await page.locator('[data-row=g1] [data-buttons]').count(), 0);
    assert.equal(await page.locator('[data-copied]').count(), 0);
    await page.close();
  });

  it('searches everything: the count, a password list as its accounts, and the account keys', async () => {
    const { page, problems } = await openPanel({ extra: { note_entry_copy: null, copy_text: null, note_entry_reveal: 'hunter2' } });
    await waitRows(page, ['k1', 'k2']);
    await typeSearch(page, 'team');
    await page.locator('[data-result-count]').filter({ hasText: '搜索全部 · 1 个结果' }).waitFor();
    assert.equal((await rowIds(page)).length, 8);
    assert.equal((await page.locator('[data-list-header]').innerText()).replace(/\s+/g, ' '), 'Team Logins · 12 个账号');
    assert.match(await page.locator('[data-tab-button="1"]').getAttribute('aria-selected'), /false/);

    // An account-only term narrows to that account.
    await typeSearch(page, 'mail');
    await waitRows(page, ['pl:a3']);
    assert.equal(await page.locator('[data-row="pl:a3"] [data-detail]').innerText(), '没有用户名');
    assert.equal((await footer(page)).replace(/\s+/g, ' '), 'Enter 复制密码 Ctrl+Shift+C 复制账号 Ctrl+R 显示');
    await page.keyboard.press('Control+Shift+C');
    await toastShown(page, '这个账号没有填写用户名');
    assert.deepEqual(await callsOf(page, 'copy_text'), []);
    await page.keyboard.press('Enter');
    await page.locator('[data-copied]').filter({ hasText: '已复制，稍后自动清空剪贴板' }).waitFor();
    assert.deepEqual(await callsOf(page, 'note_entry_copy'), [{ id: 'pl', entryId: 'a3' }]);
    await page.keyboard.press('Control+r');
    await page.locator('[data-row="pl:a3"] [data-detail]').filter({ hasText: 'hunter2' }).waitFor();

    await typeSearch(page, 'site 5');
    await waitRows(page, ['pl:a5']);
    await page.keyboard.press('Control+Shift+C');
    await page.locator('[data-copied]').filter({ hasText: '已复制账号' }).waitFor();
    assert.deepEqual(await callsOf(page, 'copy_text'), [{ text: 'user5' }]);

    // Mod+C with text selected in the box is the page's own copy.
    await page.locator('#panel-search').selectText();
    await page.keyboard.press('Control+c');
    assert.equal((await callsOf(page, 'note_entry_copy')).length, 1);

    await typeSearch(page, 'nothing-matches');
    await page.getByText('没有匹配的条目').waitFor();
    await page.getByText('换个关键词试试').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('switches tabs by key and click, empties the search, refreshes tabs 2 and 3, and keeps hidden repositories to searches', async () => {
    const quotaRows = [
      quota('q1', 'Claude Max', { low: true, snapshot: { plan: null, windows: [{ label: 'five_hour', kind: { type: 'percent' }, used_percent: 90, resets_at: null }], fetched_at: Date.now() } }),
      quota('q2', 'Cursor', { auto: false, plan: 'Pro' }),
      quota('q3', 'DeepSeek', { provider: 'deepseek', error: { kind: 'network', message: '连不上服务：timeout', transient: true } }),
    ];
    const { page, problems } = await openPanel({ extra: { quota_list: quotaRows, repo_open: null, file_open_preview: null } });
    await waitRows(page, ['k1', 'k2']);
    await typeSearch(page, 'fork');
    await waitRows(page, ['r2']);

    await page.keyboard.press('Control+2');
    await waitRows(page, ['r1']);
    assert.equal(await page.locator('#panel-search').inputValue(), '');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'panel-search');
    assert.equal((await callsOf(page, 'repo_refresh')).length, 1);
    assert.equal(await page.locator('[data-row=r1] [data-detail]').innerText(), 'main · ~/code/torvanel');
    // r2 is hidden and behind: it does not count.
    assert.match(await footer(page), /1 个仓库有更新/);
    await page.keyboard.press('Enter');
    assert.deepEqual(await callsOf(page, 'repo_open'), [{ id: 'r1', target: 'editor' }]);
    await page.keyboard.press('Control+t');
    assert.deepEqual((await callsOf(page, 'repo_open')).at(-1), { id: 'r1', target: 'terminal' });
    await emit(page, 'repo-batch', { progress: { op: 'pull', total: 3, done: 1, background: false }, summary: null });
    await page.locator('[data-repo-footer]').filter({ hasText: 'Pull 中 1/3' }).waitFor();
    assert.equal(await page.getByRole('button', { name: '全部 Pull' }).isDisabled(), true);

    await page.locator('[data-tab-button="3"]').click();
    await page.locator('[data-quota=q3]').waitFor();
    assert.equal((await callsOf(page, 'quota_refresh_stale')).length, 1);
    assert.equal(await page.locator('[data-quota-footer]').innerText(), '1 个订阅余量不足');
    assert.equal(await page.locator('[data-quota=q1] [data-value]').innerText(), '剩 10%');
    assert.equal(await page.locator('[data-quota=q1] [data-line]').innerText(), '5 小时');
    assert.equal(await page.locator('[data-quota=q2] [data-line]').innerText(), 'Pro');
    assert.equal(await page.locator('[data-quota=q3] [data-error]').innerText(), '数据过期 · 连不上服务：timeout');
    // No row to act on: Enter does nothing.
    await page.keyboard.press('Enter');
    assert.equal((await callsOf(page, 'repo_open')).length, 2);

    await page.keyboard.press('Control+4');
    await waitRows(page, ['f1']);
    assert.equal(await page.locator('[data-row=f1] [data-detail]').innerText(), '证件 · 2.0 KB');
    // A preview that fails keeps the panel; one that succeeds hides it.
    await fail(page, 'file_open_preview', { code: 'not_found', message: '条目不存在' });
    await page.keyboard.press('Enter');
    await toastShown(page, '条目不存在');
    assert.equal((await callsOf(page, 'hide_panel')).length, 0);
    await page.evaluate(() => window.harness.stub.failures.delete('file_open_preview'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'hide_panel'));

    // Empty tabs say so.
    await answer(page, 'list_items', []);
    await page.keyboard.press('Control+1');
    await page.getByText('还没有 API Key').waitFor();
    await page.getByText('在主窗口添加第一把钥匙').waitFor();
    assert.deepEqual(problems, []);
    await b.checkA11y(page, 'panel tabs');
    await page.close();
  });

  it('on panel-shown focuses and selects the search and refreshes the tab; opens web apps by digit', async () => {
    const { page } = await openPanel({ extra: { webapp_open: null, webapp_manager: null } });
    await waitRows(page, ['k1', 'k2']);
    await page.keyboard.press('Control+2');
    await typeSearch(page, 'tor');
    await page.locator('[data-webapps] button').first().focus();
    const refreshes = (await callsOf(page, 'repo_refresh')).length;
    await emit(page, 'panel-shown');
    await page.waitForFunction(() => {
      const el = document.activeElement;
      return el?.id === 'panel-search' && el.selectionStart === 0 && el.selectionEnd === 3;
    });
    assert.equal((await callsOf(page, 'repo_refresh')).length, refreshes + 1);

    assert.equal(await page.locator('[data-webapps] [data-webapp=w1]').getAttribute('data-tip'), 'GitHub · github.com（Ctrl+5）');
    await page.keyboard.press('Control+6');
    await page.keyboard.press('Control+5');
    assert.deepEqual(await callsOf(page, 'webapp_open'), [{ id: 'w1' }]);
    await page.getByRole('button', { name: '管理 Web Apps…' }).click();
    assert.equal((await callsOf(page, 'webapp_manager')).length, 1);
    await page.close();
  });

  it('says each tab is empty in its own words', async () => {
    const { page, problems } = await openPanel({ extra: { list_items: [], repo_list: { ...REPO_LIST, repos: [] }, webapp_list: [] } });
    const empty = page.locator('[data-empty]');
    const texts = [];
    for (const tab of ['1', '2', '3', '4']) {
      await page.keyboard.press(`Control+${tab}`);
      await page.locator(`[data-screen=panel][data-tab="${tab}"] [data-empty]`).waitFor();
      texts.push((await empty.innerText()).split('\n').filter(Boolean));
    }
    assert.deepEqual(texts, [
      ['还没有 API Key', '在主窗口添加第一把钥匙'],
      ['还没有仓库', '在主窗口导入或扫描本地目录'],
      ['还没有订阅', '在主窗口的 AI 余量里添加'],
      ['还没有文件', '在主窗口拖入文件，或用托盘菜单“添加文件”'],
    ]);
    // No web apps: no web row.
    assert.equal(await page.locator('[data-webapps]').count(), 0);
    // The quota footer without subscriptions; its refresh is disabled then.
    await page.keyboard.press('Control+3');
    assert.equal(await page.locator('[data-quota-footer]').innerText(), 'AI 订阅余量');
    assert.equal(await page.getByRole('button', { name: '刷新' }).isDisabled(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('scrolls the selected row of a long list into view', async () => {
    const many = Array.from({ length: 300 }, (_, i) => itemRow(`k${i}`, 'api_key', `Key ${i}`, { subtitle: 'sk-••••0000' }));
    const { page } = await openPanel({ extra: { list_items: many } });
    await page.locator('[data-row=k0]').waitFor();
    for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
    await page.locator('[data-row=k40][data-selected]').waitFor();
    const inView = await page.evaluate(() => {
      const list = document.querySelector('[data-list]').getBoundingClientRect();
      const row = document.querySelector('[data-row=k40]').getBoundingClientRect();
      return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
    });
    assert.equal(inView, true);
    // Only part of the list is in the page.
    assert.ok((await page.locator('[data-list] [data-row]').count()) < 60);
    await page.close();
  });
});

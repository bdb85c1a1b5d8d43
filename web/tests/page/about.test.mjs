// The "关于" page: the build, the update card and the danger zone, in headless Chromium over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const APP = {
  version: '0.5.0',
  commit: 'abc1234',
  debug: true,
  os: 'linux',
  arch: 'x86_64',
  data_dir: '/home/u/.local/share/com.torvanel.app',
  log_dir: '/home/u/.local/state/com.torvanel.app/logs',
  isolated: true,
  server: 'https://sync.example.com',
};
const UPDATE = { current: '0.5.0', disabled: null, install_blocked: null, phase: 'idle', checked_at: null, available: null, downloaded: 0, total: null, error: null };
const AVAILABLE = {
  version: '0.6.0',
  date: '2025-03-07',
  notes: [
    { version: '0.6.0', date: '2025-03-07', notes: '### 新功能\n- 同步更快\n  也更稳\n## 不是标题' },
    { version: '0.5.1', date: null, notes: '修复 **崩溃**\n<img src=x onerror=alert(1)>' },
  ],
};
const PREVIEW = { email: 'me@example.com', admin: true, items: 42, pending: false };

async function openAbout({ extra = {}, failing = {}, hold = [] } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_items: [],
      list_trash: [],
      get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15 },
      sync_info: { default_server: 'https://s', remote: null, status: { phase: 'off', last_sync_at: null, message: null, last_conflicts: 0, realtime: false } },
      app_info: APP,
      update_info: UPDATE,
      update_check: UPDATE,
      update_install: null,
      update_open_site: null,
      app_open_dir: null,
      copy_text: null,
      reset_preview: PREVIEW,
      reset_all_data: null,
      delete_account: null,
      ...extra,
    },
    { now: NOW },
  );
  await page.evaluate(
    ({ hold, failing }) => {
      const { stub } = window.harness;
      for (const [command, failure] of Object.entries(failing)) stub.failures.set(command, failure);
      window.__held = {};
      for (const command of hold) {
        const answer = stub.answers.get(command);
        stub.answers.set(command, (c) => new Promise((resolve) => (window.__held[command] = () => resolve(typeof answer === 'function' ? answer(c) : answer))));
      }
    },
    { hold, failing },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await emit(page, 'navigate', 'about');
  await page.locator('[data-page=about] h1').waitFor();
  return { page, problems };
}

const release = (page, command) => page.waitForFunction((c) => window.__held[c] !== undefined, command).then(() => page.evaluate((c) => window.__held[c](), command));
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
const text = (page, css) => page.locator(css).first().innerText();
const update = (page, over) => emit(page, 'update-changed', { ...UPDATE, ...over });

describe('about page', () => {
  it('shows the build and its folders, and copies the version information', async () => {
    const { page, problems } = await openAbout();
    await page.locator('[data-identity]').waitFor();
    assert.match(await text(page, '[data-identity]'), /v0\.5\.0\s*开发构建\s*独立数据目录/u);
    assert.equal(await text(page, '[data-detail=版本] .selectable'), '0.5.0 (abc1234)');
    assert.match(await text(page, '[data-detail=系统]'), /Linux · x86_64/u);
    assert.equal(await text(page, '[data-detail=同步服务器] .selectable'), 'sync.example.com');
    const buttons = page.locator('[data-details]').getByRole('button', { name: '在文件管理器中打开' });
    assert.equal(await buttons.count(), 2);
    await buttons.nth(1).click();
    await fail(page, 'app_open_dir', { code: 'not_found', message: '目录还不存在' });
    await buttons.nth(0).click();
    await toast(page, '目录还不存在');
    assert.deepEqual(await callsOf(page, 'app_open_dir'), [{ which: 'logs' }, { which: 'data' }]);

    await page.getByRole('button', { name: '复制版本信息' }).click();
    await toast(page, '已复制版本信息');
    assert.deepEqual(await callsOf(page, 'copy_text'), [{ text: 'Torvanel 0.5.0 (abc1234) · 开发构建 · Linux · x86_64' }]);
    await b.checkA11y(page, 'about page');
    assert.deepEqual(problems, []);
    await page.close();

    const plain = await openAbout({ extra: { app_info: { ...APP, commit: '', debug: false, isolated: false, log_dir: null } } });
    await plain.page.locator('[data-details]').waitFor();
    assert.equal(await plain.page.locator('[data-detail=日志目录]').count(), 0);
    assert.doesNotMatch(await text(plain.page, '[data-identity]'), /开发构建|独立数据目录/u);
    await plain.page.close();
  });

  it('keeps the update card and the danger zone when the build cannot be read, and retries', async () => {
    const { page } = await openAbout({ failing: { app_info: { code: 'internal', message: '读不到' } } });
    await page.getByText('读取版本信息失败：读不到').waitFor();
    await page.locator('[data-update-card]').waitFor();
    await page.getByRole('button', { name: '高级' }).click();
    await page.locator('[data-danger-zone]').waitFor();
    assert.equal(await page.locator('[data-details]').count(), 0);
    await unfail(page, 'app_info');
    await page.getByRole('button', { name: '重试' }).click();
    await page.locator('[data-details]').waitFor();
    assert.equal(await page.locator('[data-app-info-failed]').count(), 0);
    await page.close();
  });

  it('shows the four faces of the update card and checks quietly while busy', async () => {
    const { page } = await openAbout();
    const card = page.locator('[data-update-card]');
    await card.waitFor();
    assert.deepEqual([await text(page, '[data-update-title]'), await text(page, '[data-update-subtitle]')], ['软件更新', '还没有检查过更新']);
    assert.equal(await page.locator('[data-update-tile]').getAttribute('data-update-tile'), 'gray');

    // A check: the result, nothing when busy, a failure's message otherwise.
    await page.getByRole('button', { name: '检查更新' }).click();
    await toast(page, '已是最新版本');
    await answer(page, 'update_check', { ...UPDATE, available: AVAILABLE });
    await page.getByRole('button', { name: '检查更新' }).click();
    await toast(page, '发现新版本 v0.6.0');
    await fail(page, 'update_check', { code: 'busy', message: '正在检查或安装更新' });
    await page.getByRole('button', { name: '检查更新' }).click();
    await fail(page, 'update_check', { code: 'network', message: '连不上更新服务器' });
    await page.getByRole('button', { name: '检查更新' }).click();
    await toast(page, '连不上更新服务器');
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '正在检查或安装更新' }).count(), 0);

    await update(page, { phase: 'checking' });
    await page.getByText('正在检查更新…').waitFor();
    assert.equal(await page.getByRole('button', { name: '检查更新' }).isDisabled(), true);
    await update(page, { checked_at: NOW - 5 * 60_000 });
    await page.getByText('5 分钟前检查过').waitFor();
    assert.equal(await text(page, '[data-update-title]'), '已是最新版本');
    assert.equal(await page.locator('[data-update-tile]').getAttribute('data-update-tile'), 'green');
    await update(page, { checked_at: NOW - 5 * 60_000, error: '连不上更新服务器' });
    await page.locator('[data-update-error]').waitFor();
    assert.equal(await page.locator('[data-update-tile]').getAttribute('data-update-tile'), 'gray');

    // An update on offer with its notes.
    await update(page, { available: AVAILABLE, checked_at: NOW });
    await page.getByText('Torvanel v0.6.0 可以更新了').waitFor();
    assert.equal(await text(page, '[data-update-subtitle]'), '2025 年 3 月 7 日发布 · 更新时会重启 Torvanel，之后需要重新解锁保险库');
    assert.deepEqual(await page.locator('[data-note-version]').evaluateAll((n) => n.map((e) => e.dataset.noteVersion)), ['0.6.0', '0.5.1']);
    assert.equal(await text(page, '[data-note-version="0.6.0"] [data-note-heading]'), '新功能');
    assert.match(await text(page, '[data-note-version="0.6.0"]'), /同步更快也更稳\s*## 不是标题/u);
    assert.match(await text(page, '[data-note-version="0.5.1"]'), /修复 崩溃<img src=x onerror=alert\(1\)>/u);
    assert.equal(await page.locator('[data-update-notes] img, [data-update-notes] a').count(), 0);

    await page.evaluate(() => window.harness.stub.answers.set('update_install', () => new Promise((r) => (window.__held.update_install = () => r(null)))));
    await page.getByRole('button', { name: '更新并重启' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-update-card] button')].some((b) => b.disabled && b.textContent.includes('更新并重启')));
    await release(page, 'update_install');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-update-card] button')].some((b) => !b.disabled && b.textContent.includes('更新并重启')));
    await fail(page, 'update_install', { code: 'busy', message: '正在检查或安装更新' });
    await page.getByRole('button', { name: '更新并重启' }).click();
    await update(page, { available: AVAILABLE, error: '下载失败' });
    await page.getByRole('button', { name: '重试' }).waitFor();
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '正在检查或安装更新' }).count(), 0);

    // Blocked: the amber reason and the download site.
    await update(page, { available: { ...AVAILABLE, date: null }, install_blocked: '从下载目录运行的副本不能自动更新' });
    await page.locator('[data-install-blocked]').waitFor();
    await page.getByRole('button', { name: '前往下载站' }).click();
    assert.equal((await callsOf(page, 'update_open_site')).length, 1);

    // Downloading, with and without a total; installing.
    await update(page, { available: AVAILABLE, phase: 'downloading', downloaded: 1536, total: null });
    await page.getByText('正在下载 v0.6.0').waitFor();
    assert.equal(await text(page, '[data-update-subtitle]'), '1.5 KB');
    await page.locator('[data-download-bar] [data-pulse]').waitFor();
    await update(page, { available: AVAILABLE, phase: 'downloading', downloaded: 1536, total: 3072 });
    await page.getByText('1.5 KB / 3.0 KB').waitFor();
    assert.equal(await page.locator('[data-download-bar] > div').evaluate((e) => e.style.width), '50%');
    await update(page, { available: AVAILABLE, phase: 'installing' });
    await page.getByText('装好后 Torvanel 会自动重新打开').waitFor();
    assert.equal(await page.locator('[data-update-card] button').count(), 0);

    await update(page, { disabled: '开发构建不检查更新', available: AVAILABLE });
    await page.getByText('开发构建不检查更新').waitFor();
    assert.deepEqual([await text(page, '[data-update-title]'), await page.locator('[data-update-card] button').count(), await page.locator('[data-update-notes]').count()], ['软件更新', 0, 0]);
    await page.close();
  });

  it('cancels a download and returns to the offer, saying nothing of the stopped install', async () => {
    const { page, problems } = await openAbout({ extra: { update_info: { ...UPDATE, available: AVAILABLE, checked_at: NOW }, update_cancel: true } });
    const install = page.getByRole('button', { name: '更新并重启' });
    await install.waitFor();
    await page.evaluate(() => window.harness.stub.answers.set('update_install', () => new Promise((r, j) => (window.__held.update_install = j))));
    await install.click();
    await update(page, { available: AVAILABLE, checked_at: NOW, phase: 'downloading', downloaded: 1536, total: 3072 });
    const cancel = page.locator('[data-update-card]').getByRole('button', { name: '取消' });
    await cancel.click();
    assert.deepEqual(await callsOf(page, 'update_cancel'), [{}]);
    assert.equal(await cancel.isDisabled(), true);

    // The back end ends the download: the offer as before, the install's answer silent.
    await update(page, { available: AVAILABLE, checked_at: NOW });
    await page.evaluate(() => window.__held.update_install({ code: 'cancelled', message: '已取消更新' }));
    await page.waitForFunction(() => [...document.querySelectorAll('[data-update-card] button')].some((b) => !b.disabled && b.textContent.includes('更新并重启')));
    assert.equal(await text(page, '[data-update-title]'), 'Torvanel v0.6.0 可以更新了');
    assert.equal(await page.locator('[data-download-bar]').count(), 0);
    // A later download offers the cancel afresh.
    await update(page, { available: AVAILABLE, checked_at: NOW, phase: 'downloading', downloaded: 0, total: null });
    assert.equal(await cancel.isDisabled(), false);
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '已取消更新' }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('danger zone', () => {
  it('wipes only with the loaded preview and the trimmed word, and cannot be closed while wiping', async () => {
    const { page, problems } = await openAbout({ hold: ['reset_preview'], extra: { reset_preview: { ...PREVIEW, items: null, pending: true } } });
    await page.getByRole('button', { name: '高级' }).click();
    await page.getByRole('button', { name: '清除本机数据…' }).click();
    const dialog = page.getByRole('dialog', { name: '清除本机全部数据？' });
    await dialog.waitFor();
    const submit = dialog.getByRole('button', { name: '清除本机数据' });
    const word = page.locator('#wipe-confirm');
    await word.fill('清除');
    assert.equal(await submit.isDisabled(), true);
    await release(page, 'reset_preview');
    await page.locator('[data-notice]').waitFor();
    assert.equal(await submit.isDisabled(), false);
    // No count without one; the unpushed-changes warning first, in red.
    assert.match(await text(page, '[data-will-remove]'), /^本机保险库，以及仓库本机路径等只存在本机的记录/u);
    // No biometric unlock on this Linux machine, so no key of it to remove.
    assert.match(await text(page, '[data-will-remove]'), /\n系统密钥库里的 Secret Key 和同步登录凭据\n/u);
    assert.doesNotMatch(await text(page, '[data-will-remove]'), /生物识别|Touch ID/u);
    assert.equal(await page.locator('[data-notice]').getAttribute('data-notice'), 'red');
    assert.match(await text(page, '[data-notice]'), /^还有改动没有推送到服务器.*本设备会从账号 me@example\.com 注销。/su);

    for (const [typed, ok] of [['清 除', false], ['清除 ', true], ['清', false], [' 清除', true]]) {
      await word.fill(typed);
      assert.equal(await submit.isDisabled(), !ok, typed);
    }
    await b.checkA11y(page, 'wipe dialog');

    await page.evaluate(() => window.harness.stub.answers.set('reset_all_data', () => new Promise((r) => (window.__held.reset_all_data = () => r(null)))));
    await word.press('Enter');
    await dialog.getByRole('button', { name: '清除中…' }).waitFor();
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.getByRole('button', { name: 'Close' }).count(), 0);
    assert.equal(await dialog.getByRole('button', { name: '取消' }).isDisabled(), true);
    await release(page, 'reset_all_data');
    await toast(page, '本机数据已清除');
    assert.equal((await callsOf(page, 'reset_all_data')).length, 1);

    // Closed and opened again: the word starts empty, an amber notice without pending changes.
    await answer(page, 'reset_preview', PREVIEW);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '清除本机数据…' }).click();
    await page.locator('[data-notice=amber]').waitFor();
    assert.equal(await word.inputValue(), '');
    assert.match(await text(page, '[data-will-remove]'), /^本机保险库（42 个条目）/u);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('deletes the account with the password and the word, saying what goes', async () => {
    const { page } = await openAbout({
      extra: { sync_info: { default_server: 'https://s', remote: { server_url: 'https://s', email: 'me@example.com', device_id: 'd', role: 'admin', last_seen_revision: 1, last_sync_at: null }, status: { phase: 'idle', last_sync_at: null, message: null, last_conflicts: 0, realtime: false } } },
    });
    await page.getByRole('button', { name: '高级' }).click();
    await page.getByText('删除服务器上的账号和其中的全部条目、文件，所有设备退出登录，同时清除本机数据。不再使用 Torvanel 时用。').waitFor();
    await page.getByRole('button', { name: '注销账号…' }).click();
    const dialog = page.getByRole('dialog', { name: '注销账号？' });
    await page.locator('[data-notice]').waitFor();
    assert.match(await text(page, '[data-will-remove]'), /^服务器上的账号 me@example\.com，以及其中的全部条目和文件/u);
    assert.match(await text(page, '[data-will-keep]'), /^其他电脑上的本地副本/u);
    assert.match(await text(page, '[data-notice]'), /以后想再用 me@example\.com.*你是服务器管理员/su);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'delete-password');
    const submit = dialog.getByRole('button', { name: '注销账号' });
    await page.locator('#delete-confirm').fill('注销');
    assert.equal(await submit.isDisabled(), true);
    await page.locator('#delete-password').fill(' pw ');
    assert.equal(await submit.isDisabled(), false);
    await fail(page, 'delete_account', { code: 'wrong_credentials', message: '主密码不正确，本机数据没有改动' });
    await submit.click();
    await toast(page, '主密码不正确，本机数据没有改动');
    await unfail(page, 'delete_account');
    await submit.click();
    await toast(page, '账号已注销');
    await toast(page, '服务器和本机上的数据都已删除');
    assert.deepEqual(await callsOf(page, 'delete_account'), [{ password: ' pw ' }, { password: ' pw ' }]);
    await page.close();

    // Not linked: local wording, and the plain wipe toast.
    const local = await openAbout({ extra: { reset_preview: { email: null, admin: false, items: 3, pending: false } } });
    await local.page.getByRole('button', { name: '高级' }).click();
    await local.page.getByRole('button', { name: '注销账号…' }).click();
    await local.page.getByText('本机没有连接同步服务，只会删除这台电脑上的数据，程序回到首次启动的状态。此操作无法撤销。').waitFor();
    assert.equal(await text(local.page, '[data-notice]'), '数据只在这台电脑上，删除后无法恢复。');
    assert.match(await text(local.page, '[data-will-remove]'), /^本机数据，同“清除本机数据”：保险库（3 个条目）/u);
    await local.page.locator('#delete-password').fill('pw');
    await local.page.locator('#delete-confirm').fill('注销');
    await local.page.getByRole('dialog').getByRole('button', { name: '注销账号' }).click();
    await toast(local.page, '本机数据已清除');
    await local.page.close();
  });
});

// The "同步与设备" page and its server administration in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const MIN = 60_000;
const DAY = 86_400_000;

const status = (over = {}) => ({ phase: 'idle', last_sync_at: NOW - 5 * MIN, message: null, last_conflicts: 0, realtime: true, ...over });
const remote = (over = {}) => ({
  server_url: 'https://sync.example.com',
  email: 'me@example.com',
  device_id: 'd1',
  role: 'admin',
  last_seen_revision: 42,
  last_sync_at: NOW - 3 * 60 * MIN,
  ...over,
});
const linked = (r = {}, s = {}) => ({ default_server: 'https://sync.example.com', remote: remote(r), status: status(s) });
const UNLINKED = { default_server: 'https://sync.example.com', remote: null, status: status({ phase: 'off', last_sync_at: null, realtime: false }) };

const DEVICES = [
  { id: 'd1', name: '这台 ThinkPad', platform: 'linux', created_at: NOW - 40 * DAY, last_seen: NOW - MIN / 2, current: true },
  { id: 'd2', name: 'MacBook', platform: 'macos', created_at: new Date(2025, 0, 5).getTime(), last_seen: NOW - 2 * 60 * MIN, current: false },
];
const STATS = { accounts: 2, items: 310, disk_total_bytes: 1000 * 1024 ** 3, disk_free_bytes: 15 * 1024 ** 3, version: '1.4.2' };
const INVITES = [
  { id: 'i1', note: '给爸爸', created_at: NOW - 2 * 60 * MIN, expires_at: NOW + 1, used_at: null, used_by_email: null },
  { id: 'i2', note: null, created_at: NOW - 10 * DAY, expires_at: NOW - DAY, used_at: null, used_by_email: null },
  { id: 'i3', note: '妈妈', created_at: NOW - 20 * DAY, expires_at: NOW - 12 * DAY, used_at: NOW - 11 * DAY, used_by_email: 'mom@example.com' },
];
const USERS = [
  { id: 'u1', email: 'me@example.com', role: 'admin', created_at: new Date(2025, 0, 2).getTime(), disabled: false, device_count: 2, item_count: 300, used_bytes: 1536, quota_bytes: null },
  { id: 'u2', email: 'dad@example.com', role: 'member', created_at: new Date(2025, 2, 1).getTime(), disabled: true, device_count: 1, item_count: 10, used_bytes: 150 * 1024, quota_bytes: null },
];

/** Opens the sync page; `hold` keeps named commands unanswered until `release(page, command)`. */
async function openSync({ info = linked(), extra = {}, hold = [], failing = {} } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_items: [],
      list_trash: [],
      get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15 },
      sync_info: info,
      sync_now: null,
      list_devices: DEVICES,
      revoke_device: null,
      sync_disconnect: null,
      sync_connect: null,
      admin_stats: STATS,
      admin_list_invites: INVITES,
      admin_list_users: USERS,
      admin_update_user: null,
      admin_delete_invite: null,
      admin_delete_user: null,
      admin_create_invite: { id: 'i9', code: 'K7PQ-M2XR-9TBW-4HDE', note: null, created_at: NOW, expires_at: NOW + 7 * DAY, used_at: null, used_by_email: null },
      copy_text: null,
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
  await page.getByRole('button', { name: /^同步与设备/ }).first().click();
  await page.locator('[data-page=sync] h1').waitFor();
  return { page, problems };
}

const release = (page, command) => page.waitForFunction((c) => window.__held[c] !== undefined, command).then(() => page.evaluate((c) => window.__held[c](), command));
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
const text = (page, css) => page.locator(css).first().innerText();
const count = (page, command) => callsOf(page, command).then((c) => c.length);

describe('sync page, linked', () => {
  it('shows the status card in every phase, with its badges and line', async () => {
    const { page, problems } = await openSync();
    await page.locator('[data-sync-status]').waitFor();
    assert.equal(await text(page, '[data-page=sync] header p'), '所有内容在本机加密后才上传，服务器只保存密文，管理员也看不到你的数据。');
    assert.equal(await text(page, '[data-phase-label]'), '已同步');
    assert.equal(await page.locator('[data-tile]').getAttribute('data-tile'), 'green');
    assert.match(await text(page, '[data-sync-status]'), /实时推送/u);
    assert.match(await text(page, '[data-sync-status]'), /管理员/u);
    assert.equal(await text(page, '[data-status-line]'), '上次同步 5 分钟前 · 版本 42');
    assert.equal(await text(page, '[data-server]'), 'sync.example.com');
    assert.equal(await text(page, '[data-account]'), 'me@example.com');

    // Each phase's tile; an error's tile is amber while its label is red.
    const cases = [
      [{ phase: 'syncing' }, 'brand', '同步中'],
      [{ phase: 'off' }, 'gray', '未连接'],
      [{ phase: 'offline', message: '服务器不可达，恢复后自动同步' }, 'amber', '服务器不可达'],
      [{ phase: 'error', message: '本设备已被吊销或登录已失效，请重新登录' }, 'amber', '需要处理'],
    ];
    for (const [over, tile, label] of cases) {
      await emit(page, 'sync-status', status({ realtime: false, ...over }));
      await page.waitForFunction((p) => document.querySelector('[data-sync-status]').dataset.phase === p, over.phase);
      assert.deepEqual([await page.locator('[data-tile]').getAttribute('data-tile'), await text(page, '[data-phase-label]')], [tile, label]);
      if (over.message) assert.equal(await text(page, '[data-status-line]'), over.message);
      const sync = page.getByRole('button', { name: '立即同步' });
      assert.equal(await sync.isDisabled(), over.phase === 'syncing');
    }
    assert.equal(await page.locator('[data-phase-label]').evaluate((e) => e.style.color), 'var(--red)');
    assert.doesNotMatch(await text(page, '[data-sync-status]'), /实时推送/u);

    // The message wins also when idle; without one the remote's time, then the first-sync note.
    await emit(page, 'sync-status', status({ message: '有 2 处冲突已自动处理' }));
    await page.getByText('有 2 处冲突已自动处理').waitFor();
    await emit(page, 'sync-status', status({ last_sync_at: null }));
    await page.getByText('上次同步 3 小时前 · 版本 42').waitFor();
    await page.getByRole('button', { name: '立即同步' }).click();
    assert.equal(await count(page, 'sync_now'), 1);
    await b.checkA11y(page, 'linked sync page');
    assert.deepEqual(problems, []);
    await page.close();

    const fresh = await openSync({ info: linked({ role: 'member', last_sync_at: null }, { last_sync_at: null }) });
    await fresh.page.getByText('尚未完成首次同步').waitFor();
    assert.doesNotMatch(await text(fresh.page, '[data-sync-status]'), /管理员/u);
    assert.equal(await fresh.page.locator('[data-admin]').count(), 0);
    await fresh.page.close();
  });

  it('lists devices, revokes another one and reads the list again only then', async () => {
    const { page } = await openSync({ info: linked({ role: 'member' }), hold: ['list_devices'] });
    assert.equal(await text(page, '[data-device-count]'), '—');
    await page.locator('[data-devices-loading]').waitFor();
    await release(page, 'list_devices');
    assert.equal(await page.locator('[data-device-count]').innerText(), '2 台');
    assert.match(await text(page, '[data-device=d1]'), /当前设备/u);
    assert.equal(await page.locator('[data-device=d1]').getByRole('button', { name: '吊销' }).count(), 0);
    assert.equal(await text(page, '[data-device=d2] [data-device-line]'), 'macos · 最近活动 2 小时前 · 登录于 2025/1/5');
    // Status events do not read the devices again.
    await emit(page, 'sync-status', status({ phase: 'syncing' }));
    await page.waitForFunction(() => document.querySelector('[data-sync-status]').dataset.phase === 'syncing');
    assert.equal(await count(page, 'list_devices'), 1);

    await page.locator('[data-device=d2]').getByRole('button', { name: '吊销' }).click();
    await page.getByRole('alertdialog', { name: '吊销「MacBook」？' }).waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '吊销' }).click();
    await toast(page, '已吊销「MacBook」');
    await toast(page, '这台设备需要重新登录才能同步');
    assert.deepEqual(await callsOf(page, 'revoke_device'), [{ id: 'd2' }]);
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'list_devices').length === 2);

    await fail(page, 'revoke_device', { code: 'network', message: '连不上服务器：timeout' });
    await page.locator('[data-device=d2]').getByRole('button', { name: '吊销' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: '吊销' }).click();
    await toast(page, '连不上服务器：timeout');
    assert.equal(await count(page, 'list_devices'), 2);
    await page.close();

    const failing = await openSync({ info: linked({ role: 'member' }), failing: { list_devices: { code: 'not_connected', message: '本机尚未连接同步服务' } } });
    await toast(failing.page, '本机尚未连接同步服务');
    assert.equal(await failing.page.locator('[data-device-count]').innerText(), '0 台');
    await failing.page.close();
  });

  it('disconnects, or keeps the link when files are only on the server', async () => {
    const { page } = await openSync({ info: linked({ role: 'member' }) });
    const remoteOnly = '还有 3 个文件只在服务器上。断开前请在文件保险箱里把它们标记为“离线可用”并等下载完成，否则断开后将无法打开';
    await fail(page, 'sync_disconnect', { code: 'remote_only_files', message: remoteOnly });
    await page.getByRole('button', { name: '断开' }).click();
    const dialog = page.getByRole('alertdialog', { name: '断开同步？' });
    assert.match(await dialog.innerText(), /本设备会从服务器上注销，本机数据全部保留。/u);
    await dialog.getByRole('button', { name: '断开' }).click();
    await toast(page, remoteOnly);
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-sync-status]').count(), 1);
    const reads = await count(page, 'sync_info');

    await unfail(page, 'sync_disconnect');
    await answer(page, 'sync_info', UNLINKED);
    await page.getByRole('button', { name: '断开' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: '断开' }).click();
    await toast(page, '已断开同步');
    await toast(page, '本机数据都还在，随时可以重新连接');
    await page.locator('[data-connect]').waitFor();
    assert.ok((await count(page, 'sync_info')) > reads);
    await page.close();
  });

  it('keeps a status event that overtook a re-read of the sync information', async () => {
    const { page } = await openSync({ info: linked({ role: 'member' }, { phase: 'syncing' }) });
    await page.locator('[data-sync-status][data-phase=syncing]').waitFor();
    // The re-read's answer was made while syncing; the idle event arrives before it.
    await page.evaluate(() => window.harness.stub.answers.set('sync_info', () => new Promise((r) => (window.__held.sync_info = r))));
    await emit(page, 'vault-changed');
    await page.waitForFunction(() => window.__held.sync_info);
    await emit(page, 'sync-status', status({ phase: 'idle' }));
    await page.locator('[data-sync-status][data-phase=idle]').waitFor();
    await page.evaluate((info) => window.__held.sync_info(info), linked({ role: 'member' }, { phase: 'syncing' }));
    await page.waitForFunction(() => !window.harness.queryClient.isFetching());
    assert.equal(await text(page, '[data-phase-label]'), '已同步');
    await page.close();
  });

  it('shows its header at once, a skeleton while reading, and a failure with a retry', async () => {
    const { page, problems } = await openSync({ hold: ['sync_info'] });
    await page.locator('[data-sync-skeleton]').waitFor();
    assert.equal(await text(page, '[data-page=sync] h1'), '同步与设备');
    await release(page, 'sync_info');
    await page.locator('[data-sync-status]').waitFor();
    await page.close();

    const failed = await openSync({ failing: { sync_info: { code: 'internal', message: '内部错误' } } });
    await failed.page.getByText('读取同步信息失败：内部错误').waitFor();
    assert.equal(await text(failed.page, '[data-page=sync] h1'), '同步与设备');
    await unfail(failed.page, 'sync_info');
    await failed.page.getByRole('button', { name: '重试' }).click();
    await failed.page.locator('[data-sync-status]').waitFor();
    assert.equal(await failed.page.locator('[data-sync-failed]').count(), 0);
    assert.deepEqual(problems, []);
    await failed.page.close();
  });
});

describe('connect form and account switch', () => {
  it('registers with a trimmed code or none, and keeps the code while logging in', async () => {
    const { page, problems } = await openSync({ info: UNLINKED });
    await page.locator('[data-connect]').waitFor();
    assert.match(await text(page, '[data-connect]'), /服务器 sync\.example\.com/u);
    const submit = page.getByRole('button', { name: '注册并开始同步' });
    assert.equal(await submit.isDisabled(), true);
    await page.locator('#sync-email').fill('me@example.com');
    assert.equal(await submit.isDisabled(), true);
    await page.locator('#sync-password').fill('pw 1');
    await page.locator('#sync-invite').fill('  abcd-efgh  ');
    await answer(page, 'sync_connect', null);
    await page.evaluate(() => window.harness.stub.answers.set('sync_connect', () => new Promise((r) => (window.__held.sync_connect = () => r(null)))));
    await submit.click();
    await page.getByRole('button', { name: '注册并开始同步' }).and(page.locator(':disabled')).waitFor();
    await page.evaluate(() => window.harness.stub.answers.set('sync_info', () => new Promise(() => {})));
    await release(page, 'sync_connect');
    await answer(page, 'sync_connect', null);
    await toast(page, '账号已创建，开始同步');
    assert.equal(await page.locator('#sync-password').inputValue(), '');
    assert.deepEqual(await callsOf(page, 'sync_connect'), [{ email: 'me@example.com', password: 'pw 1', inviteCode: 'abcd-efgh', mode: 'register' }]);

    // Login hides the code but keeps it; an empty code goes as null.
    await page.getByRole('radio', { name: '登录已有账号' }).click();
    assert.equal(await page.locator('#sync-invite').isVisible(), false);
    await page.getByText('本机保险库原本就属于这个账号时').waitFor();
    await page.getByRole('radio', { name: '用邀请码注册' }).click();
    assert.equal(await page.locator('#sync-invite').inputValue(), '  abcd-efgh  ');
    await page.locator('#sync-invite').fill('');
    await page.locator('#sync-password').fill('pw');
    await page.getByRole('button', { name: '注册并开始同步' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'sync_connect').length === 2);
    assert.equal((await callsOf(page, 'sync_connect'))[1].inviteCode, null);

    // A mismatch while registering is only a toast.
    const mismatch = { code: 'account_mismatch', message: '本机保险库不是这个账号的：可能是在两台电脑上各自新建的' };
    await fail(page, 'sync_connect', mismatch);
    await page.locator('#sync-password').fill('pw');
    await page.getByRole('button', { name: '注册并开始同步' }).click();
    await toast(page, '本机保险库不是这个账号的');
    assert.equal(await page.locator('[data-switch-dialog]').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('offers the switch on a login mismatch, forgets its secrets on close, and cannot be closed while switching', async () => {
    const { page } = await openSync({ info: UNLINKED, failing: { sync_connect: { code: 'account_mismatch', message: '本机保险库不是这个账号的' } } });
    await page.getByRole('radio', { name: '登录已有账号' }).click();
    await page.locator('#sync-email').fill('other@example.com');
    await page.locator('#sync-password').fill('local pw');
    await page.getByRole('button', { name: '登录并开始同步' }).click();
    const dialog = page.getByRole('dialog', { name: '改用账号 other@example.com？' });
    await dialog.waitFor();
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    assert.match(await dialog.getByRole('radio', { checked: true }).innerText(), /^把本机数据并入这个账号\s*推荐\s/u);
    // Biometric unlock does not exist on this Linux machine: the note does not name it.
    assert.match(await text(page, '[data-switch-note]'), /backups 文件夹。之后解锁要用这个账号的主密码。$/u);
    const go = dialog.getByRole('button', { name: '并入并改用这个账号' });
    assert.equal(await go.isDisabled(), true);
    await page.locator('#switch-password').fill('other pw');
    await page.locator('#switch-secret-key').fill('ZQ1-AAAAAA-BBBBB-CCCCC-DDDDD-EEEEE');
    assert.equal(await go.isDisabled(), false);
    await dialog.getByRole('radio', { name: /放弃本机数据/u }).click();
    await dialog.getByRole('button', { name: '放弃本机数据并改用' }).waitFor();

    // Cancel, then open again: nothing of the other account is left.
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '登录并开始同步' }).click();
    await dialog.waitFor();
    assert.deepEqual([await page.locator('#switch-password').inputValue(), await page.locator('#switch-secret-key').inputValue()], ['', '']);
    assert.equal(await dialog.getByRole('radio', { checked: true }).innerText().then((t) => t.startsWith('把本机数据并入')), true);

    // Switching: the dialog stays whatever the user does, then a failure keeps it open.
    await page.locator('#switch-password').fill('other pw');
    await page.locator('#switch-secret-key').fill('ZQ1-AAAAAA-BBBBB-CCCCC-DDDDD-EEEEE');
    await page.evaluate(() => {
      window.__held = {};
      window.harness.stub.answers.set('sync_switch_account', () => new Promise((r, j) => (window.__held.sync_switch_account = j)));
    });
    await go.click();
    await dialog.getByRole('button', { name: '切换中…' }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Close' }).count(), 0);
    assert.equal(await page.locator('#switch-password').isDisabled(), true);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await dialog.isVisible(), true);
    await page.waitForFunction(() => window.__held.sync_switch_account);
    await page.evaluate(() => window.__held.sync_switch_account({ code: 'secret_key_format', message: 'Secret Key 格式不正确' }));
    await toast(page, 'Secret Key 格式不正确');
    assert.equal(await page.locator('#switch-password').inputValue(), 'other pw');

    // Success: a long toast, the form's password cleared, the information read again.
    await page.evaluate(() => window.harness.stub.answers.set('sync_switch_account', { imported: 12, skipped_files: 2, backup_dir: '/home/u/.local/share/torvanel/backups/vault-1' }));
    await answer(page, 'sync_info', linked({ email: 'other@example.com', role: 'member' }));
    await go.click();
    await toast(page, '已改用这个账号，并入 12 个条目');
    await toast(page, '2 个文件的原文件不在本机，没有并入。原来的保险库已备份到 /home/u/.local/share/torvanel/backups/vault-1');
    await page.locator('[data-sync-status]').waitFor();
    assert.deepEqual((await callsOf(page, 'sync_switch_account')).at(-1), {
      email: 'other@example.com',
      password: 'other pw',
      secretKey: 'ZQ1-AAAAAA-BBBBB-CCCCC-DDDDD-EEEEE',
      merge: true,
    });
    await page.close();
  });

  it('cancels a switch during its key derivation: the back end is told and the dialog is as before', async () => {
    const { page, problems } = await openSync({
      info: UNLINKED,
      failing: { sync_connect: { code: 'account_mismatch', message: '本机保险库不是这个账号的' } },
      extra: { sync_cancel_login: null },
    });
    await page.getByRole('radio', { name: '登录已有账号' }).click();
    await page.locator('#sync-email').fill('other@example.com');
    await page.locator('#sync-password').fill('local pw');
    await page.getByRole('button', { name: '登录并开始同步' }).click();
    const dialog = page.getByRole('dialog', { name: '改用账号 other@example.com？' });
    await dialog.waitFor();
    await dialog.getByRole('radio', { name: /放弃本机数据/u }).click();
    await page.locator('#switch-password').fill('other pw');
    await page.locator('#switch-secret-key').fill('ZQ1-AAAAAA-BBBBB-CCCCC-DDDDD-EEEEE');
    await page.evaluate(() => {
      window.__held = {};
      window.harness.stub.answers.set('sync_switch_account', () => new Promise((r, j) => (window.__held.sync_switch_account = j)));
    });
    const go = dialog.getByRole('button', { name: '放弃本机数据并改用' });
    await go.click();
    await dialog.getByRole('button', { name: '切换中…' }).waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();

    // At once, while the left call still runs: the dialog as before the press.
    await go.waitFor();
    assert.equal(await go.isDisabled(), false);
    assert.deepEqual(await callsOf(page, 'sync_cancel_login'), [{}]);
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await page.locator('#switch-password').isDisabled(), false);
    assert.deepEqual([await page.locator('#switch-password').inputValue(), await page.locator('#switch-secret-key').inputValue()], ['other pw', 'ZQ1-AAAAAA-BBBBB-CCCCC-DDDDD-EEEEE']);
    assert.equal(await dialog.getByRole('radio', { checked: true }).innerText().then((t) => t.startsWith('放弃本机数据')), true);

    // The left call's answer is nobody's; the next press waits for it, then
    // is answered as usual.
    await go.click();
    await dialog.getByRole('button', { name: '切换中…' }).waitFor();
    assert.equal(await count(page, 'sync_switch_account'), 1);
    await page.evaluate(() => {
      const left = window.__held.sync_switch_account;
      window.harness.stub.answers.set('sync_switch_account', () => Promise.reject({ code: 'secret_key_format', message: 'Secret Key 格式不正确' }));
      left({ code: 'cancelled', message: '登录已取消' });
    });
    await toast(page, 'Secret Key 格式不正确');
    assert.equal(await count(page, 'sync_switch_account'), 2);
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '登录已取消' }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('server administration', () => {
  it('shows statistics, invites and users with their levels and badges', async () => {
    const { page, problems } = await openSync();
    await page.locator('[data-user="dad@example.com"]').waitFor();
    assert.equal(await text(page, '[data-stat=accounts] [data-value]'), '2');
    assert.equal(await text(page, '[data-stat=items] [data-value]'), '310');
    // 1.5 % free: red bar, red version, 99 % used.
    assert.equal(await page.locator('[data-disk]').getAttribute('data-disk'), 'full');
    assert.equal(await page.locator('[data-server-version]').evaluate((e) => [e.textContent, e.style.color].join(' ')), 'v1.4.2 var(--red)');
    assert.equal(await page.locator('[data-disk-bar]').evaluate((e) => [e.style.width, e.style.background].join(' ')), '99% var(--red)');
    assert.equal(await text(page, '[data-disk-free]'), '磁盘剩余 15.0 GB');

    const badges = await page.locator('[data-invite-badge]').allInnerTexts();
    assert.deepEqual(badges, ['1 天后过期', '已过期', '已被 mom@example.com 使用']);
    assert.deepEqual(await page.locator('[data-invite]').evaluateAll((rows) => rows.map((r) => !!r.querySelector('[aria-label=作废]'))), [true, true, false]);
    assert.match(await text(page, '[data-invite=i2]'), /^未备注\s*生成于 10 天前/u);

    const admin = page.locator('[data-user="me@example.com"]');
    assert.equal(await admin.getByRole('button').count(), 0);
    assert.match(await admin.innerText(), /管理员/u);
    const dad = page.locator('[data-user="dad@example.com"]');
    assert.match(await dad.innerText(), /已停用\s*1\s*10\s*150 KB\s*2025\/3\/1/u);
    await dad.getByRole('button', { name: '启用' }).waitFor();
    await b.checkA11y(page, 'server administration');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('acts, toasts and reads all three again; failures of stats and invites are silent', async () => {
    const { page } = await openSync();
    await page.locator('[data-user="dad@example.com"]').waitFor();
    const reads = async () => [await count(page, 'admin_stats'), await count(page, 'admin_list_invites'), await count(page, 'admin_list_users')];
    assert.deepEqual(await reads(), [1, 1, 1]);

    await page.locator('[data-user="dad@example.com"]').getByRole('button', { name: '启用' }).click();
    await toast(page, '已启用');
    assert.deepEqual(await callsOf(page, 'admin_update_user'), [{ id: 'u2', disabled: false, quotaBytes: null }]);
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'admin_list_users').length === 2);

    await page.locator('[data-invite=i1]').getByRole('button', { name: '作废' }).click();
    await toast(page, '邀请码已作废');
    assert.deepEqual(await callsOf(page, 'admin_delete_invite'), [{ id: 'i1' }]);

    await page.locator('[data-user="dad@example.com"]').getByRole('button', { name: '删除' }).click();
    await page.getByRole('alertdialog', { name: '删除账号 dad@example.com？' }).getByRole('button', { name: '永久删除' }).click();
    await toast(page, '账号已删除');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'admin_stats').length === 4);

    // Stats and invites keep what they showed; a user-list failure is said.
    await fail(page, 'admin_stats', { code: 'network', message: 'stats down' });
    await fail(page, 'admin_list_invites', { code: 'network', message: 'invites down' });
    await fail(page, 'admin_list_users', { code: 'forbidden', message: '需要管理员权限' });
    await page.locator('[data-user="dad@example.com"]').getByRole('button', { name: '启用' }).click();
    await toast(page, '需要管理员权限');
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: 'down' }).count(), 0);
    assert.equal(await text(page, '[data-stat=accounts] [data-value]'), '2');
    assert.equal(await page.locator('[data-invite]').count(), 3);

    await fail(page, 'admin_update_user', { code: 'network', message: '连不上服务器：refused' });
    await page.locator('[data-user="dad@example.com"]').getByRole('button', { name: '启用' }).click();
    await toast(page, '连不上服务器：refused');
    await page.close();
  });

  it('creates an invite with a trimmed note, shows its code once and copies it through the back end', async () => {
    const { page } = await openSync({
      extra: { admin_stats: { ...STATS, disk_total_bytes: 0, disk_free_bytes: 0 }, admin_list_invites: [], admin_list_users: [] },
    });
    await page.getByText('还没有生成过邀请码').waitFor();
    await page.getByText('还没有用户').waitFor();
    assert.equal(await page.locator('[data-disk]').getAttribute('data-disk'), 'normal');
    assert.equal(await page.locator('[data-server-version]').evaluate((e) => e.style.color), 'var(--ink-3)');
    assert.equal(await page.locator('[data-disk-bar]').evaluate((e) => e.style.width), '0%');

    await page.getByRole('textbox', { name: '备注' }).fill('   ');
    await page.getByRole('button', { name: '生成' }).click();
    const dialog = page.getByRole('dialog', { name: '邀请码已生成' });
    await dialog.waitFor();
    assert.deepEqual(await callsOf(page, 'admin_create_invite'), [{ note: null }]);
    assert.match(await dialog.innerText(), /只显示这一次。发给对方，7 天内有效，只能使用一次。/u);
    assert.equal(await text(page, '[data-invite-code]'), 'K7PQ-M2XR-9TBW-4HDE');
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);

    await dialog.getByRole('button', { name: '复制' }).click();
    await toast(page, '已复制邀请码');
    assert.deepEqual(await callsOf(page, 'copy_text'), [{ text: 'K7PQ-M2XR-9TBW-4HDE' }]);
    // A clipboard that refuses is said, never reported as copied.
    await fail(page, 'copy_text', { code: 'clipboard', message: '写入剪贴板失败：no display' });
    await dialog.getByRole('button', { name: '复制' }).click();
    await toast(page, '写入剪贴板失败：no display');
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '已复制邀请码' }).count(), 1);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('textbox', { name: '备注' }).inputValue(), '');

    await answer(page, 'admin_create_invite', { id: 'i8', code: 'AAAA-BBBB', note: '给爸爸', created_at: NOW, expires_at: NOW + 7 * DAY, used_at: null, used_by_email: null });
    await page.getByRole('textbox', { name: '备注' }).fill('  给爸爸 ');
    await page.getByRole('button', { name: '生成' }).click();
    await page.getByText('只显示这一次。发给「给爸爸」，7 天内有效，只能使用一次。').waitFor();
    assert.deepEqual((await callsOf(page, 'admin_create_invite')).at(-1), { note: '给爸爸' });
    await page.close();
  });
});

// The "设置" page in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const MB = 1_048_576;
const DEFAULT_PATTERNS = ['.env', '.env.*', '*.pem', '*.key', '*.p12', '*.pfx', 'config/master.key', 'credentials.json'];
const SETTINGS = {
  auto_lock_minutes: 10,
  clipboard_clear_secs: 45,
  biometric_enabled: false,
  file_cache_mb: 1536,
  file_strip_metadata: true,
  quota_poll_minutes: 30,
  quota_notify: true,
  quota_renew_days: 3,
  repo_root: null,
  repo_concurrency: 4,
  repo_fetch_minutes: 30,
  secret_auto: true,
  secret_patterns: ['.env', '.env.*', '*.pem'],
  update_auto: true,
  shortcut_panel: 'CommandOrControl+Shift+Space',
  shortcut_lock: 'CommandOrControl+Shift+L',
};
const entry = (accel, def, error = null) => ({ accel, default: def, error });
const SHORTCUTS = {
  panel: entry('CommandOrControl+Shift+Space', 'CommandOrControl+Shift+Space'),
  lock: entry('CommandOrControl+Shift+L', 'CommandOrControl+Shift+L'),
};
const REPOS = { repos: [], groups: [], git_version: 'git version 2.39.5', git_error: null, last_fetch_at: null, root: '/home/ada/code', home: '/home/ada', batch: null };
const CACHE = { cached_bytes: 512 * MB, pending_bytes: 256 * MB, derived_bytes: 3 * MB, limit_bytes: 1024 * MB };
const APP = { version: '1.4.0', commit: 'abc1234', debug: false, os: 'linux', arch: 'x86_64', data_dir: '/tmp/d', log_dir: null, isolated: false, server: '' };
const UPDATE = { current: '1.4.0', disabled: null, install_blocked: null, phase: 'idle', checked_at: null, available: { version: '1.5.0', date: null, notes: [] }, downloaded: 0, total: null };
const SECRET = { secret_key: 'ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123', email: 'ada@example.com' };

/**
 * Opens the settings page. The stub keeps one settings record that patches
 * change (an empty pattern list restores the defaults); `hold` keeps named
 * commands unanswered until `release(page, command)`.
 */
async function openSettings({ settings = SETTINGS, extra = {}, status = UNLOCKED, hold = [], failing = {}, clock = false, wait = true } = {}) {
  const setup = ({ settings, hold, failing, defaults, shortcuts }) => {
    const { stub } = window.harness;
    window.__settings = structuredClone(settings);
    window.__shortcuts = shortcuts;
    window.__held = {};
    for (const [command, failure] of Object.entries(failing)) stub.failures.set(command, failure);
    stub.answers.set('get_settings', () => structuredClone(window.__settings));
    stub.answers.set('update_settings_cmd', (c) => {
      const patch = { ...c.args.patch };
      if (Array.isArray(patch.secret_patterns) && patch.secret_patterns.length === 0) patch.secret_patterns = defaults;
      if (patch.repo_root === '') patch.repo_root = null;
      Object.assign(window.__settings, patch);
      return structuredClone(window.__settings);
    });
    stub.answers.set('set_shortcut', (c) => {
      const info = structuredClone(window.__shortcuts);
      info[c.args.which].accel = c.args.accel;
      window.__shortcuts = info;
      return info;
    });
    stub.answers.set('shortcut_info', () => structuredClone(window.__shortcuts));
    stub.answers.set('autostart_set', (c) => c.args.enabled);
    // A held command is carried out when it is sent, as the back end would;
    // only its answer waits for the release.
    for (const command of hold) {
      window.__held[command] = [];
      const wrapped = stub.invoke;
      stub.invoke = (call) => {
        if (call.command !== command) return wrapped.call(stub, call);
        const outcome = wrapped.call(stub, call);
        outcome.catch(() => {});
        return new Promise((resolve) => window.__held[command].push(resolve)).then(() => outcome);
      };
    }
  };
  const { shortcut_info: shortcuts = SHORTCUTS, ...answers } = extra;
  const { page, problems } = await b.mount(
    '#/main',
    {
      status,
      list_items: [],
      list_trash: [],
      app_info: APP,
      autostart_get: false,
      file_cache_info: CACHE,
      file_cache_clear: 0,
      repo_list: REPOS,
      repo_pick_folder: '/home/ada/src',
      pause_shortcuts: null,
      update_info: UPDATE,
      secret_key_reveal: SECRET,
      secret_key_copy: null,
      change_password: null,
      set_biometric: null,
      ...answers,
    },
    { ...(clock ? { clock } : {}), init: { fn: setup, arg: { settings, hold, failing, defaults: DEFAULT_PATTERNS, shortcuts } } },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await page.locator('[data-entry="设置"]').click();
  if (wait) await page.locator('[data-section=auto-lock]').waitFor();
  return { page, problems };
}

/** Answers the held call number `i` of a command (in the order they were sent). */
const release = (page, command, i = 0) =>
  page.waitForFunction(([c, i]) => window.__held[c]?.[i] !== undefined, [command, i]).then(() => page.evaluate(([c, i]) => window.__held[c][i](), [command, i]));
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
const row = (page, id) => page.locator(`[data-row="${id}"]`);
const choices = (page, id) => row(page, id).locator('[role=radio]').allInnerTexts();
const chosen = (page, id) => row(page, id).locator('[role=radio][aria-checked=true]').innerText();
const hint = (page, id) => row(page, id).locator('[data-hint]').first();
const patches = async (page) => (await callsOf(page, 'update_settings_cmd')).map((a) => a.patch);
const commands = (page) => page.evaluate(() => window.harness.stub.calls.map((c) => c.command));
const flat = (s) => s.replace(/\s+/gu, '');

describe('settings page', () => {
  it('shows every setting with its Linux wording and saves each change as a one-key patch', async () => {
    const { page, problems } = await openSettings();
    assert.equal(await page.locator('[data-settings] h1').innerText(), '设置');
    assert.match(await page.locator('[data-settings] > header').innerText(), /这些设置只保存在本机，不会同步。/u);

    // Values not offered join the row in order, selected.
    assert.deepEqual((await choices(page, 'auto_lock_minutes')).map(flat), ['1分钟', '5分钟', '10分钟', '15分钟', '30分钟', '60分钟']);
    assert.equal(flat(await chosen(page, 'auto_lock_minutes')), '10分钟');
    assert.deepEqual((await choices(page, 'clipboard_clear_secs')).map(flat), ['15秒', '30秒', '45秒', '60秒', '120秒']);
    assert.deepEqual((await choices(page, 'file_cache_mb')).map(flat), ['512MB', '1GB', '1.5GB', '2GB', '5GB', '10GB']);
    assert.equal(flat(await chosen(page, 'file_cache_mb')), '1.5GB');
    assert.deepEqual((await choices(page, 'quota_renew_days')).map(flat), ['关闭', '1天', '3天', '7天']);
    assert.deepEqual((await choices(page, 'repo_fetch_minutes')).map(flat), ['关闭', '15分钟', '30分钟', '60分钟']);
    assert.deepEqual((await choices(page, 'repo_concurrency')).map(flat), ['2个', '4个', '8个']);

    // Linux words: the clipboard marker, the notification area, biometrics.
    const text = await page.locator('[data-settings]').innerText();
    assert.match(text, /复制的内容标记为敏感，支持该标记的剪贴板管理工具不会记录/u);
    assert.match(text, /开机后在通知区域待命；有新版本时一键更新/u);
    assert.equal(await hint(page, 'autostart').innerText(), '登录桌面后自动在通知区域待命，不打开窗口');
    assert.match(text, /用 生物识别 代替输入主密码/u);
    assert.match(text, /保存在系统密钥环里/u);
    assert.doesNotMatch(text, /冲突了，换一个组合试试/u);

    // The about button with the version and the update mark.
    assert.equal(await page.locator('[data-about] [data-version]').innerText(), '版本 1.4.0 (abc1234)');
    assert.equal(await page.locator('[data-about] [data-update]').innerText(), '有新版本 v1.5.0');
    // The update summary row in "启动与更新", with its way to the about page.
    const summary = page.locator('[data-section=startup] [data-update-summary]');
    assert.match(await summary.innerText(), /当前版本 v1\.4\.0/u);
    assert.equal(await summary.getByRole('button', { name: '检查更新' }).count(), 0);

    // A choice, the current value (nothing sent), "关闭" and a switch.
    await row(page, 'auto_lock_minutes').getByRole('radio', { name: /^15/ }).click();
    await toast(page, '已保存');
    await page.waitForFunction(() => document.querySelector('[data-row=auto_lock_minutes] [aria-checked=true]')?.dataset.value === '15');
    assert.deepEqual((await choices(page, 'auto_lock_minutes')).map(flat), ['1分钟', '5分钟', '15分钟', '30分钟', '60分钟']);
    await row(page, 'auto_lock_minutes').getByRole('radio', { name: /^15/ }).click();
    await row(page, 'quota_renew_days').getByRole('radio', { name: '关闭' }).click();
    await page.waitForFunction(() => document.querySelector('[data-row=quota_renew_days] [aria-checked=true]')?.dataset.value === '0');
    await row(page, 'quota_notify').getByRole('switch').click();
    await page.waitForFunction(() => document.querySelector('[data-row=quota_notify] [role=switch]')?.getAttribute('aria-checked') === 'false');
    await row(page, 'file_strip_metadata').getByRole('switch').click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'update_settings_cmd').length === 4);
    assert.deepEqual(await patches(page), [{ auto_lock_minutes: 15 }, { quota_renew_days: 0 }, { quota_notify: false }, { file_strip_metadata: false }]);

    await b.checkA11y(page, 'settings page');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the old value after a failed save and applies only the latest save of a key', async () => {
    const { page } = await openSettings({ hold: ['update_settings_cmd'] });
    const auto = (v) => row(page, 'auto_lock_minutes').locator(`[data-value="${v}"]`);
    const selected = () => row(page, 'auto_lock_minutes').locator('[aria-checked=true]').getAttribute('data-value');

    // Two quick choices whose answers land in the reverse order: the later choice stays.
    await auto(5).click();
    await auto(30).click();
    await release(page, 'update_settings_cmd', 1);
    await page.waitForFunction(() => document.querySelector('[data-row=auto_lock_minutes] [aria-checked=true]')?.dataset.value === '30');
    await release(page, 'update_settings_cmd', 0);
    // The stale answer is dropped; a later save of another key does not bring it back either.
    await row(page, 'quota_notify').getByRole('switch').click();
    await release(page, 'update_settings_cmd', 2);
    await page.waitForFunction(() => document.querySelector('[data-row=quota_notify] [role=switch]')?.getAttribute('aria-checked') === 'false');
    assert.equal(await selected(), '30');

    // A save of another key answered after a newer save of this key keeps the newer value.
    await row(page, 'clipboard_clear_secs').locator('[data-value="60"]').click(); // #3
    await auto(1).click(); // #4
    await release(page, 'update_settings_cmd', 4);
    await page.waitForFunction(() => document.querySelector('[data-row=auto_lock_minutes] [aria-checked=true]')?.dataset.value === '1');
    await release(page, 'update_settings_cmd', 3);
    await page.waitForFunction(() => document.querySelector('[data-row=clipboard_clear_secs] [aria-checked=true]')?.dataset.value === '60');
    assert.equal(await selected(), '1');

    // A failure: an error toast, and the control shows the old value.
    await fail(page, 'update_settings_cmd', { code: 'internal', message: '写入设置失败：磁盘已满' });
    await row(page, 'update_auto').getByRole('switch').click();
    await release(page, 'update_settings_cmd', 5);
    await toast(page, '写入设置失败：磁盘已满');
    assert.equal(await row(page, 'update_auto').getByRole('switch').getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '已保存' }).count() >= 1, true);
    await page.close();
  });

  it('opens the about page from the update summary row', async () => {
    const { page, problems } = await openSettings();
    await page.locator('[data-section=startup] [data-update-summary]').getByRole('button', { name: '查看更新' }).click();
    await page.locator('[data-screen=shell][data-page=about]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the header at once and a retry when the settings cannot be read', async () => {
    const { page, problems } = await openSettings({ failing: { get_settings: { code: 'internal', message: '读不到' } }, wait: false });
    await page.locator('[data-load-error]').waitFor();
    assert.equal(await page.locator('[data-settings] h1').innerText(), '设置');
    assert.match(await page.locator('[data-load-error]').innerText(), /^读取设置失败：读不到/u);
    assert.equal(await page.locator('[data-section]').count(), 0);
    await unfail(page, 'get_settings');
    await page.getByRole('button', { name: '重试' }).click();
    await page.locator('[data-section=auto-lock]').waitFor();
    assert.equal(await page.locator('[data-load-error]').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the cache use and limit, clears it, and reads it again when the limit changes', async () => {
    const { page } = await openSettings({ settings: { ...SETTINGS, file_cache_mb: 1024 } });
    const legend = page.locator('[data-row=cache-usage] [data-legend]');
    await page.locator('[data-cache-bar]').waitFor();
    assert.deepEqual(await legend.locator(':scope > span').allInnerTexts(), ['原文件缓存 512 MB', '待上传 256 MB', '缩略图 3.0 MB']);
    const widths = () => page.locator('[data-cache-bar] > div').evaluateAll((ds) => ds.map((d) => `${Math.round(parseFloat(d.style.width) * 100) / 100}%`));
    assert.deepEqual(await widths(), ['50%', '25%', '0.29%']);
    await page.locator('[data-cache-bar]').hover();
    await page.getByRole('tooltip').getByText('上限 1.0 GB').waitFor();

    await page.getByRole('button', { name: '清空缓存' }).click();
    await toast(page, '没有可以清理的缓存');
    await page.locator('[data-sonner-toast]', { hasText: '离线可用和还没上传的文件不会清理' }).first().waitFor();
    await answer(page, 'file_cache_clear', 300 * MB);
    await answer(page, 'file_cache_info', { cached_bytes: 0, pending_bytes: 0, derived_bytes: 0, limit_bytes: 0 });
    await page.getByRole('button', { name: '清空缓存' }).click();
    await toast(page, '已释放 300 MB');
    await page.waitForFunction(() => document.querySelector('[data-row=cache-usage] [data-legend]')?.textContent.includes('原文件缓存 0 B'));
    assert.deepEqual(await widths(), ['0%', '0%', '0%']);

    // A new limit reads the use again; limit_bytes 0 makes the bar use the setting.
    await answer(page, 'file_cache_info', { cached_bytes: 1024 * MB, pending_bytes: 0, derived_bytes: 0, limit_bytes: 0 });
    const reads = (await callsOf(page, 'file_cache_info')).length;
    await row(page, 'file_cache_mb').getByRole('radio', { name: '2GB' }).click();
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'file_cache_info').length > n, reads);
    await page.waitForFunction(() => document.querySelector('[data-cache-bar] > div')?.style.width === '50%');

    await fail(page, 'file_cache_clear', { code: 'locked', message: '保险库已锁定' });
    await page.getByRole('button', { name: '清空缓存' }).click();
    await toast(page, '保险库已锁定');
    await page.close();
  });

  it('changes the repository root, sends changed patterns only, and shows git', async () => {
    const { page } = await openSettings();
    const root = page.locator('[data-row=repo_root] [data-root]');
    await page.waitForFunction(() => document.querySelector('[data-row=repo_root] [data-root]')?.textContent === '~/code');
    assert.equal(await row(page, 'repo_root').getByRole('button', { name: '恢复默认' }).count(), 0);
    assert.equal(await page.locator('[data-row=git] [data-git]').innerText(), '2.39.5');

    await answer(page, 'repo_list', { ...REPOS, root: '/home/ada/src' });
    await row(page, 'repo_root').getByRole('button', { name: '更改…' }).click();
    await page.waitForFunction(() => document.querySelector('[data-row=repo_root] [data-root]')?.textContent === '~/src');
    assert.deepEqual(await callsOf(page, 'repo_pick_folder'), [{ title: '选择仓库根目录', start: '/home/ada/code' }]);
    await answer(page, 'repo_list', REPOS);
    await row(page, 'repo_root').getByRole('button', { name: '恢复默认' }).click();
    await page.waitForFunction(() => document.querySelector('[data-row=repo_root] [data-root]')?.textContent === '~/code');
    assert.equal(await row(page, 'repo_root').getByRole('button', { name: '恢复默认' }).count(), 0);
    // A cancelled choice changes nothing.
    await answer(page, 'repo_pick_folder', null);
    await row(page, 'repo_root').getByRole('button', { name: '更改…' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'repo_pick_folder').length === 2);
    assert.deepEqual(await patches(page), [{ repo_root: '/home/ada/src' }, { repo_root: '' }]);

    // Patterns: unchanged or respaced sends nothing; a full-width comma and a line break split.
    const field = page.getByRole('textbox', { name: '密档候选文件' });
    assert.equal(await field.inputValue(), '.env, .env.*, *.pem');
    await field.fill('.env,.env.*,   *.pem');
    await field.press('Enter');
    // (A one-line field holds no line breaks; their split is a unit case.)
    await field.fill('.env，*.pem,credentials.json');
    await field.blur();
    await page.waitForFunction(() => document.querySelector('[data-row=secret_patterns] input')?.value === '.env, *.pem, credentials.json');
    await row(page, 'secret_patterns').getByRole('button', { name: '恢复默认' }).click();
    await page.waitForFunction((d) => document.querySelector('[data-row=secret_patterns] input')?.value === d, DEFAULT_PATTERNS.join(', '));
    assert.deepEqual((await patches(page)).slice(2), [{ secret_patterns: ['.env', '*.pem', 'credentials.json'] }, { secret_patterns: [] }]);
    await page.close();

    // No git, or an unusable one in red with its reason.
    for (const [facts, shown, reason] of [
      [{ git_version: null, git_error: null }, '未找到', null],
      [{ git_version: null, git_error: '找不到 git，请先安装' }, '未找到', '找不到 git，请先安装'],
    ]) {
      const { page } = await openSettings({ extra: { repo_list: { ...REPOS, ...facts } } });
      await page.waitForFunction((t) => document.querySelector('[data-row=git] [data-git]')?.textContent === t, shown);
      if (reason) {
        assert.equal(await hint(page, 'git').innerText(), reason);
        assert.equal(await hint(page, 'git').getAttribute('data-tone'), 'red');
        assert.match(await page.locator('[data-row=git] [data-git]').getAttribute('class'), /--red/u);
      } else assert.equal(await row(page, 'git').locator('[data-hint]').count(), 0);
      await page.close();
    }
  });

  it('switches launch at login as the back end answers, and not in a development build', async () => {
    const { page } = await openSettings({ hold: ['autostart_get'] });
    const sw = row(page, 'autostart').getByRole('switch');
    assert.equal(await sw.isDisabled(), true);
    await release(page, 'autostart_get');
    await page.waitForFunction(() => !document.querySelector('[data-row=autostart] [role=switch]')?.disabled);
    await sw.click();
    await toast(page, '已开启开机自启动');
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    // The answered state, not the asked one, is shown.
    await answer(page, 'autostart_set', true);
    await sw.click();
    await toast(page, '已开启开机自启动');
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    await fail(page, 'autostart_set', { code: 'io', message: '无法写入启动项' });
    await sw.click();
    await toast(page, '无法写入启动项');
    assert.deepEqual(await callsOf(page, 'autostart_set'), [{ enabled: true }, { enabled: false }, { enabled: false }]);
    await page.close();

    const dev = await openSettings({ extra: { app_info: { ...APP, debug: true }, autostart_get: true } });
    await dev.page.waitForFunction(() => document.querySelector('[data-row=autostart] [data-hint]')?.textContent === '开发构建不改动系统的启动项');
    assert.equal(await row(dev.page, 'autostart').getByRole('switch').isDisabled(), true);
    await dev.page.close();
  });
});

describe('shortcut settings', () => {
  const recorder = (page, which) => row(page, which).locator('[data-recorder]');
  const pauses = async (page) => (await callsOf(page, 'pause_shortcuts')).map((a) => a.paused);

  it('records a combination with the shortcuts paused and saves it', async () => {
    const { page, problems } = await openSettings();
    const panel = recorder(page, 'panel');
    await panel.waitFor();
    assert.equal(await panel.innerText(), 'Ctrl+Shift+Space');
    assert.equal(Math.round((await panel.boundingBox()).width), 164);
    assert.equal(await hint(page, 'panel').innerText(), '连按两次打开主窗口；在主窗口里按一次隐藏');
    assert.equal(await row(page, 'search').locator('kbd').innerText(), 'Ctrl+K');
    assert.equal(await row(page, 'panel').getByRole('button', { name: '恢复默认' }).count(), 0);

    // The page's own key handling sees none of the recorded presses.
    await page.evaluate(() => {
      window.__seen = [];
      document.addEventListener('keydown', (e) => window.__seen.push(e.code));
    });
    await panel.click();
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-hint]')?.textContent === '按下新的组合键，Esc 取消');
    assert.equal(await panel.innerText(), '请按组合键…');
    assert.equal(await hint(page, 'panel').getAttribute('data-tone'), 'brand');
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-recorder]')?.textContent === 'Ctrl+Shift+…');
    // A key outside the list (this one has no key name in the test keyboard).
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'IntlBackslash', key: '\\', ctrlKey: true, shiftKey: true, bubbles: true })));
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-recorder]')?.textContent === '这个键不能用');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-recorder]')?.textContent === '这个键不能用');
    // Ctrl with K would open the search: here it is only a combination.
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    // An auto-repeated press is ignored.
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyQ', ctrlKey: true, altKey: true, repeat: true, bubbles: true })));
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await toast(page, '已保存');
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-recorder]')?.textContent === 'Ctrl+Alt+K');
    assert.deepEqual(await callsOf(page, 'set_shortcut'), [{ which: 'panel', accel: 'CommandOrControl+Alt+K' }]);
    // Paused first, resumed by set_shortcut, not by the page.
    assert.deepEqual(
      (await commands(page)).filter((c) => c === 'pause_shortcuts' || c === 'set_shortcut'),
      ['pause_shortcuts', 'set_shortcut'],
    );
    assert.deepEqual(await pauses(page), [true]);
    assert.deepEqual(await page.evaluate(() => window.__seen), []);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.waitForFunction(() => document.activeElement?.dataset.recorder !== undefined);
    // Now different from the default: restore it.
    await row(page, 'panel').getByRole('button', { name: '恢复默认' }).click();
    await page.waitForFunction(() => document.querySelector('[data-row=panel] [data-recorder]')?.textContent === 'Ctrl+Shift+Space');
    assert.deepEqual((await callsOf(page, 'set_shortcut'))[1], { which: 'panel', accel: 'CommandOrControl+Shift+Space' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('cancels on Escape, a second click, a blur or a click outside, resuming the shortcuts', async () => {
    const { page } = await openSettings();
    const lock = recorder(page, 'lock');
    await lock.waitFor();
    const stopped = (n) => page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'pause_shortcuts' && c.args.paused === false).length === n, n);

    await lock.click();
    await page.keyboard.press('Escape');
    await stopped(1);
    assert.equal(await lock.innerText(), 'Ctrl+Shift+L');
    await lock.click();
    await lock.click();
    await stopped(2);
    await lock.click();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await stopped(3);
    await lock.click();
    await page.locator('[data-settings] h1').click();
    await stopped(4);
    assert.deepEqual(await pauses(page), [true, false, true, false, true, false, true, false]);
    assert.equal(await lock.getAttribute('data-recording'), null);
    assert.equal((await callsOf(page, 'set_shortcut')).length, 0);
    await page.close();
  });

  it('shows a refused combination, the entry\'s own error, and the off state', async () => {
    const { page } = await openSettings({
      extra: { shortcut_info: { panel: entry('CommandOrControl+Shift+Space', 'CommandOrControl+Shift+Space', '这个组合已被其他程序占用'), lock: SHORTCUTS.lock } },
    });
    await recorder(page, 'lock').waitFor();
    assert.equal(await hint(page, 'panel').innerText(), '这个组合已被其他程序占用');
    assert.equal(await hint(page, 'panel').getAttribute('data-tone'), 'red');

    // Shift+Escape is recorded, not a cancel; the back end refuses it.
    await fail(page, 'set_shortcut', { code: 'shortcut_invalid', message: '至少要带 Ctrl、Alt 中的一个' });
    await recorder(page, 'lock').click();
    await page.keyboard.press('Shift+Escape');
    await page.waitForFunction(() => document.querySelector('[data-row=lock] [data-hint]')?.textContent === '至少要带 Ctrl、Alt 中的一个');
    assert.deepEqual(await callsOf(page, 'set_shortcut'), [{ which: 'lock', accel: 'Shift+Escape' }]);
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    assert.equal(await recorder(page, 'lock').innerText(), 'Ctrl+Shift+L');
    // The next recording clears it.
    await recorder(page, 'lock').click();
    await page.waitForFunction(() => document.querySelector('[data-row=lock] [data-hint]')?.textContent === '按下新的组合键，Esc 取消');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('[data-row=lock] [data-hint]') === null);

    // Switching off: the toast, the empty face, the hint, and the invisible off button in place.
    await unfail(page, 'set_shortcut');
    const offButton = row(page, 'lock').locator('[data-off-button]');
    const place = async () => {
      const { x, width } = await offButton.boundingBox();
      return { x, width };
    };
    const before = await place();
    await row(page, 'lock').getByRole('button', { name: '停用这个快捷键' }).click();
    await toast(page, '已停用');
    await page.waitForFunction(() => document.querySelector('[data-row=lock] [data-recorder]')?.textContent === '未设置');
    assert.equal(await hint(page, 'lock').innerText(), '已停用，点击右侧录制一个组合');
    assert.equal(await offButton.evaluate((e) => getComputedStyle(e).visibility), 'hidden');
    assert.deepEqual(await place(), before);
    assert.equal(await row(page, 'lock').getByRole('button', { name: '恢复默认' }).count(), 1);
    await page.close();
  });

  it('resumes the shortcuts when the page goes away while recording', async () => {
    const { page } = await openSettings();
    await recorder(page, 'panel').click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'pause_shortcuts'));
    await emit(page, 'navigate', 'about');
    await page.locator('[data-screen=shell][data-page=about]').waitFor();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'pause_shortcuts').length === 2);
    assert.deepEqual(await pauses(page), [true, false]);
    // The window's keys work again.
    await page.keyboard.press('Control+KeyK');
    await page.getByRole('dialog').waitFor();
    await page.close();
  });
});

describe('security settings', () => {
  it('shows biometrics as unsupported on Linux, usable only to switch it off', async () => {
    const { page } = await openSettings();
    const sw = row(page, 'biometric').getByRole('switch');
    assert.equal(await hint(page, 'biometric').innerText(), '本机不支持生物识别');
    assert.equal(await sw.isDisabled(), true);
    await page.close();

    const on = await openSettings({ settings: { ...SETTINGS, biometric_enabled: true }, extra: { set_biometric: null } });
    const sw2 = row(on.page, 'biometric').getByRole('switch');
    assert.equal(await sw2.isDisabled(), false);
    // A dismissed prompt shows nothing and leaves the switch.
    await fail(on.page, 'set_biometric', { code: 'cancelled', message: '用户取消了验证' });
    await sw2.click();
    await on.page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'set_biometric'));
    await on.page.waitForTimeout(200);
    assert.equal(await on.page.locator('[data-sonner-toast]').count(), 0);
    assert.equal(await sw2.getAttribute('aria-checked'), 'true');
    await unfail(on.page, 'set_biometric');
    await sw2.click();
    await toast(on.page, '已关闭生物识别解锁');
    assert.equal(await sw2.getAttribute('aria-checked'), 'false');
    await on.page.close();
  });

  it('explains why biometrics cannot be used yet and ends a switch-on with the pending notice', async () => {
    const offline = { ...UNLOCKED, biometric_supported: true, biometric_issue: 'offline' };
    const { page } = await openSettings({ status: offline });
    const notice = page.locator('[data-row=biometric] [data-notice]');
    assert.equal(await hint(page, 'biometric').innerText(), '密钥由系统的生物识别凭据保护；每 14 天仍需输入一次主密码');
    assert.equal(await notice.innerText(), '生物识别 暂时不可用（合盖或键盘未连接），现在也可以开启');
    await answer(page, 'status', { ...offline, biometric_enabled: true, biometric_pending: true });
    await row(page, 'biometric').getByRole('switch').click();
    await toast(page, '已开启，将在 生物识别 可用时完成启用');
    await emit(page, 'vault-changed');
    await page.waitForFunction(() => document.querySelector('[data-row=biometric] [data-notice]')?.dataset.notice === 'pending');
    assert.equal(await notice.innerText(), '将在 生物识别 可用时完成启用：届时用主密码解锁一次即可');
    assert.equal(await row(page, 'biometric').getByRole('switch').getAttribute('aria-checked'), 'true');
    await page.close();
  });

  it('shows the Secret Key for 60 s without keeping the typed password on screen', async () => {
    const { page, problems } = await openSettings({ clock: true });
    const section = page.locator('[data-section=secret-key]');
    const field = section.getByLabel('主密码');
    const show = section.getByRole('button', { name: '查看 Secret Key' });
    assert.equal(await show.isDisabled(), true);
    await field.fill('correct horse');
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await show.click();
    await section.locator('[data-secret-key]').waitFor();
    assert.deepEqual(await callsOf(page, 'secret_key_reveal'), [{ password: 'correct horse' }]);
    assert.equal(await section.locator('[data-secret-key]').innerText(), SECRET.secret_key);
    assert.match(await section.innerText(), /账号 ada@example\.com/u);
    assert.equal(await section.locator('[data-countdown]').innerText(), '60 秒后自动隐藏');
    // The password is in no field and nowhere in the page.
    const onPage = () => page.evaluate(() => document.body.innerHTML.includes('correct horse') || [...document.querySelectorAll('input')].some((i) => i.value.includes('correct horse')));
    assert.equal(await onPage(), false);

    await page.clock.runFor(999);
    assert.equal(await section.locator('[data-countdown]').innerText(), '60 秒后自动隐藏');
    await page.clock.runFor(58_001);
    await page.waitForFunction(() => document.querySelector('[data-countdown]')?.textContent === '1 秒后自动隐藏');
    // At second 59 the copy still goes out with the typed password.
    await section.getByRole('button', { name: '复制' }).click();
    // A second copy asks for the password again.
    await section.getByPlaceholder('主密码').waitFor();
    assert.deepEqual(await callsOf(page, 'secret_key_copy'), [{ password: 'correct horse' }]);
    assert.equal(await section.getByRole('button', { name: '复制' }).isDisabled(), true);
    await page.clock.runFor(1_000);
    await section.locator('[data-state=hidden]').waitFor();
    assert.equal(await field.inputValue(), '');
    assert.equal(await section.locator('[data-secret-key]').count(), 0);
    await page.clock.resume();
    await toast(page, '已复制 Secret Key');
    await page.locator('[data-sonner-toast]', { hasText: '剪贴板 45 秒后清空' }).first().waitFor();

    // Revealed again, copied after typing the password once more, then hidden at once.
    await field.fill('correct horse');
    await show.click();
    await section.locator('[data-secret-key]').waitFor();
    await section.getByRole('button', { name: '复制' }).click();
    await section.getByPlaceholder('主密码').fill('second try');
    await section.getByRole('button', { name: '复制' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'secret_key_copy').length === 3);
    assert.deepEqual((await callsOf(page, 'secret_key_copy')).slice(1), [{ password: 'correct horse' }, { password: 'second try' }]);
    await section.getByRole('button', { name: '隐藏' }).click();
    await section.locator('[data-state=hidden]').waitFor();

    // A wrong password: an error toast, still hidden.
    await fail(page, 'secret_key_reveal', { code: 'wrong_credentials', message: '主密码或 Secret Key 不正确' });
    await field.fill('wrong');
    await show.click();
    await toast(page, '主密码或 Secret Key 不正确');
    assert.equal(await section.locator('[data-state=hidden]').count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('checks the new master password before changing it and empties the fields after', async () => {
    const { page } = await openSettings();
    const form = page.locator('[data-section=password]');
    const [current, next, again] = [form.getByLabel('当前主密码'), form.getByLabel('新主密码'), form.getByLabel('再输入一次')];
    const submit = form.getByRole('button', { name: '修改主密码' });
    assert.equal(await submit.isDisabled(), true);
    await current.fill('old password');
    await next.fill('abcdefghi');
    await again.fill('different');
    await submit.click();
    await toast(page, '新主密码至少 10 个字符');
    await next.fill('abcdefghi😀');
    await submit.click();
    await toast(page, '两次输入的新主密码不一致');
    assert.equal((await callsOf(page, 'change_password')).length, 0);

    await fail(page, 'change_password', { code: 'wrong_credentials', message: '主密码或 Secret Key 不正确' });
    await again.fill('abcdefghi😀');
    await submit.click();
    await toast(page, '主密码或 Secret Key 不正确');
    assert.equal(await current.inputValue(), 'old password');
    await unfail(page, 'change_password');
    await submit.click();
    await toast(page, '主密码已修改');
    await page.locator('[data-sonner-toast]', { hasText: '请记住新主密码，旧主密码已失效' }).first().waitFor();
    assert.deepEqual(await callsOf(page, 'change_password'), [
      { oldPassword: 'old password', newPassword: 'abcdefghi😀' },
      { oldPassword: 'old password', newPassword: 'abcdefghi😀' },
    ]);
    assert.deepEqual([await current.inputValue(), await next.inputValue(), await again.inputValue()], ['', '', '']);
    await page.close();
  });
});

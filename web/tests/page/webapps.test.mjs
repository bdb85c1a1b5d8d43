// The "Web Apps" page, its editor and the web-app window's strip in headless
// Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const app = (n, url = `https://app${n}.example.com/`) => ({ id: `w${n}`, name: `App ${n}`, url });
const SIX = [1, 2, 3, 4, 5, 6].map((n) => app(n));
const toastText = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

/** The page with `apps` (window.__apps, answered afresh on each `webapp_list`). */
async function openPage(apps = SIX, extra = {}) {
  const { page, problems } = await b.mount('#/main', { status: UNLOCKED, list_trash: [], list_items: [], get_settings: {}, ...extra });
  await page.evaluate((apps) => {
    window.__apps = apps;
    window.harness.stub.answers.set('webapp_list', () => structuredClone(window.__apps));
  }, apps);
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^Web Apps/ }).first().click();
  await page.locator('[data-page=webapps] h1').waitFor();
  return { page, problems };
}
const setApps = (page, apps) => page.evaluate((a) => (window.__apps = a), apps);
const card = (page, id) => page.locator(`[data-webapp="${id}"]`);

describe('web apps page', () => {
  it('lists the web apps with their digits, order buttons and the shortcut note', async () => {
    const { page, problems } = await openPage();
    await card(page, 'w6').waitFor();
    assert.equal(await page.locator('[data-page=webapps] h1').innerText(), 'Web Apps6');
    assert.equal(
      (await page.locator('[data-page=webapps] [data-note]').innerText()).replace(/\s+/g, ' '),
      '快捷面板里前 5 个可以按数字快捷键直接打开（第一个是 Ctrl+5，最多到 Ctrl+9）；调整顺序会同时调整快捷键。窗口的关闭按钮只是收起，下次打开还是原来的页面。',
    );
    const footers = await page.locator('[data-webapp] [data-footer]').allInnerTexts();
    assert.deepEqual(footers.map((t) => t.replace(/\s+/g, ' ')), [
      '面板 Ctrl+5 直接打开',
      '面板 Ctrl+6 直接打开',
      '面板 Ctrl+7 直接打开',
      '面板 Ctrl+8 直接打开',
      '面板 Ctrl+9 直接打开',
      '在快捷面板里点图标打开',
    ]);
    assert.equal(await card(page, 'w1').locator('[data-host]').innerText(), 'app1.example.com');
    assert.equal(await card(page, 'w1').locator('[data-host]').getAttribute('title'), 'https://app1.example.com/');
    assert.equal(await card(page, 'w1').getByRole('button', { name: '上移' }).isDisabled(), true);
    assert.equal(await card(page, 'w1').getByRole('button', { name: '下移' }).isDisabled(), false);
    assert.equal(await card(page, 'w6').getByRole('button', { name: '下移' }).isDisabled(), true);

    // A move changes nothing until `webapps-changed`; then the sixth holds the digit 9.
    await answer(page, 'webapp_move', null);
    await card(page, 'w6').getByRole('button', { name: '上移' }).click();
    assert.deepEqual(await callsOf(page, 'webapp_move'), [{ id: 'w6', delta: -1 }]);
    await page.waitForTimeout(100);
    assert.equal((await page.locator('[data-webapp] [data-footer]').last().innerText()).trim(), '在快捷面板里点图标打开');
    await setApps(page, [...SIX.slice(0, 4), SIX[5], SIX[4]]);
    await emit(page, 'webapps-changed');
    await page.waitForFunction(() => document.querySelectorAll('[data-webapp]')[4]?.dataset.webapp === 'w6');
    assert.equal((await card(page, 'w6').locator('[data-footer]').innerText()).replace(/\s+/g, ' '), '面板 Ctrl+9 直接打开');

    // A failed move is an error toast.
    await fail(page, 'webapp_move', { code: 'not_found', message: '这个 Web App 已经不存在了' });
    await card(page, 'w2').getByRole('button', { name: '下移' }).click();
    await toastText(page, '这个 Web App 已经不存在了').waitFor();
    assert.deepEqual(problems, []);
    await b.checkA11y(page, 'web apps page');
    await page.close();
  });

  it('opens with a busy button per row and shows a failure as a toast', async () => {
    const { page } = await openPage();
    await page.evaluate(() => {
      window.harness.stub.answers.set('webapp_open', (c) =>
        new Promise((resolve, reject) => (window.__open = { ok: () => resolve(null), no: () => reject({ code: 'locked', message: '保险库已锁定，先解锁再打开 Web App' }), id: c.args.id })),
      );
    });
    const open1 = card(page, 'w1').getByRole('button', { name: '打开' });
    await open1.click();
    await page.waitForFunction(() => window.__open?.id === 'w1');
    assert.equal(await open1.isDisabled(), true);
    assert.equal(await card(page, 'w2').getByRole('button', { name: '打开' }).isDisabled(), false);
    await page.evaluate(() => window.__open.no());
    await toastText(page, '保险库已锁定，先解锁再打开 Web App').waitFor();
    assert.equal(await open1.isDisabled(), false);
    await page.close();
  });

  it('asks before deleting, toasts the name, and closes the question either way', async () => {
    const { page } = await openPage();
    await answer(page, 'webapp_delete', null);
    await card(page, 'w3').getByRole('button', { name: '删除' }).click();
    const dialog = page.getByRole('alertdialog');
    assert.equal(await dialog.getByRole('heading').innerText(), '删除 App 3？');
    assert.match(await dialog.innerText(), /会同时关掉它已经打开的页面。网址和名称只保存在本机，删掉后随时可以重新添加。/);
    await dialog.getByRole('button', { name: '删除' }).click();
    await toastText(page, '已删除 App 3').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'webapp_delete'), [{ id: 'w3' }]);

    await fail(page, 'webapp_delete', { code: 'not_found', message: '这个 Web App 已经不存在了' });
    await card(page, 'w4').getByRole('button', { name: '删除' }).click();
    await dialog.getByRole('button', { name: '删除' }).click();
    await toastText(page, '这个 Web App 已经不存在了').waitFor();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  it('shows the empty state, and a failed list counts as empty', async () => {
    const { page, problems } = await openPage([]);
    await page.getByText('还没有 Web App', { exact: true }).waitFor();
    assert.equal(await page.locator('[data-page=webapps] h1').innerText(), 'Web Apps0');
    await page.getByRole('button', { name: '添加第一个 Web App' }).click();
    await page.getByRole('dialog').getByRole('heading', { name: '添加 Web App' }).waitFor();
    await page.close();
    assert.deepEqual(problems, []);

    const failed = await openPage([], { webapp_list: null });
    await failed.page.evaluate(() => window.harness.stub.answers.set('webapp_list', () => Promise.reject({ code: 'internal', message: 'x' })));
    await emit(failed.page, 'webapps-changed');
    await failed.page.getByText('还没有 Web App', { exact: true }).waitFor();
    await failed.page.close();
  });
});

describe('web app editor', () => {
  it('adds: presets, the empty address refused without a call, the address sent as typed, the back end message kept', async () => {
    const { page, problems } = await openPage(SIX.slice(0, 2));
    await page.getByRole('button', { name: '添加 Web App' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: '添加 Web App' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'webapp-url');
    assert.equal(await dialog.locator('#webapp-name').getAttribute('maxlength'), '40');
    assert.match(await dialog.locator('[data-note]').innerText(), /登录状态保存在本机的网页数据里，不受保险库加密保护。/);

    await dialog.getByRole('button', { name: '添加', exact: true }).click();
    assert.equal(await dialog.getByTestId('form-error').innerText(), '请填写网址');
    await dialog.locator('#webapp-url').fill('   ');
    await dialog.getByRole('button', { name: '添加', exact: true }).click();
    assert.equal(await dialog.getByTestId('form-error').innerText(), '请填写网址');
    assert.deepEqual(await callsOf(page, 'webapp_save'), []);

    // A preset fills both fields; typing clears the error line.
    await dialog.getByRole('button', { name: 'Notion' }).click();
    assert.equal(await dialog.locator('#webapp-name').inputValue(), 'Notion');
    assert.equal(await dialog.locator('#webapp-url').inputValue(), 'https://www.notion.so/');
    assert.equal(await dialog.getByTestId('form-error').count(), 0);

    for (const message of ['网址里缺少域名', '这个网址已经添加过了', '最多添加 12 个 Web App']) {
      await fail(page, 'webapp_save', { code: 'webapp_invalid', message });
      await dialog.locator('#webapp-url').fill('  intra.example ');
      await dialog.getByRole('button', { name: '添加', exact: true }).click();
      await dialog.getByTestId('form-error').filter({ hasText: message }).waitFor();
    }
    assert.deepEqual((await callsOf(page, 'webapp_save')).at(-1), { id: null, name: 'Notion', url: '  intra.example ' });
    await page.evaluate(() => window.harness.stub.failures.delete('webapp_save'));
    await answer(page, 'webapp_save', []);
    await dialog.locator('#webapp-name').fill('');
    await dialog.getByRole('button', { name: '添加', exact: true }).click();
    await toastText(page, '已添加 Web App').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual((await callsOf(page, 'webapp_save')).at(-1), { id: null, name: '', url: '  intra.example ' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('edits: refilled on every opening, no presets, "已保存"', async () => {
    const { page } = await openPage(SIX.slice(0, 2));
    const dialog = page.getByRole('dialog');
    await card(page, 'w2').getByRole('button', { name: '编辑' }).click();
    await dialog.getByRole('heading', { name: '编辑 Web App' }).waitFor();
    assert.equal(await dialog.locator('#webapp-name').inputValue(), 'App 2');
    assert.equal(await dialog.locator('#webapp-url').inputValue(), 'https://app2.example.com/');
    assert.equal(await dialog.locator('[data-presets]').count(), 0);
    await dialog.locator('#webapp-name').fill('changed');
    await dialog.getByRole('button', { name: '保存' }).click();
    // Unknown command: the failure stays in the dialog; cancel closes it.
    await dialog.getByTestId('form-error').waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Opened again: the stored values, no old error.
    await card(page, 'w2').getByRole('button', { name: '编辑' }).click();
    assert.equal(await dialog.locator('#webapp-name').inputValue(), 'App 2');
    assert.equal(await dialog.getByTestId('form-error').count(), 0);
    await answer(page, 'webapp_save', []);
    await dialog.getByRole('button', { name: '保存' }).click();
    await toastText(page, '已保存').waitFor();
    assert.deepEqual((await callsOf(page, 'webapp_save')).at(-1), { id: 'w2', name: 'App 2', url: 'https://app2.example.com/' });
    await page.close();
  });
});

/** The web-app window over the stub: the list, the shown id and its address. */
async function openWindow({ apps = SIX.slice(0, 3), active = null, url = null, extra = {} } = {}) {
  const { page, problems } = await b.mount('#/webapp', { webapp_list: apps, webapp_active: active, webapp_url: url, ...extra });
  await page.locator('[data-strip]').waitFor();
  return { page, problems };
}

describe('web-app window', () => {
  it('shows nothing shown: the product icon, "Web Apps", the hint, disabled navigation and no tabs', async () => {
    const { page, problems } = await openWindow({ apps: [] });
    await page.getByText('还没有配置 Web App').waitFor();
    const strip = page.locator('[data-strip]');
    assert.equal(await strip.evaluate((el) => el.getBoundingClientRect().height), 52);
    assert.equal(await strip.locator('[data-name]').innerText(), 'Web Apps');
    assert.equal(await strip.locator('[data-place]').innerText(), '从快捷面板或主窗口打开');
    for (const name of ['后退', '前进', '刷新', '用浏览器打开']) assert.equal(await strip.getByRole('button', { name }).isDisabled(), true, name);
    assert.equal(await strip.getByRole('button', { name: '管理 Web Apps…' }).isDisabled(), false);
    // Inside the application the area below the strip stays empty for the native page.
    assert.equal(await page.locator('[data-placeholder]').count(), 0);
    assert.deepEqual(problems, []);
    await b.checkA11y(page, 'web-app window');
    await page.close();
  });

  it('shows the active web app with host and path only, follows webapp-active and webapp-url, and tabs switch', async () => {
    const apps = [app(1, 'http://127.0.0.1:8123/page/a'), app(2), app(3)];
    const { page, problems } = await openWindow({ apps, active: 'w1', url: 'http://127.0.0.1:8123/page/a?code=s3cr3t#access_token=t0k3n' });
    const strip = page.locator('[data-strip]');
    await page.waitForFunction(() => document.querySelector('[data-strip] [data-place]')?.textContent === '127.0.0.1:8123/page/a');
    assert.equal(await strip.locator('[data-name]').innerText(), 'App 1');
    assert.equal(await strip.locator('[data-place]').getAttribute('title'), '127.0.0.1:8123/page/a');
    // No sign-in token anywhere on the page.
    assert.doesNotMatch(await page.content(), /s3cr3t|t0k3n/);
    assert.equal(await strip.getByRole('button', { name: '后退' }).isDisabled(), false);

    const tabs = strip.locator('[data-tabs] button');
    assert.deepEqual(await tabs.evaluateAll((bs) => bs.map((b) => [b.getAttribute('aria-label'), b.title, b.getAttribute('aria-current')])), [
      ['切换到 App 1', 'App 1 · 127.0.0.1:8123', 'page'],
      ['切换到 App 2', 'App 2 · app2.example.com', null],
      ['切换到 App 3', 'App 3 · app3.example.com', null],
    ]);
    await answer(page, 'webapp_activate', null);
    await strip.getByRole('button', { name: '切换到 App 3' }).click();
    assert.deepEqual(await callsOf(page, 'webapp_activate'), [{ id: 'w3' }]);

    // Another web app shown: its own address, then its page's new address.
    await answer(page, 'webapp_url', null);
    await emit(page, 'webapp-active', 'w3');
    await page.waitForFunction(() => document.querySelector('[data-strip] [data-place]')?.textContent === 'app3.example.com');
    assert.equal(await strip.locator('[data-tabs] [aria-current=page]').getAttribute('aria-label'), '切换到 App 3');
    await emit(page, 'webapp-url', { id: 'w1', url: 'http://127.0.0.1:8123/elsewhere' });
    await emit(page, 'webapp-url', { id: 'w3', url: 'https://app3.example.com/inbox/7?token=zzz' });
    await page.waitForFunction(() => document.querySelector('[data-strip] [data-place]')?.textContent === 'app3.example.com/inbox/7');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('sends its commands, Esc hides, and failures are only logged', async () => {
    const { page, problems } = await openWindow({ active: 'w1' });
    const strip = page.locator('[data-strip]');
    await page.waitForFunction(() => document.querySelector('[data-strip] [data-name]')?.textContent === 'App 1');
    const warnings = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    for (const [name, command] of [
      ['后退', 'webapp_back'],
      ['前进', 'webapp_forward'],
      ['刷新', 'webapp_reload'],
      ['用浏览器打开', 'webapp_external'],
      ['管理 Web Apps…', 'webapp_manager'],
      ['收起窗口（页面留在内存）', 'webapp_hide'],
    ]) {
      await strip.getByRole('button', { name, exact: true }).click();
      await page.waitForFunction((c) => window.harness.stub.calls.some((x) => x.command === c), command);
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.harness.stub.calls.filter((x) => x.command === 'webapp_hide').length === 2);
    // Every one failed (the stub knows none of them): logged, nothing on screen.
    assert.equal(await page.locator('[data-sonner-toast]').count(), 0);
    assert.ok(warnings.length >= 7, warnings.join('\n'));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

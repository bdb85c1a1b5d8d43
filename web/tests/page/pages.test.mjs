// Page tests: the built pages in headless Chromium.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { PAGES, serve } from './server.mjs';

const web = fileURLToPath(new URL('../..', import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

let server;
let context;
let profile;

// Stands in for the native side: answers ipc:// requests from a table and
// records them. Installed before any page script runs.
function fakeIpc() {
  const calls = [];
  window.__ipcCalls = calls;
  window.__ipcAnswers = {};
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = String(input);
    if (!url.startsWith('ipc://')) return realFetch(input, init);
    const body = init.body instanceof Uint8Array ? [...init.body] : init.body;
    calls.push({ url, method: init.method, headers: init.headers ?? {}, body });
    const command = url.slice('ipc://localhost/'.length);
    const a = window.__ipcAnswers[command] ?? { status: 200, body: 'null' };
    const payload = a.bytes ? new Uint8Array(a.bytes) : a.body;
    return new Response(payload, { status: a.status });
  };
}

async function open(path, { colorScheme = 'light' } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme });
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  // The browser's own favicon request is not the page's doing.
  const ours = (url) => !url.endsWith('/favicon.ico');
  page.on('console', (m) => {
    if (m.type() === 'error' && ours(m.location().url ?? '')) problems.push(`console: ${m.text()} ${m.location().url}`);
  });
  page.on('response', (r) => r.status() >= 400 && ours(r.url()) && problems.push(`status ${r.status()}: ${r.url()}`));
  page.on('request', (r) => {
    if (!r.url().startsWith(server.origin) && !r.url().startsWith('data:')) problems.push(`outside: ${r.url()}`);
  });
  await page.goto(server.origin + path);
  return { page, problems };
}

before(async () => {
  server = await serve([
    ['/harness/', join(web, 'tests/page/.harness-dist')],
    ['/', PAGES],
  ]);
  profile = await mkdtemp(join(tmpdir(), 'torvanel-page-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  await context.addInitScript(fakeIpc);
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

describe('window routing', () => {
  for (const [hash, kind] of [
    ['#/main', 'main'],
    ['', 'main'],
    ['#/panel', 'panel'],
    ['#/panel/anything', 'panel'],
    ['#/confirm', 'confirm'],
    ['#/preview?id=f1', 'preview'],
    ['#/webapp', 'webapp'],
  ]) {
    it(`${hash || '(no hash)'} shows the ${kind} frame`, async () => {
      const { page, problems } = await open('/index.html' + hash);
      await page.locator(`[data-window="${kind}"]`).waitFor();
      assert.equal(await page.locator('[data-window]').count(), 1);
      const root = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        height: document.getElementById('root').getBoundingClientRect().height,
        viewport: window.innerHeight,
      }));
      assert.deepEqual(root, { lang: 'zh-CN', title: 'Torvanel', height: root.viewport, viewport: root.viewport });
      // Booting a frame breaks no policy; the main window and the panel ask
      // for the vault status, the confirmation window for the waiting request,
      // the preview for the status and its file, the web-app window for the
      // list and the shown web app (in no fixed order between them).
      const boot = {
        main: ['ipc://localhost/status'],
        panel: ['ipc://localhost/status'],
        confirm: ['ipc://localhost/ssh_confirm_pending'],
        preview: ['ipc://localhost/file_content', 'ipc://localhost/file_get', 'ipc://localhost/status'],
        webapp: ['ipc://localhost/webapp_active', 'ipc://localhost/webapp_list'],
      };
      await page.waitForFunction((n) => window.__ipcCalls.length >= n, boot[kind].length);
      const urls = await page.evaluate(() => window.__ipcCalls.map((c) => c.url).sort());
      assert.deepEqual(urls, boot[kind]);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('shows the web-app window outside the application with a placeholder under its 52-pixel strip', async () => {
    const { page, problems } = await open('/index.html#/webapp');
    const placeholder = page.locator('[data-placeholder]');
    await placeholder.waitFor();
    assert.match(await placeholder.innerText(), /在上方的图标里点一个，或者从快捷面板、主窗口打开 Web App。/);
    assert.equal(await page.locator('[data-strip]').evaluate((el) => el.getBoundingClientRect().height), 52);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps its view when the hash changes later, except the preview that follows its id', async () => {
    const { page } = await open('/index.html#/panel');
    await page.locator('[data-window="panel"]').waitFor();
    await page.evaluate(() => (location.hash = '#/main'));
    await page.waitForTimeout(50);
    assert.equal(await page.locator('[data-window="panel"]').count(), 1);
    await page.close();

    const preview = (await open('/index.html#/preview?id=first')).page;
    const frame = preview.locator('[data-window="preview"]');
    assert.equal(await frame.getAttribute('data-item'), 'first');
    await preview.evaluate(() => (location.hash = '#/preview?id=second'));
    await preview.waitForFunction(
      () => document.querySelector('[data-window="preview"]').dataset.item === 'second',
    );
    // The preview window blocks the web view's context menu; others keep it.
    const blocked = await preview.evaluate(() => !document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(blocked, true);
    await preview.close();

    const main = (await open('/index.html#/main')).page;
    await main.locator('[data-window="main"]').waitFor();
    const mainBlocked = await main.evaluate(() => !document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(mainBlocked, false);
    await main.close();
  });
});

describe('look', () => {
  const bg = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  it('follows the system colour scheme at start and on every change', async () => {
    const { page } = await open('/index.html#/main', { colorScheme: 'dark' });
    await page.locator('[data-window="main"]').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    assert.equal(await bg(page), 'rgb(21, 18, 16)');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    assert.equal(await bg(page), 'rgb(246, 244, 241)');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    assert.equal(await bg(page), 'rgb(21, 18, 16)');
    await page.close();
  });

  it('loads the variable font and the pictures from the page origin only', async () => {
    const { page, problems } = await open('/index.html#/main');
    await page.locator('[data-window="main"]').waitFor();
    const font = await page.evaluate(async () => {
      await document.fonts.load('400 14px "Geist Variable"', 'Torvanel');
      await document.fonts.load('700 14px "Geist Variable"', 'Torvanel');
      return {
        loaded: document.fonts.check('14px "Geist Variable"', 'Torvanel'),
        family: getComputedStyle(document.body).fontFamily,
        size: getComputedStyle(document.body).fontSize,
      };
    });
    assert.equal(font.loaded, true);
    assert.match(font.family, /^"Geist Variable", "PingFang SC"/);
    assert.equal(font.size, '14px');
    for (const path of ['/icon.png', '/bg/page.webp', '/bg/mountains.webp']) {
      const ok = await page.evaluate(async (p) => {
        const img = new Image();
        img.src = p;
        await img.decode();
        return img.naturalWidth > 0;
      }, path);
      assert.equal(ok, true, path);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('lets only inputs and selectable elements be selected', async () => {
    const { page } = await open('/index.html#/main');
    await page.locator('[data-window="main"]').waitFor();
    const sel = await page.evaluate(() => {
      const el = (html) => {
        const d = document.createElement('div');
        d.innerHTML = html;
        document.body.append(d);
        return getComputedStyle(d.firstElementChild).userSelect;
      };
      return [el('<p>x</p>'), el('<input>'), el('<p class="selectable">x</p>'), el('<code>x</code>')];
    });
    assert.deepEqual(sel, ['none', 'text', 'text', 'text']);
    await page.close();
  });
});

describe('bridge in the page', () => {
  // "?stub" keeps the harness from mounting a view, so no view's own calls mix in.
  const harness = async (hash = '#/main?stub') => {
    const r = await open('/harness/index.html' + hash);
    await r.page.waitForFunction(() => window.harness !== undefined);
    return r;
  };

  it('sends a command over ipc:// with its JSON body and reads the answer', async () => {
    const { page } = await harness();
    const result = await page.evaluate(async () => {
      window.__ipcAnswers.status = { status: 200, body: '{"initialized":true,"unlocked":false}' };
      const status = await window.harness.api.status();
      await window.harness.api.unlockWithPassword('pw', '');
      await window.harness.api.quotaRefresh();
      return { status, calls: window.__ipcCalls };
    });
    assert.deepEqual(result.status, { initialized: true, unlocked: false });
    assert.deepEqual(
      result.calls.map((c) => [c.url, c.method, JSON.parse(c.body)]),
      [
        ['ipc://localhost/status', 'POST', {}],
        ['ipc://localhost/unlock_with_password', 'POST', { password: 'pw', secretKey: null }],
        ['ipc://localhost/quota_refresh', 'POST', { ids: [], interactive: false }],
      ],
    );
    await page.close();
  });

  it('sends raw bytes with the encoded name, reads raw bytes, and rejects with the failure', async () => {
    const { page } = await harness();
    const r = await page.evaluate(async () => {
      const { api, errorCode, errorMessage } = window.harness;
      window.__ipcAnswers.file_save_copy = { status: 200, body: '"/home/u/文档/报告.pdf"' };
      window.__ipcAnswers.file_content = { status: 200, bytes: [0, 1, 254, 255] };
      window.__ipcAnswers.get_item = { status: 400, body: '{"code":"not_found","message":"条目不存在"}' };
      window.__ipcAnswers.copy_text = { status: 400, body: '"Command copy_text not found"' };
      const saved = await api.fileSaveCopy(new Uint8Array([9, 8, 7]), '报告.pdf');
      const bytes = await api.fileContent('f1');
      const fail1 = await api.getItem('x').catch((e) => [errorCode(e), errorMessage(e)]);
      const fail2 = await api.copyText('x').catch((e) => [errorCode(e) ?? null, errorMessage(e)]);
      return { saved, bytes: [...bytes], isBytes: bytes instanceof Uint8Array, fail1, fail2, calls: window.__ipcCalls };
    });
    assert.equal(r.saved, '/home/u/文档/报告.pdf');
    assert.deepEqual(r.calls[0].body, [9, 8, 7]);
    assert.equal(r.calls[0].headers['x-zq-name'], '%E6%8A%A5%E5%91%8A.pdf');
    assert.deepEqual(JSON.parse(r.calls[1].body), { id: 'f1' });
    assert.equal(r.isBytes, true);
    assert.deepEqual(r.bytes, [0, 1, 254, 255]);
    assert.deepEqual(r.fail1, ['not_found', '条目不存在']);
    assert.deepEqual(r.fail2, [null, 'Command copy_text not found']);
    await page.close();
  });

  it('hands an event the native side dispatches to the listeners of that name', async () => {
    const { page } = await harness();
    const seen = await page.evaluate(async () => {
      const got = [];
      const off = await window.harness.onEvent('navigate', (p) => got.push(p));
      await window.harness.onEvent('vault-changed', (p) => got.push(['vault', p]));
      // What the native side evaluates in the page.
      window.__TORVANEL_EVENT__('navigate', 'settings');
      window.__TORVANEL_EVENT__('vault-changed', null);
      off();
      window.__TORVANEL_EVENT__('navigate', 'about');
      return got;
    });
    assert.deepEqual(seen, ['settings', ['vault', null]]);
    await page.close();
  });

  it('works the same through a swapped-in stub transport', async () => {
    const { page } = await harness();
    const r = await page.evaluate(async () => {
      const h = window.harness;
      const stub = h.createStubTransport();
      h.setTransport(stub);
      await h.api.repoRun('fetch');
      await h.api.syncConnect({ email: 'a@b.c', password: 'p', inviteCode: '', mode: 'register' });
      const got = [];
      await h.onEvent('repo-progress', (p) => got.push(p));
      stub.emit('repo-progress', { id: 'r1', busy: true });
      h.setTransport(h.ipcTransport);
      return { calls: stub.calls, got, ipc: window.__ipcCalls.length };
    });
    assert.deepEqual(r.calls, [
      { command: 'repo_run', args: { op: 'fetch', ids: null, root: null } },
      { command: 'sync_connect', args: { email: 'a@b.c', password: 'p', inviteCode: null, mode: 'register' } },
    ]);
    assert.deepEqual(r.got, [{ id: 'r1', busy: true }]);
    assert.equal(r.ipc, 0);
    await page.close();
  });

  for (const [hash, y] of [
    ['#/panel', 'top'],
    ['#/main', 'bottom'],
    ['#/preview?id=f', 'bottom'],
  ]) {
    it(`shows toasts at the ${y} centre in ${hash}`, async () => {
      const { page } = await open('/harness/index.html' + hash);
      await page.waitForFunction(() => window.harness !== undefined);
      await page.evaluate(() => window.harness.toast.success('已保存'));
      const toaster = page.locator('[data-sonner-toaster]');
      await toaster.waitFor({ state: 'attached' });
      assert.equal(await toaster.getAttribute('data-y-position'), y);
      assert.equal(await toaster.getAttribute('data-x-position'), 'center');
      await page.close();
    });
  }
});

describe('shared controls', () => {
  it('open a dialog with a Close button, switch, and show an icon button tooltip at once', async () => {
    const { page, problems } = await open('/harness/index.html#/controls');
    await page.getByText('open').click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('heading').textContent(), '标题');
    await page.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });

    const sw = page.getByRole('switch', { name: 'switch' });
    const box = await sw.boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height * 10) / 10], [32, 18.4]);
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'true');

    const copy = page.getByRole('button', { name: '复制' });
    assert.deepEqual(await copy.boundingBox().then((b) => [b.width, b.height]), [28, 28]);
    await copy.hover();
    await page.getByRole('tooltip').waitFor({ timeout: 30_000 });
    assert.equal(await page.getByRole('tooltip').textContent(), '复制');
    const faded = await page.getByRole('button', { name: '删除' }).evaluate((b) => getComputedStyle(b).opacity);
    assert.equal(faded, '0.3');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

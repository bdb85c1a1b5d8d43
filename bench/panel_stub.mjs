// Quick panel and web-app window figures of the built pages in headless
// Chromium over the page tests' stub transport, with ITEMS items (10,000 by
// default; every fourth a file). Measures: `panel-shown` to the focused,
// selected search box with the list painted; a search keystroke to its rows
// painted, beside the stub's own `search_items` answer time; a tab switch
// (Ctrl+4) to the file rows painted; in the web-app window, a tab click to
// the strip showing that web app. Run by hand; prints "RESULT {...}" lines.
//
//   cd web && npm run build && node ../bench/panel_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { emitResult, UNLOCKED } from './stub_stats.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const ITEMS = Number(process.env.ZQ_BENCH_ITEMS ?? 10_000);

const emit = (measure, target, values) => emitResult(measure, values, { target });

// In the page: ITEMS rows; list_items and search_items answer as the back end
// does (a search keeps every row holding the term), timing each search answer.
function install(count) {
  const { stub } = window.harness;
  const rows = [];
  for (let i = 0; i < count; i++) {
    const file = i % 4 === 3;
    rows.push({
      id: `i${i}`, type: file ? 'file' : 'api_key', title: file ? `scan-${i}.pdf` : `Key ${i} ${['openai', 'anthropic', 'deepseek'][i % 3]}`,
      subtitle: file ? 'application/pdf' : `sk-••••${String(i).padStart(4, '0')}`, provider: file ? null : ['openai', 'anthropic', 'deepseek'][i % 3],
      expires_at: null, group_id: null, tags: [], updated_at: count - i, deleted: false,
      ...(file ? { file: { mime: 'application/pdf', size: 1000 + i, category: 'document', sensitive: false, width: null, height: null, has_thumb: false, has_preview: false } } : {}),
    });
  }
  const text = JSON.stringify(rows);
  window.__searchMs = [];
  stub.answers.set('list_items', (c) => {
    const all = JSON.parse(text);
    return c.args.itemType ? all.filter((r) => r.type === c.args.itemType) : all;
  });
  stub.answers.set('search_items', (c) => {
    const start = performance.now();
    const terms = c.args.query.toLowerCase().split(/\s+/).filter(Boolean);
    const out = JSON.parse(text).filter((r) => terms.every((t) => `${r.title} ${r.subtitle} ${r.provider ?? ''}`.toLowerCase().includes(t)));
    window.__searchMs.push(performance.now() - start);
    return out;
  });
  window.__painted = (test) =>
    new Promise((resolve) => {
      const check = () => (test() ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(check));
      check();
    });
}

const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
if (built.status !== 0) throw new Error('the page-test harness did not build');
const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
const b = await startBrowser();
try {
  const apps = [1, 2, 3, 4].map((n) => ({ id: `w${n}`, name: `App ${n}`, url: `https://app${n}.example.com/` }));
  const { page } = await b.mount(
    '#/panel',
    { status: UNLOCKED, shortcut_info: null, repo_list: null, webapp_list: apps, webapp_active: null, repo_refresh: null, quota_refresh_stale: null, quota_list: [] },
    { init: { fn: install, arg: ITEMS } },
  );
  await page.setViewportSize({ width: 380, height: 560 });
  await page.locator('[data-row=i0]').waitFor();

  const shown = [];
  for (let n = 0; n < repeats; n++) {
    await page.locator('#panel-search').evaluate((el) => el.blur());
    shown.push(
      await page.evaluate(async () => {
        const start = performance.now();
        window.harness.stub.emit('panel-shown');
        const input = document.getElementById('panel-search');
        return (await window.__painted(() => document.activeElement === input && document.querySelector('[data-row=i0]'))) - start;
      }),
    );
  }
  emit('panel-shown-to-ready', 100, shown);

  const keys = [];
  const answers = [];
  for (let n = 0; n < repeats; n++) {
    await page.locator('#panel-search').fill('');
    await page.locator('[data-row=i0]').waitFor();
    const term = String(1000 + n * 37);
    const ms = await page.evaluate(async (term) => {
      const input = document.getElementById('panel-search');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      window.__searchMs.length = 0;
      const start = performance.now();
      setter.call(input, term);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const want = `i${term}`;
      const end = await window.__painted(() => document.querySelector(`[data-row="${want}"]`) && document.querySelector('[data-result-count]'));
      return [end - start, window.__searchMs[0] ?? 0];
    }, term);
    keys.push(ms[0]);
    answers.push(ms[1]);
  }
  emit('panel-key-to-rows', null, keys);
  emit('panel-search-answer', null, answers);

  await page.locator('#panel-search').fill('');
  const tabs = [];
  for (let n = 0; n < repeats; n++) {
    await page.keyboard.press('Control+1');
    await page.locator('[data-row=i0]').waitFor();
    tabs.push(
      await page.evaluate(async () => {
        const input = document.getElementById('panel-search');
        const start = performance.now();
        input.dispatchEvent(new KeyboardEvent('keydown', { key: '4', ctrlKey: true, bubbles: true }));
        return (await window.__painted(() => document.querySelector('[data-row=i3]'))) - start;
      }),
    );
  }
  emit('panel-tab-switch', 50, tabs);
  await page.close();

  // The web-app window: a tab click, the back end's `webapp-active`, the strip.
  const win = await b.mount('#/webapp', { webapp_list: apps, webapp_active: 'w1', webapp_url: null, webapp_activate: null });
  await win.page.locator('[data-strip] [data-name]').filter({ hasText: 'App 1' }).waitFor();
  await win.page.evaluate(() => {
    const { stub } = window.harness;
    stub.answers.set('webapp_activate', (c) => {
      queueMicrotask(() => stub.emit('webapp-active', c.args.id));
      return null;
    });
  });
  const switches = [];
  for (let n = 0; n < repeats; n++) {
    const target = apps[(n + 1) % apps.length];
    switches.push(
      await win.page.evaluate(async (t) => {
        const start = performance.now();
        document.querySelector(`[data-tab="${t.id}"]`).click();
        const painted = () => new Promise((resolve) => {
          const check = () => (document.querySelector('[data-strip] [data-name]')?.textContent === t.name ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(check));
          check();
        });
        return (await painted()) - start;
      }, target),
    );
  }
  emit('webapp-tab-to-strip', 50, switches);
  await win.page.close();
} finally {
  await b.close();
}

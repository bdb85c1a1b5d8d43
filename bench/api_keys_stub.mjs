// API Keys page figures of the built pages in headless Chromium over the page
// tests' stub transport answering API_KEYS generated keys, and the sizes of
// the built chunks. Run by hand through api_keys.sh; prints "RESULT {...}"
// and "BUNDLE {...}" lines.
//
//   node bench/api_keys_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle } from './bundle.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const KEYS = Number(process.env.ZQ_BENCH_KEYS ?? 10000);
const PROBES = ['main_window_probe.js', 'api_keys_probe.js'].map((f) => readFileSync(join(here, f), 'utf8'));

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const emit = (measure, values) =>
  console.log('RESULT ' + JSON.stringify({ measure, where: 'chromium-stub', median: median(values), min: Math.min(...values), max: Math.max(...values), n: values.length }));

const UNLOCKED = {
  initialized: true, unlocked: true, secret_key_on_device: true, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};

// In the page: the keys as list rows, answered through a JSON text each time.
function installKeys(count) {
  const { stub } = window.harness;
  const providers = ['openai', 'anthropic', 'deepseek', 'groq', null];
  const now = Date.now();
  const rows = [];
  for (let i = 0; i < count; i++) {
    rows.push({
      id: `key-${i}`, type: 'api_key', title: `key ${String(i).padStart(5, '0')}`, subtitle: `sk-bench-••••${String(i).padStart(4, '0')}`,
      provider: providers[i % providers.length], expires_at: null, group_id: i % 3 === 0 ? 'g1' : null, tags: [`team${i % 7}`],
      updated_at: now - i * 1000, deleted: false,
    });
  }
  const all = JSON.stringify(rows);
  const search = (q) => {
    const t = q.trim().toLowerCase();
    return rows.filter((r) => r.title.includes(t) || r.subtitle.includes(t));
  };
  stub.answers.set('list_items', (c) => (c.args.itemType === 'api_key' || !c.args.itemType ? JSON.parse(all) : []));
  stub.answers.set('search_items', (c) => JSON.parse(JSON.stringify(search(c.args.query))));
  window.__zqKeys = (q) => {
    const hits = q.trim() ? search(q) : rows;
    return { count: hits.length, first: hits[0]?.title, last: hits[hits.length - 1]?.title };
  };
}

async function pages() {
  const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the page-test harness did not build');
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', {
      status: UNLOCKED, list_trash: [], get_settings: { clipboard_clear_secs: 30 }, group_list: [{ id: 'g1', name: 'work' }], api_key_providers: [],
    });
    await page.locator('[data-screen=shell]').waitFor();
    for (const p of PROBES) await page.evaluate(p);
    await page.evaluate(installKeys, KEYS);
    const everything = await page.evaluate(() => window.__zqKeys(''));
    const clicks = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: /^概览/ }).click();
      await page.locator('main [data-page=overview]').waitFor();
      await page.evaluate((want) => window.__zqBench.armList(want, 'click'), everything);
      await page.getByRole('button', { name: /^API Keys/ }).click();
      await page.waitForFunction(() => window.__zqBench.keyResult() !== null, null, { timeout: 120_000 });
      clicks.push(await page.evaluate(() => window.__zqBench.keyResult()));
    }
    console.error(`first visit (loads the page's code): ${clicks[0].fromKey.toFixed(1)} ms`);
    emit('apikeys-click-to-list', clicks.slice(1).map((r) => r.fromKey));
    emit('apikeys-click-to-dom', clicks.slice(1).map((r) => r.shownFromKey));

    // One character narrows the list; Backspace brings all rows back (not measured).
    const field = page.getByPlaceholder('搜索API Keys');
    const keys = [];
    for (let n = 0; n < repeats; n++) {
      const c = String(n % 10);
      const want = await page.evaluate((q) => window.__zqKeys(q), c);
      await field.focus();
      await page.evaluate((w) => window.__zqBench.armList(w, 'keydown'), want);
      await page.keyboard.press(c);
      await page.waitForFunction(() => window.__zqBench.keyResult() !== null, null, { timeout: 120_000 });
      keys.push(await page.evaluate(() => window.__zqBench.keyResult()));
      await page.keyboard.press('Backspace');
      await page.waitForFunction((n) => document.querySelector('[data-testid="rows"]')?.dataset.count === String(n), everything.count, { timeout: 120_000 });
    }
    emit('apikeys-key-to-rows', keys.map((r) => r.fromKey));
    emit('apikeys-key-to-dom', keys.map((r) => r.shownFromKey));
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

bundle(web);
await pages();

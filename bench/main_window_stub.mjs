// Main-window figures of the built pages in headless Chromium, over the page
// tests' stub transport answering a vault of ITEMS generated items (unlock,
// Ctrl+K keystrokes, keystrokes in the API-key page's filter), and the sizes
// of the built chunks. Run by hand through main_window.sh; prints one
// "RESULT {...}" line per measure and one "BUNDLE {...}" line per file.
//
//   node bench/main_window_stub.mjs [repeats]
// Needs web/dist (the front-end build) and the page-test harness build
// (web/tests/page/.harness-dist, built here each time).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle } from './bundle.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const ITEMS = Number(process.env.ZQ_BENCH_ITEMS ?? 10000);
const PROBE = ['main_window_probe.js', 'api_keys_probe.js'].map((f) => readFileSync(join(here, f), 'utf8')).join('\n');

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
/** Nearest-rank 95th percentile. */
const p95 = (v) => [...v].sort((a, b) => a - b)[Math.max(0, Math.ceil(0.95 * v.length) - 1)];
const emit = (measure, values) =>
  console.log(
    'RESULT ' +
      JSON.stringify({ measure, where: 'chromium-stub', median: median(values), p95: p95(values), min: Math.min(...values), max: Math.max(...values), n: values.length, values: values.map((x) => Math.round(x * 100) / 100) }),
  );

// ── the pages over the stub ─────────────────────────────────────────────────

const NO_VAULT = {
  initialized: false, unlocked: false, secret_key_on_device: false, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};
const LOCKED = { ...NO_VAULT, initialized: true, secret_key_on_device: true };
const UNLOCKED = { ...LOCKED, unlocked: true };
const SETTINGS = { auto_lock_minutes: 15, clipboard_clear_secs: 30, file_strip_metadata: true };

// In the page: ITEMS summaries of the same mix main_window.py seeds, answered
// through a JSON text each time (as the IPC transport parses its answers).
function installVault({ count, UNLOCKED }) {
  const { stub } = window.harness;
  const words = ['OpenAI', 'DeepSeek', 'Groq', 'Stripe', 'GitHub', 'Cloudflare', 'AWS', 'Mistral', 'Sentry', 'Linear'];
  const now = Date.now();
  const day = (i) => { const d = new Date(); d.setDate(d.getDate() + (i % 400) - 30); return d.toISOString().slice(0, 10); };
  const rows = [];
  for (let i = 0; i < count; i++) {
    const w = words[i % words.length];
    const base = { id: `item-${i}`, subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: now - (count - i) * 1000, deleted: false };
    const k = i % 10;
    if (k < 4) rows.push({ ...base, type: 'api_key', title: `${w} key ${i}`, subtitle: 'sk-bench-••••' + String(i).padStart(4, '0'), expires_at: day(i), tags: [`team${i % 7}`] });
    else if (k < 6) rows.push({ ...base, type: 'note', title: `${w} note ${i}`, tags: ['notes'] });
    else if (k === 6) rows.push({ ...base, type: 'note', title: `${w} logins ${i}`, subtitle: `${w} admin · ${w} ops` });
    else if (k === 7) rows.push({ ...base, type: 'git_repo', title: `repo-${i}`, subtitle: `git@example.org:team/repo-${i}.git` });
    else if (k === 8) rows.push({ ...base, type: 'gpg_key', title: `${w} signing ${i}`, subtitle: `FP${i}` });
    else rows.push({ ...base, type: 'ai_subscription', title: `${w} plan ${i}`, subtitle: 'pro' });
  }
  rows.sort((a, b) => b.updated_at - a.updated_at);
  const hay = rows.map((r) => [r.title, r.subtitle, r.provider ?? '', ...r.tags].join(' ').toLowerCase());
  const all = JSON.stringify(rows);
  const titles = rows.map((r) => r.title.toLowerCase());
  // Titles starting with the first term come first, each part in list order
  // (as the back end ranks), split in one pass over the lower-cased titles.
  const search = (query) => {
    const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    if (terms.length === 0) return rows;
    const first = [];
    const rest = [];
    rows.forEach((r, i) => terms.every((t) => hay[i].includes(t)) && (titles[i].startsWith(terms[0]) ? first : rest).push(r));
    return first.concat(rest);
  };
  stub.answers.set('list_items', (call) => (call.args?.itemType ? JSON.parse(JSON.stringify(rows.filter((r) => r.type === call.args.itemType))) : JSON.parse(all)));
  // As the back end: `itemType` and `limit` narrow the answer, which comes
  // in a later task, as a reply over the IPC transport does; searching here
  // inside the keystroke's handler would charge the back end's work to the page.
  stub.answers.set('search_items', (call) => new Promise((resolve) => setTimeout(() => {
    let hits = search(call.args.query);
    if (call.args.itemType) hits = hits.filter((r) => r.type === call.args.itemType);
    if (call.args.limit != null) hits = hits.slice(0, call.args.limit);
    resolve(JSON.parse(JSON.stringify(hits)));
  }, 0)));
  stub.answers.set('unlock_with_password', () => {
    window.__zqBench.unlock.sent = performance.now();
    stub.answers.set('status', UNLOCKED);
    // The back end announces the unlocked vault right after answering.
    setTimeout(() => stub.emit('vault-changed'), 0);
    window.__zqBench.unlock.answered = performance.now();
    return null;
  });
  window.__zqSearch = (q) => search(q).slice(0, 30).map((r) => r.title);
  // What the API-key list shows for a query: its length and first title.
  window.__zqKeys = (q) => {
    const keys = (q.trim() ? search(q) : rows).filter((r) => r.type === 'api_key');
    return { count: keys.length, first: keys[0]?.title ?? null };
  };
  const counts = {};
  for (const r of rows) counts[r.type] = (counts[r.type] ?? 0) + 1;
  return { 'API Keys': counts.api_key ?? 0, 笔记: counts.note ?? 0, 仓库: counts.git_repo ?? 0 };
}

async function pages() {
  {
    const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
    if (built.status !== 0) throw new Error('the page-test harness did not build');
  }
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', { status: LOCKED, get_settings: SETTINGS, list_trash: [], lock: null });
    await page.evaluate(PROBE);
    const cards = await page.evaluate(installVault, { count: ITEMS, UNLOCKED });

    const unlocks = [];
    for (let n = 0; n <= repeats; n++) {
      await page.evaluate((LOCKED) => { window.harness.stub.answers.set('status', LOCKED); window.harness.stub.emit('vault-changed'); }, LOCKED);
      await page.locator('#unlock-password').waitFor();
      await page.fill('#unlock-password', 'staple-42-Kx');
      await page.evaluate((cards) => window.__zqBench.armUnlock(cards), cards);
      await page.getByRole('button', { name: '解锁', exact: true }).click();
      await page.waitForFunction(() => window.__zqBench.unlockResult() !== null);
      unlocks.push((await page.evaluate(() => window.__zqBench.unlockResult())).fromAnswer);
    }
    console.error(`first unlock (loads the shell's code): ${unlocks[0].toFixed(1)} ms`);
    emit('unlock-answer-to-overview', unlocks.slice(1));

    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder('搜索名称、服务商、标签…');
    await input.waitFor();
    const everything = await page.evaluate(() => window.__zqSearch(''));
    await page.waitForFunction((want) => window.__zqBench.resultsRead(want), everything);
    const keys = [];
    for (const c of '0123456789aeiknoprstyl') {
      if (JSON.stringify(await page.evaluate((q) => window.__zqSearch(q), c)) !== JSON.stringify(everything)) keys.push(c);
    }
    const typed = [];
    const emptied = [];
    const press = async (key, titles) => {
      await page.evaluate((t) => window.__zqBench.armKey(t), titles);
      await page.keyboard.press(key);
      await page.waitForFunction(() => window.__zqBench.keyResult() !== null);
      return page.evaluate(() => window.__zqBench.keyResult());
    };
    for (let n = 0; n < repeats; n++) {
      const c = keys[n % keys.length];
      typed.push(await press(c, await page.evaluate((q) => window.__zqSearch(q), c)));
      emptied.push(await press('Backspace', everything));
    }
    emit('search-key-to-rows', typed.map((r) => r.fromKey));
    emit('search-key-to-dom', typed.map((r) => r.shownFromKey));
    emit('search-empty-to-rows', emptied.map((r) => r.fromKey));
    emit('search-empty-to-dom', emptied.map((r) => r.shownFromKey));

    // The API-key page's own filter.
    await page.keyboard.press('Escape');
    await input.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /^API Keys/ }).first().click();
    const field = page.getByLabel('搜索API Keys');
    const all = await page.evaluate(() => window.__zqKeys(''));
    const listed = (want) => page.waitForFunction((n) => document.querySelector('[data-testid=rows]')?.dataset.count === String(n), want.count);
    await listed(all);
    const filtered = [];
    for (let n = 0; n < repeats; n++) {
      const c = '0123456789'[n % 10];
      const want = await page.evaluate((q) => window.__zqKeys(q), c);
      await page.evaluate((w) => window.__zqBench.armList(w, 'keydown'), want);
      await field.press(c);
      await page.waitForFunction(() => window.__zqBench.keyResult() !== null);
      filtered.push(await page.evaluate(() => window.__zqBench.keyResult()));
      await field.press('Backspace');
      await listed(all);
    }
    emit('page-key-to-rows', filtered.map((r) => r.fromKey));
    emit('page-key-to-dom', filtered.map((r) => r.shownFromKey));
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

bundle(web);
await pages();

// SSH keys page figures of the built pages in headless Chromium over the page
// tests' stub transport answering SSH_KEYS generated keys, beside the API Keys
// page with as many keys for the search comparison. Run by hand through
// ssh_keys.sh; prints "RESULT {...}" lines and the ratio of the two pages'
// search keystrokes.
//
//   node bench/ssh_keys_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const KEYS = Number(process.env.ZQ_BENCH_KEYS ?? 1000);
const PROBES = ['main_window_probe.js', 'api_keys_probe.js', 'ssh_keys_probe.js'].map((f) => readFileSync(join(here, f), 'utf8'));

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const emit = (measure, values) => {
  const m = median(values);
  console.log('RESULT ' + JSON.stringify({ measure, where: 'chromium-stub', median: m, min: Math.min(...values), max: Math.max(...values), n: values.length }));
  return m;
};

const UNLOCKED = {
  initialized: true, unlocked: true, secret_key_on_device: true, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};

// In the page: as many SSH keys and API keys as list rows, and an agent
// record offering the first ten keys.
function install(count) {
  const { stub } = window.harness;
  const now = Date.now();
  const rows = [];
  for (let i = 0; i < count; i++) {
    const n = String(i).padStart(5, '0');
    rows.push({
      id: `ssh-${i}`, type: 'ssh_key', title: `ssh ${n}`, subtitle: `Ed25519 · SHA256:bench${n}abcdefghijklmnopqrstuvwxyz`,
      provider: null, expires_at: null, group_id: i % 3 === 0 ? 'g1' : null, tags: [], updated_at: now - i * 1000, deleted: false,
    });
    rows.push({
      id: `key-${i}`, type: 'api_key', title: `key ${n}`, subtitle: `sk-bench-••••${n}`,
      provider: 'openai', expires_at: null, group_id: i % 3 === 0 ? 'g1' : null, tags: [], updated_at: now - i * 1000, deleted: false,
    });
  }
  const all = JSON.stringify(rows);
  const search = (q) => {
    const t = q.trim().toLowerCase();
    return rows.filter((r) => r.title.includes(t) || r.subtitle.includes(t));
  };
  stub.answers.set('list_items', (c) => JSON.parse(all).filter((r) => !c.args.itemType || r.type === c.args.itemType));
  stub.answers.set('search_items', (c) => JSON.parse(JSON.stringify(search(c.args.query))));
  stub.answers.set('ssh_agent_info', {
    mode: 'agent', running: true, error: null, endpoint: '/tmp/agent.sock', platform: 'unix',
    setup: { configured: true, config_path: null, snippet: null }, group: { id: 'g1', name: 'work' },
    offered: rows.filter((r) => r.type === 'ssh_key').slice(0, 10).map((r) => ({ id: r.id, name: r.title, from_group: false })),
    too_many: true, recent: [], persist: false, cache: null, files: null,
  });
  stub.answers.set('get_item', (c) => ({
    id: c.args.id, type: 'ssh_key', data: { name: c.args.id, algorithm: 'Ed25519', public_key: 'ssh-ed25519 AAAA', fingerprint: 'SHA256:x' },
    secret_fields: ['private_key'], updated_at: now,
  }));
  window.__zqKeys = (type, q) => {
    const hits = (q.trim() ? search(q) : rows).filter((r) => r.type === type);
    return { count: hits.length, first: hits[0]?.title };
  };
}

async function main() {
  const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the page-test harness did not build');
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', {
      status: UNLOCKED, list_trash: [], get_settings: { clipboard_clear_secs: 30 }, group_list: [{ id: 'g1', name: 'work' }],
      api_key_providers: [], ssh_exported: null,
    });
    await page.locator('[data-screen=shell]').waitFor();
    for (const p of PROBES) await page.evaluate(p);
    await page.evaluate(install, KEYS);
    const wait = () => page.waitForFunction(() => window.__zqBench.keyResult() !== null, null, { timeout: 120_000 });

    const everything = await page.evaluate(() => window.__zqKeys('ssh_key', ''));
    const clicks = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: /^概览/ }).click();
      await page.locator('main [data-page=overview]').waitFor();
      await page.evaluate((want) => window.__zqBench.armSshList(want, 'click'), everything);
      await page.getByRole('button', { name: /^私钥/ }).click();
      await wait();
      clicks.push(await page.evaluate(() => window.__zqBench.keyResult()));
    }
    console.error(`first visit (loads the page's code): ${clicks[0].fromKey.toFixed(1)} ms`);
    emit('ssh-click-to-list', clicks.slice(1).map((r) => r.fromKey));

    // One character narrows the list; Backspace brings all rows back (not measured).
    const keystrokes = async (type, placeholder, arm) => {
      const field = page.getByPlaceholder(placeholder);
      const times = [];
      for (let n = 0; n < repeats; n++) {
        const c = String(n % 10);
        const want = await page.evaluate(([t, q]) => window.__zqKeys(t, q), [type, c]);
        await field.focus();
        await page.evaluate(([w, a]) => window.__zqBench[a](w, 'keydown'), [want, arm]);
        await page.keyboard.press(c);
        await wait();
        times.push((await page.evaluate(() => window.__zqBench.keyResult())).fromKey);
        await page.keyboard.press('Backspace');
        await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid="rows"]')].some((l) => l.dataset.count === String(n)), KEYS, { timeout: 120_000 });
      }
      return times;
    };
    const ssh = emit('ssh-key-to-rows', await keystrokes('ssh_key', '搜索名称、指纹', 'armSshList'));

    await page.getByRole('button', { name: /^API Keys/ }).click();
    await page.locator('[data-page=items][data-type=api_key] [data-testid=rows]').waitFor();
    const keys = emit('apikeys-key-to-rows', await keystrokes('api_key', '搜索API Keys', 'armList'));
    console.log(`ssh/api-keys search keystroke: ${(ssh / keys).toFixed(2)} (target at most 1.20); click to list target under 500 ms`);
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

await main();

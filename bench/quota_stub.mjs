// AI quota page figures of the built pages in headless Chromium over the page
// tests' stub transport: SUBS subscriptions of five windows each. Measures
// the sidebar click to the painted cards, and a `quota-changed` to the cards
// painted with the new values. Run by hand; prints "RESULT {...}" lines.
//
//   cd web && npm run build && node ../bench/quota_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { emitResult, UNLOCKED } from './stub_stats.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const SUBS = Number(process.env.ZQ_BENCH_SUBS ?? 60);

const emit = (measure, target, values) => emitResult(measure, values, { target });

// In the page: the subscriptions, answered through a JSON text each time; `used` shifts every window.
function install(count) {
  const { stub } = window.harness;
  const now = Date.now();
  window.__used = 10;
  const rows = (used) => {
    const out = [];
    for (let i = 0; i < count; i++) {
      const windows = ['five_hour', 'weekly', 'opus', 'monthly', { minutes: 90 }].map((label, w) => ({
        label, kind: { type: 'percent' }, used_percent: (used + i + w * 7) % 100, resets_at: now + (w + 1) * 3_600_000,
      }));
      out.push({
        id: `sub-${i}`, name: `订阅 ${i}`, provider: ['claude', 'codex', 'kimi'][i % 3], auto: true, experimental: i % 3 === 2,
        source: { kind: 'local', label: '本机 Claude Code 登录', local: 'claude-code' }, plan: 'Pro',
        snapshot: { plan: 'Pro', windows, fetched_at: now - 60_000 }, error: null, checking: false, checked_at: now,
        alert_threshold: 20, low: false, renew_on: '2030-01-05', renew_in_days: 12, monthly_price: '$20',
      });
    }
    return JSON.stringify(out);
  };
  stub.answers.set('quota_list', () => JSON.parse(rows(window.__used)));
  // Painted: the last card shows the expected first value, and a frame has passed since.
  window.__painted = (want) =>
    new Promise((resolve) => {
      const check = () => {
        const last = document.querySelector(`[data-card="sub-${count - 1}"] [data-value]`);
        if (last && last.textContent === want) requestAnimationFrame(() => resolve(performance.now()));
        else requestAnimationFrame(check);
      };
      check();
    });
}

const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
if (built.status !== 0) throw new Error('the page-test harness did not build');
const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
const b = await startBrowser();
try {
  const { page } = await b.mount('#/main', {
    status: UNLOCKED, list_trash: [], list_items: [], get_settings: {}, quota_tools: [], quota_suggestions: [], quota_refresh: null,
  });
  await page.locator('[data-screen=shell]').waitFor();
  await page.evaluate(install, SUBS);
  const remaining = (used) => `剩 ${100 - ((used + SUBS - 1) % 100)}%`;

  const clicks = [];
  for (let n = 0; n <= repeats; n++) {
    await page.getByRole('button', { name: /^概览/ }).click();
    await page.locator('main [data-page=overview]').waitFor();
    const ms = await page.evaluate(async (want) => {
      const entry = [...document.querySelectorAll('nav button, aside button')].find((e) => e.textContent.startsWith('AI 余量'));
      const start = performance.now();
      entry.click();
      return (await window.__painted(want)) - start;
    }, remaining(10));
    clicks.push(ms);
  }
  console.error(`first visit (loads the page's code): ${clicks[0].toFixed(1)} ms`);
  emit('quota-click-to-cards', 300, clicks.slice(1));

  const changes = [];
  for (let n = 1; n <= repeats; n++) {
    const ms = await page.evaluate(async ([used, want]) => {
      window.__used = used;
      const start = performance.now();
      window.harness.stub.emit('quota-changed');
      return (await window.__painted(want)) - start;
    }, [10 + n, remaining(10 + n)]);
    changes.push(ms);
  }
  emit('quota-changed-to-cards', 50, changes);
  await page.close();
} finally {
  await b.close();
}

// Files page figures of the built pages in headless Chromium over the page
// tests' stub transport answering FILES photos and as many PDFs, each with a
// small JPEG thumbnail. Run by hand through files.sh; prints "RESULT {...}"
// lines and the machine's load averages ("LOAD {...}").
//
//   node bench/files_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const FILES = Number(process.env.ZQ_BENCH_FILES ?? 1000);
const PROBES = ['main_window_probe.js', 'files_probe.js'].map((f) => readFileSync(join(here, f), 'utf8'));

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => {
  const s = sorted(v);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
// Nearest rank, as main_window.py.
const p95 = (v) => sorted(v)[Math.max(0, Math.ceil((95 * v.length) / 100) - 1)];
const emit = (measure, values) =>
  console.log(
    'RESULT ' +
      JSON.stringify({ measure, where: 'chromium-stub', median: median(values), p95: p95(values), min: Math.min(...values), max: Math.max(...values), n: values.length }),
  );
const round = (l) => l.map((x) => Math.round(x * 100) / 100);

const UNLOCKED = {
  initialized: true, unlocked: true, secret_key_on_device: true, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};
const SYNC_OFF = { default_server: '', remote: null, status: { phase: 'off', last_sync_at: null, message: null, last_conflicts: 0, realtime: false } };
const IDLE = { paused: false, active: null, pending_files: 0, pending_bytes: 0, error: null };

// In the page: the photos and PDFs as list rows, and one small JPEG for every thumbnail.
async function install(count) {
  const { stub } = window.harness;
  const now = Date.now();
  const rows = [];
  for (let i = 0; i < count; i++) {
    const n = String(i).padStart(4, '0');
    const row = (id, title, file) => ({
      id, type: 'file', title, subtitle: file.mime, provider: null, expires_at: null, group_id: null, tags: [],
      updated_at: now - i * 1000, deleted: false, file: { sensitive: false, has_thumb: true, has_preview: false, ...file },
    });
    rows.push(row(`photo-${i}`, `photo-${n}.jpg`, { mime: 'image/jpeg', size: 1200, category: 'photo', width: 160, height: 120 }));
    rows.push(row(`doc-${i}`, `doc-${n}.pdf`, { mime: 'application/pdf', size: 460, category: 'document', width: null, height: null }));
  }
  const canvas = document.createElement('canvas');
  canvas.width = 160;
  canvas.height = 120;
  const g = canvas.getContext('2d');
  g.fillStyle = '#c63';
  g.fillRect(0, 0, 160, 120);
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/jpeg'));
  const jpeg = new Uint8Array(await blob.arrayBuffer());
  const all = JSON.stringify(rows);
  stub.answers.set('list_items', (c) => JSON.parse(all).filter((r) => !c.args.itemType || r.type === c.args.itemType));
  stub.answers.set('file_thumb', () => jpeg.slice());
}

async function main() {
  const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the page-test harness did not build');
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const before = loadavg();
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', {
      status: UNLOCKED, list_trash: [], get_settings: { auto_lock_minutes: 15, file_strip_metadata: true },
      sync_info: SYNC_OFF, file_transfer: IDLE, file_verified: false,
    });
    await page.locator('[data-screen=shell]').waitFor();
    for (const p of PROBES) await page.evaluate(p);
    await page.evaluate(install, FILES);
    const result = (fn) => page.waitForFunction(fn, null, { timeout: 600_000, polling: 100 }).then((h) => h.jsonValue());

    const clicks = [];
    const frames = [];
    const checks = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: /^概览/ }).click();
      await page.locator('main [data-page=overview]').waitFor();
      await page.evaluate(() => window.__zqBench.armFiles());
      await page.getByRole('button', { name: /^文件保险箱/ }).first().click();
      clicks.push(await result(() => window.__zqBench.filesResult()));
      if (n === 0) continue;
      await page.evaluate(() => window.__zqBench.scrollFiles());
      const run = await result(() => window.__zqBench.scrollResult());
      frames.push(...run.frames);
      checks.push(run);
    }
    console.error(`first visit (loads the page's code): ${clicks[0].fromClick.toFixed(1)} ms`);
    emit('files-click-to-thumbs', clicks.slice(1).map((c) => c.fromClick));
    emit('files-scroll-frame', frames);
    emit('files-thumb-calls-over-mounted', checks.map((c) => c.thumbCalls - c.mounted));
    emit('files-urls-held-over-fetched', checks.map((c) => c.urlsHeld - c.thumbCalls));
    const last = checks.at(-1);
    console.error(`last pass: ${last.mounted} entries mounted, ${last.thumbCalls} file_thumb calls, ${last.urlsHeld} object URLs held`);
    console.log('LOAD ' + JSON.stringify({ where: 'chromium-stub', before: round(before), after: round(loadavg()) }));
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

await main();

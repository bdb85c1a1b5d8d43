// Repositories page figures of the built pages in headless Chromium over the
// page tests' stub transport answering REPOS repositories: sidebar click to
// the painted list, a search keystroke to the painted rows, and the frame
// times while a `repo-progress` event arrives for every repository (as a
// pull of all of them sends). Run by hand; prints "RESULT {...}" lines.
//
//   node bench/repos_stub.mjs [repeats]      (ZQ_BENCH_REPOS, default 200)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const REPOS = Number(process.env.ZQ_BENCH_REPOS ?? 200);

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => {
  const s = sorted(v);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
// Nearest-rank 95th percentile, as the real application's half reports it.
const p95 = (v) => sorted(v)[Math.max(0, Math.ceil(0.95 * v.length) - 1)];
const emit = (measure, values, extra = {}) => {
  console.log('RESULT ' + JSON.stringify({ measure, where: 'chromium-stub', median: median(values), p95: p95(values), min: Math.min(...values), max: Math.max(...values), n: values.length, ...extra }));
};

const UNLOCKED = {
  initialized: true, unlocked: true, secret_key_on_device: true, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};

// In the page: the list, and the timing helpers.
function install(count) {
  const { stub } = window.harness;
  const status = (i) => ({ branch: 'main', oid: 'a', upstream: 'origin/main', ahead: 0, behind: i % 7 === 0 ? 1 : 0, staged: 0, modified: i % 11 === 0 ? 2 : 0, conflicted: 0, untracked: 0 });
  const repos = [];
  for (let i = 0; i < count; i++) {
    const n = String(i).padStart(4, '0');
    repos.push({
      id: `r${i}`, name: `repo${n}`, url: `git@github.com:team${i % 5}/repo${n}.git`, group_id: i % 4 === 0 ? 'g1' : null,
      group: i % 4 === 0 ? 'work' : '', default_branch: 'main', tags: [], auth_ref: null, notes: null,
      local_path: `/home/bench/code/repo${n}`, auto_pull: true, hidden: false, clone_target: null, status: status(i), state: 'ok',
      error: null, last_op: null, running: null, checked_at: Date.now(),
    });
  }
  const list = JSON.stringify({ repos, groups: [{ id: 'g1', name: 'work', dir: null, effective_dir: '/home/bench/code/work', count: count / 4 }], git_version: '2.39', git_error: null, last_fetch_at: null, root: '/home/bench/code', home: '/home/bench', batch: null });
  stub.answers.set('repo_list', () => JSON.parse(list));
  stub.answers.set('repo_refresh', null);
  stub.answers.set('secret_list', []);
  window.__status = status;
  // The page's own search rule: name, group, address and tags.
  window.__matches = (q) => repos.filter((r) => `${r.name} ${r.group} ${r.url} ${r.tags.join(' ')}`.toLowerCase().includes(q)).length;

  // Milliseconds from the next `event` to the frame after `selector` matches.
  window.__arm = (event, selector) =>
    (window.__armed = new Promise((resolve) => {
      let t0 = 0;
      const poll = () => (document.querySelector(selector) ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(poll));
      document.addEventListener(event, () => ((t0 = performance.now()), poll()), { capture: true, once: true });
    }));
  // Frame intervals while one progress event per repository arrives, `every` ms apart.
  window.__progress = (n, every) =>
    new Promise((resolve) => {
      const frames = [];
      let last = performance.now();
      let running = true;
      const frame = (t) => {
        frames.push(t - last);
        last = t;
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let i = 0;
      const tick = setInterval(() => {
        const id = `r${i % n}`;
        window.harness.stub.emit('repo-progress', { id, running: i < n ? 'pull' : null, status: window.__status(i + 1), state: 'ok', error: null });
        if (++i >= 2 * n) {
          clearInterval(tick);
          setTimeout(() => ((running = false), resolve(frames)), 100);
        }
      }, every);
    });
}

async function main() {
  const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the page-test harness did not build');
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', { status: UNLOCKED, list_trash: [], list_items: [], get_settings: {}, group_list: [] });
    await page.locator('[data-screen=shell]').waitFor();
    await page.evaluate(install, REPOS);
    const all = `[data-page=repos] [data-testid=rows][data-count="${REPOS}"]`;

    const clicks = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: /^概览/ }).click();
      await page.locator('main [data-page=overview]').waitFor();
      await page.evaluate((s) => void window.__arm('click', s), all);
      await page.getByRole('button', { name: /^仓库/ }).first().click();
      clicks.push(await page.evaluate(() => window.__armed));
    }
    console.error(`first visit (loads the page's code): ${clicks[0].toFixed(1)} ms`);
    emit('repos-click-to-list', clicks.slice(1), { target: '< 500' });

    const field = page.getByPlaceholder('搜索仓库');
    const keys = [];
    for (let n = 0; n < repeats; n++) {
      const c = String(1 + (n % 9));
      const want = await page.evaluate((c) => window.__matches(c), c);
      await field.focus();
      await page.evaluate((s) => void window.__arm('keydown', s), `[data-page=repos] [data-testid=rows][data-count="${want}"]`);
      await page.keyboard.press(c);
      keys.push(await page.evaluate(() => window.__armed));
      await page.keyboard.press('Backspace');
      await page.locator(all).waitFor();
    }
    emit('repos-key-to-rows', keys, { target: '< 50' });

    const frames = await page.evaluate(([n]) => window.__progress(n, 5), [REPOS]);
    emit('repos-progress-frame', frames, { target: 'p95 < 50' });
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

await main();

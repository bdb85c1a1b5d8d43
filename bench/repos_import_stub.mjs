// Hosting import and folder scan figures of the built pages in headless
// Chromium over the page tests' stub transport: the answer of 3,000 hosting
// rows to the painted list, a filter keystroke to the painted rows, and the
// answer of a scan of 500 clones to the painted hits. Run by hand; prints
// "RESULT {...}" lines.
//
//   node bench/repos_import_stub.mjs [repeats]   (ZQ_BENCH_ROWS, default 3000;
//                                                 ZQ_BENCH_HITS, default 500)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { emitResult, UNLOCKED } from './stub_stats.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const ROWS = Number(process.env.ZQ_BENCH_ROWS ?? 3000);
const HITS = Number(process.env.ZQ_BENCH_HITS ?? 500);

const emit = (measure, values, extra = {}) => emitResult(measure, values, extra);

// In the page: the answers (each noting when it was given) and the timing helper.
function install([rows, hits]) {
  const { stub } = window.harness;
  stub.answers.set('repo_list', { repos: [], groups: [], git_version: '2.39', git_error: null, last_fetch_at: null, root: '/home/bench/code', home: '/home/bench', batch: null });
  stub.answers.set('repo_refresh', null);
  stub.answers.set('secret_list', []);
  stub.answers.set('list_items', (c) => (c.args.itemType === 'api_key' ? [{ id: 'k1', type: 'api_key', title: 'GitHub', subtitle: '', provider: 'github', expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false }] : []));
  stub.answers.set('get_item', { id: 'k1', data: {} });
  const remote = Array.from({ length: rows }, (_, i) => {
    const name = `repo${String(i).padStart(4, '0')}`;
    return {
      name, group: `team${i % 30}`, full_name: `team${i % 30}/${name}`, ssh_url: `git@github.com:team${i % 30}/${name}.git`,
      https_url: `https://github.com/team${i % 30}/${name}.git`, default_branch: 'main', description: i % 3 ? `about ${name}` : null,
      private: i % 2 === 0, fork: i % 5 === 0, archived: i % 7 === 0, pushed_at: '2025-01-02T03:04:05Z', exists: i % 50 === 0,
    };
  });
  const remoteText = JSON.stringify(remote);
  const scanText = JSON.stringify(
    Array.from({ length: hits }, (_, i) => ({
      path: `/home/bench/code/p${String(i).padStart(3, '0')}`, remote_url: i % 10 ? `git@github.com:team/p${i}.git` : null, branch: 'main',
      name: `p${i}`, group: 'team', matched_id: i % 4 === 0 ? `r${i}` : null, matched_name: i % 4 === 0 ? `p${i}` : null, linked: i % 8 === 0,
    })),
  );
  // The answer's time is when the page gets its value: what follows is the page's work.
  stub.answers.set('repo_remote_list', () => ((window.__answered = performance.now()), JSON.parse(remoteText)));
  stub.answers.set('repo_scan', () => ((window.__answered = performance.now()), JSON.parse(scanText)));
  stub.answers.set('repo_pick_folder', '/home/bench/code');
  window.__visible = (q) => remote.filter((r) => !r.archived && `${r.full_name} ${r.description ?? ''}`.toLowerCase().includes(q)).length;

  // Milliseconds from the next `event` (or the next answer) to the frame after `selector` matches.
  window.__arm = (event, selector) =>
    (window.__armed = new Promise((resolve) => {
      let t0 = 0;
      const poll = () => (document.querySelector(selector) ? requestAnimationFrame(() => resolve(performance.now() - (event === 'answer' ? window.__answered : t0))) : requestAnimationFrame(poll));
      if (event === 'answer') return poll();
      document.addEventListener(event, () => ((t0 = performance.now()), poll()), { capture: true, once: true });
    }));
}

async function main() {
  const built = spawnSync('npx', ['vite', 'build', '-c', 'tests/page/vite.harness.config.ts'], { cwd: web, stdio: 'inherit' });
  if (built.status !== 0) throw new Error('the page-test harness did not build');
  const { startBrowser } = await import(join(web, 'tests/page/browser.mjs'));
  const b = await startBrowser();
  try {
    const { page, problems } = await b.mount('#/main', { status: UNLOCKED, list_trash: [], list_items: [], get_settings: {}, group_list: [] });
    await page.locator('[data-screen=shell]').waitFor();
    await page.evaluate(install, [ROWS, HITS]);
    await page.getByRole('button', { name: /^仓库/ }).first().click();
    await page.getByText('还没有仓库').waitFor();

    const dialog = page.locator('[data-dialog="hosting-import"]');
    const all = `[data-dialog="hosting-import"] [data-testid=remote-rows][data-count="${await page.evaluate(() => window.__visible(''))}"] li`;
    const reads = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: '从 GitHub 等导入' }).click();
      await dialog.getByRole('button', { name: '读取仓库列表' }).waitFor();
      await page.evaluate((s) => void window.__arm('answer', s), all);
      await dialog.getByRole('button', { name: '读取仓库列表' }).click();
      reads.push(await page.evaluate(() => window.__armed));
      if (n < repeats) {
        await dialog.getByRole('button', { name: '取消' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
    }
    console.error(`first read (loads the dialog's code): ${reads[0].toFixed(1)} ms`);
    emit('hosting-answer-to-rows', reads.slice(1), { target: '< 500' });

    const field = dialog.getByPlaceholder('筛选');
    const keys = [];
    for (let n = 0; n < repeats; n++) {
      const c = String(1 + (n % 9));
      const want = await page.evaluate((c) => window.__visible(c), c);
      await field.focus();
      await page.evaluate((s) => void window.__arm('keydown', s), `[data-dialog="hosting-import"] [data-testid=remote-rows][data-count="${want}"]`);
      await page.keyboard.press(c);
      keys.push(await page.evaluate(() => window.__armed));
      await page.keyboard.press('Backspace');
      await page.locator(all).first().waitFor();
    }
    emit('hosting-key-to-rows', keys, { target: '< 50' });
    await dialog.getByRole('button', { name: '取消' }).click();

    const scanDialog = page.locator('[data-dialog="folder-scan"]');
    const scans = [];
    for (let n = 0; n <= repeats; n++) {
      await page.getByRole('button', { name: '扫描本地目录' }).click();
      const button = scanDialog.getByRole('button', { name: n === 0 ? '选择目录…' : '换个目录' });
      await button.waitFor();
      await page.evaluate((s) => void window.__arm('answer', s), `[data-dialog="folder-scan"] [data-testid=hit-rows][data-count="${HITS}"] li`);
      await button.click();
      scans.push(await page.evaluate(() => window.__armed));
      await scanDialog.getByRole('button', { name: '取消' }).click();
      await scanDialog.waitFor({ state: 'detached' });
    }
    emit('scan-answer-to-hits', scans.slice(1), { target: '< 300' });
    if (problems.length) console.error('page problems:\n' + problems.join('\n'));
  } finally {
    await b.close();
  }
}

await main();

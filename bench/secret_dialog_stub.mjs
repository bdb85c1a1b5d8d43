// Secret files dialog figures of the built pages in headless Chromium over the
// page tests' stub transport: one repository with FILES tracked secret files.
// Measures the click on the row menu's "密档（n）" to every row painted, the
// first opening (rows fetched) and the later ones (rows from the cache, then
// fetched again). Run by hand; prints "RESULT {...}" lines.
//
//   cd web && npm run build && node ../bench/secret_dialog_stub.mjs [repeats]   (ZQ_BENCH_FILES, default 200)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { emitResult, UNLOCKED } from './stub_stats.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const FILES = Number(process.env.ZQ_BENCH_FILES ?? 200);

const emit = (measure, target, values) => emitResult(measure, values, { target });
const KINDS = ['in_sync', 'local_changed', 'vault_changed', 'conflict', 'other_device', 'blocked'];

// In the page: one repository and its files, answered through a JSON text each time.
function install([count, kinds]) {
  const { stub } = window.harness;
  const now = Date.now();
  const repo = {
    id: 'r1', name: 'big', url: 'git@github.com:ann/big.git', group_id: null, group: '', default_branch: null, tags: [], auth_ref: null,
    notes: null, local_path: '/home/ann/src/big', auto_pull: true, hidden: false, clone_target: null,
    status: { branch: 'main', oid: 'a', upstream: 'origin/main', ahead: 0, behind: 0, staged: 0, modified: 0, conflicted: 0, untracked: 0 },
    state: 'ok', error: null, last_op: null, running: null, checked_at: now,
  };
  stub.answers.set('repo_list', { repos: [repo], groups: [], git_version: '2.39.5', git_error: null, last_fetch_at: null, root: '/home/ann/src', home: '/home/ann', batch: null });
  const rows = [];
  for (let i = 0; i < count; i++) {
    const kind = kinds[i % kinds.length];
    rows.push({
      id: `s${i}`, repo_id: 'r1', path: `config/service-${String(i).padStart(3, '0')}/.env`, scope: i % 4 === 0 ? 'device' : 'all',
      mine: i % 8 === 0, owner_name: 'bob-desktop', edited_on: 'ann-laptop', notes: null, size: 200 + i * 37, updated_at: now - i * 60_000,
      conflict: kind === 'conflict' ? { edited_on: 'bob-desktop', at: now, size: 10 } : null,
      state: kind === 'blocked' ? { kind, reason: '没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除' } : { kind }, checked_at: now,
    });
  }
  const text = JSON.stringify(rows);
  stub.answers.set('secret_list', () => JSON.parse(text));
  window.__painted = (last) =>
    new Promise((resolve) => {
      const check = () => {
        if (document.querySelector(`[data-dialog=secrets] [data-secret="${last}"]`)) requestAnimationFrame(() => resolve(performance.now()));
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
    status: UNLOCKED, list_trash: [], list_items: [], get_settings: { secret_auto: false }, group_list: [], repo_refresh: null, secret_check: null,
  });
  await page.locator('[data-screen=shell]').waitFor();
  await page.evaluate(install, [FILES, KINDS]);
  await page.getByRole('button', { name: /^仓库/ }).first().click();
  await page.locator('[data-row=r1]').waitFor();
  const last = `config/service-${String(FILES - 1).padStart(3, '0')}/.env`;

  const opens = [];
  for (let n = 0; n <= repeats; n++) {
    await page.locator('[data-row=r1]').getByRole('button', { name: '更多' }).click();
    await page.getByRole('menuitem', { name: /^密档/ }).waitFor();
    const ms = await page.evaluate(async (last) => {
      const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.startsWith('密档'));
      const start = performance.now();
      item.click();
      return (await window.__painted(last)) - start;
    }, last);
    opens.push(ms);
    await page.keyboard.press('Escape');
    await page.locator('[data-dialog=secrets]').waitFor({ state: 'detached' });
  }
  emit('secret-dialog-first-open-to-rows', 300, opens.slice(0, 1));
  emit('secret-dialog-open-to-rows', 300, opens.slice(1));
  await page.close();
} finally {
  await b.close();
}

// Server administration figures of the built pages in headless Chromium over
// the page tests' stub transport: USERS users and INVITES invites. Measures
// the sidebar click to the painted section (all three reads answered), and
// an action (停用) to the section repainted after its three reads. Run by
// hand; prints "RESULT {...}" lines.
//
//   cd web && npm run build && node ../bench/admin_stub.mjs [repeats]
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { emitResult, UNLOCKED } from './stub_stats.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const web = join(here, '..', 'web');
const repeats = Number(process.argv[2] ?? 20);
const USERS = Number(process.env.ZQ_BENCH_USERS ?? 2000);
const INVITES = Number(process.env.ZQ_BENCH_INVITES ?? 500);

const emit = (measure, target, values) => emitResult(measure, values, { target });

// In the page: the three lists answered through a JSON text each time; `round` renames the third user.
function install([users, invites]) {
  const { stub } = window.harness;
  const now = Date.now();
  window.__round = 0;
  const userList = (round) =>
    JSON.stringify(Array.from({ length: users }, (_, i) => ({
      id: `u${i}`, email: i === 2 ? `mark-${round}@example.com` : `user${i}@example.com`, role: i === 0 ? 'admin' : 'member',
      created_at: now - i * 60_000, disabled: i % 7 === 0, device_count: i % 4, item_count: i * 3, used_bytes: i * 40_000, quota_bytes: null,
    })));
  const inviteList = JSON.stringify(Array.from({ length: invites }, (_, i) => ({
    id: `i${i}`, note: i % 3 ? `邀请 ${i}` : null, created_at: now - i * 3_600_000, expires_at: now + (i % 9 - 2) * 86_400_000,
    used_at: i % 5 === 0 ? now - 1000 : null, used_by_email: i % 5 === 0 ? `used${i}@example.com` : null,
  })));
  stub.answers.set('admin_list_users', () => JSON.parse(userList(window.__round)));
  stub.answers.set('admin_list_invites', () => JSON.parse(inviteList));
  stub.answers.set('admin_stats', () => ({ accounts: users, items: users * 30, disk_total_bytes: 1e12, disk_free_bytes: 5e10, version: '1.0.0' }));
  stub.answers.set('admin_update_user', null);
  // Painted: the marked user row holds the expected address, the invites and statistics are there, and a frame has passed since.
  window.__painted = (want) =>
    new Promise((resolve) => {
      const check = () => {
        if (document.querySelector(`[data-users] [data-user="${want}"]`) && document.querySelector('[data-invite="i0"]') && document.querySelector('[data-stat=accounts] [data-value]')?.textContent === String(users))
          requestAnimationFrame(() => resolve(performance.now()));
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
  const remote = { server_url: 'https://s', email: 'user0@example.com', device_id: 'd', role: 'admin', last_seen_revision: 1, last_sync_at: null };
  const { page } = await b.mount('#/main', {
    status: UNLOCKED, list_trash: [], list_items: [], get_settings: {}, list_devices: [],
    sync_info: { default_server: 'https://s', remote, status: { phase: 'idle', last_sync_at: null, message: null, last_conflicts: 0, realtime: true } },
  });
  await page.locator('[data-screen=shell]').waitFor();
  await page.evaluate(install, [USERS, INVITES]);

  const shown = [];
  for (let n = 0; n <= repeats; n++) {
    await page.getByRole('button', { name: /^概览/ }).click();
    await page.locator('main [data-page=overview]').waitFor();
    const ms = await page.evaluate(async (want) => {
      const entry = [...document.querySelectorAll('nav button, aside button')].find((e) => e.textContent.startsWith('同步与设备'));
      const start = performance.now();
      entry.click();
      return (await window.__painted(want)) - start;
    }, 'mark-0@example.com');
    shown.push(ms);
  }
  console.error(`first visit (loads the page's code): ${shown[0].toFixed(1)} ms`);
  emit('admin-shown-to-painted', 500, shown.slice(1));

  const actions = [];
  for (let n = 1; n <= repeats; n++) {
    const ms = await page.evaluate(async ([round, want]) => {
      window.__round = round;
      const button = [...document.querySelectorAll('[data-users] [data-user="user1@example.com"] button')].find((e) => e.textContent === '停用' || e.textContent === '启用');
      const start = performance.now();
      button.click();
      return (await window.__painted(want)) - start;
    }, [n, `mark-${n}@example.com`]);
    actions.push(ms);
  }
  emit('admin-action-to-repainted', 300, actions);
  await page.close();
} finally {
  await b.close();
}

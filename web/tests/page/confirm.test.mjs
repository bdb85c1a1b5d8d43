// The signature confirmation window in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, startBrowser } from './browser.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

let NOW = 0;

const request = (id, extra = {}) => ({
  id,
  key_id: 'k1',
  key_name: 'work laptop',
  fingerprint: 'SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG',
  app: 'GNOME Terminal',
  commands: ['git', 'ssh'],
  origin: 'GNOME Terminal · git',
  host: '127.0.0.1:2222',
  forwarded: false,
  locked: false,
  deadline: NOW + 60_000,
  ...extra,
});

const text = (page, selector) => page.locator(selector).innerText();

// The page's clock stands at NOW (its timers still run), so the Enter delay
// and the countdown move only when the test sets the time.
async function open(view) {
  NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
  const { page, problems } = await b.mount('#/confirm', { ssh_confirm_pending: view(), ssh_confirm_answer: null }, { clock: true, now: NOW });
  await page.getByTestId('confirm-title').waitFor();
  return { page, problems };
}
const at = (page, ms) => page.clock.setFixedTime(NOW + ms);
const countdown = (page, expected) =>
  page.waitForFunction((t) => document.querySelector('[data-testid=confirm-countdown]')?.textContent === t, expected);

const answers = (page) => callsOf(page, 'ssh_confirm_answer');

describe('confirmation window', () => {
  it('shows the request, its program, host, forwarding warning, countdown and queue', async () => {
    const { page, problems } = await open(() => ({ request: request(7, { forwarded: true }), queued: 3 }));
    await page.getByTestId('confirm-title').waitFor();
    assert.equal(await text(page, '[data-testid=confirm-title]'), 'GNOME Terminal 请求使用私钥');
    assert.equal(await text(page, '[data-testid=confirm-commands]'), 'git → ssh');
    assert.equal(await text(page, '[data-testid=confirm-host]'), '127.0.0.1:2222');
    assert.match(await text(page, '[data-testid=confirm-forwarded]'), /ssh -A/);
    assert.match(await text(page, '#confirm-remember'), /^本次解锁期间，GNOME Terminal · git 使用这把私钥不再询问$/);
    assert.equal(await text(page, '[data-testid=confirm-countdown]'), '60 秒后自动拒绝 · 还有 2 个请求');
    await b.checkA11y(page, 'confirm window');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('falls back to 未知程序, leaves out empty rows, turns amber at 10 s and never counts below 0', async () => {
    const { page } = await open(() => ({ request: request(1, { app: null, commands: [], host: null, locked: true }), queued: 1 }));
    await page.getByTestId('confirm-title').waitFor();
    assert.equal(await text(page, '[data-testid=confirm-title]'), '未知程序 请求使用私钥');
    assert.equal(await page.getByTestId('confirm-commands').count(), 0);
    assert.equal(await page.getByTestId('confirm-host').count(), 0);
    assert.match(await text(page, '#confirm-remember'), /^保险库锁定期间/);
    assert.equal(await text(page, '[data-testid=confirm-countdown]'), '60 秒后自动拒绝');
    const amber = () => page.getByTestId('confirm-countdown').evaluate((e) => e.className.includes('amber'));
    assert.equal(await amber(), false);
    await at(page, 49_001);
    await countdown(page, '11 秒后自动拒绝');
    assert.equal(await amber(), false);
    await at(page, 50_000);
    await countdown(page, '10 秒后自动拒绝');
    assert.equal(await amber(), true);
    await at(page, 70_000);
    await countdown(page, '0 秒后自动拒绝');
    await page.close();
  });

  it('ignores Enter for a second, then allows once; Escape denies at once', async () => {
    const { page } = await open(() => ({ request: request(3), queued: 2 }));
    await page.getByTestId('confirm-title').waitFor();
    await at(page, 999);
    await page.keyboard.press('Enter');
    assert.deepEqual(await answers(page), []);
    await at(page, 1_000);
    await answer(page, 'ssh_confirm_pending', { request: request(4), queued: 1 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'ssh_confirm_answer'));
    assert.deepEqual(await answers(page), [{ id: 3, answer: 'once' }]);

    // The next request has its own delay; Escape needs none.
    await page.locator('[data-testid=confirm-title]').waitFor();
    await at(page, 1_500);
    await page.keyboard.press('Enter');
    assert.equal((await answers(page)).length, 1);
    await answer(page, 'ssh_confirm_pending', null);
    await page.keyboard.press('Escape');
    await page.getByText('没有待确认的请求').waitFor();
    assert.deepEqual(await answers(page), [{ id: 3, answer: 'once' }, { id: 4, answer: 'deny' }]);
    await page.close();
  });

  it('remembers with the box ticked, and shows a new request unticked', async () => {
    const { page } = await open(() => ({ request: request(5), queued: 1 }));
    const box = page.getByRole('checkbox');
    await box.click();
    assert.equal(await box.getAttribute('aria-checked'), 'true');
    await at(page, 1_000);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'ssh_confirm_answer'));
    assert.deepEqual(await answers(page), [{ id: 5, answer: 'remember' }]);

    // Ticked again, then a different request arrives (another expired).
    await box.click();
    await answer(page, 'ssh_confirm_pending', { request: request(6), queued: 1 });
    await emit(page, 'agent-confirm');
    await page.waitForFunction(() => document.querySelector('[role=checkbox]')?.getAttribute('aria-checked') === 'false');
    await page.getByRole('button', { name: '允许' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'ssh_confirm_answer').length === 2);
    assert.deepEqual((await answers(page))[1], { id: 6, answer: 'once' });
    await page.close();
  });
});

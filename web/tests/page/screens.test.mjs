// The main window's screens in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, focusedId, startBrowser, unfail } from './browser.mjs';
import { LOCKED, NO_VAULT, UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const SETTINGS = { auto_lock_minutes: 15, clipboard_clear_secs: 30, file_strip_metadata: true };

const text = (page, selector) => page.locator(selector).innerText();
// Asserts that the text of `selector` comes to match `pattern`: a list can
// render again while its data settles, on a slow machine more than once.
async function assertTextSettles(page, selector, pattern) {
  const end = Date.now() + 20_000;
  let last = await text(page, selector);
  while (!pattern.test(last) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    last = await text(page, selector);
  }
  assert.match(last, pattern);
}

async function assertClean(problems) {
  assert.deepEqual(problems, []);
}

// ── creation and first sign-in ─────────────────────────────────────────────

describe('vault creation', () => {
  const fill = async (page, password, confirm, email = '') => {
    await page.fill('#create-email', email);
    await page.fill('#create-password', password);
    await page.fill('#create-confirm', confirm);
  };

  it('checks the length in code points before the confirmation, and rates while typing', async () => {
    const { page, problems } = await b.mount('#/main', { status: NO_VAULT });
    await page.getByRole('heading', { name: '创建保险库' }).waitFor();
    assert.equal(await focusedId(page), 'create-password');
    // Until the shortcut is known (the command is not built yet) the default shows.
    assert.match(await text(page, '[data-testid=hero-shortcut]'), /全局快捷键 Ctrl\+Shift\+Space，3 秒拿到要用的 Key。/);

    assert.equal(await page.locator('[data-testid=strength]').count(), 0);
    await fill(page, '九个字的密码九个字', 'different');
    assert.equal(await text(page, '[data-testid=strength]'), '太短');
    await page.getByRole('button', { name: '创建保险库' }).click();
    assert.equal(await text(page, '[data-testid=form-error]'), '主密码至少 10 个字符');

    await fill(page, '十个字的中文密码短句', 'different');
    assert.equal(await text(page, '[data-testid=strength]'), '一般');
    await page.keyboard.press('Enter');
    await page.getByText('两次输入的主密码不一致').waitFor();
    assert.deepEqual(await callsOf(page, 'create_vault'), []);
    await b.checkA11y(page, 'create form');
    await assertClean(problems);
    await page.close();
  });

  it('sends a blank e-mail as null, shows the kit once and waits for the acknowledgement', async () => {
    const { page, problems } = await b.mount('#/main', { status: NO_VAULT });
    await fill(page, 'correct horse battery', 'correct horse battery', '   ');
    await page.getByRole('switch', { name: '生成恢复码' }).click();
    await answer(page, 'create_vault', { secret_key: 'ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123', recovery_code: null });
    await page.getByRole('button', { name: '创建保险库' }).click();
    await page.getByRole('heading', { name: '保存恢复信息' }).waitFor();
    assert.deepEqual(await callsOf(page, 'create_vault'), [
      { password: 'correct horse battery', email: null, withRecoveryCode: false },
    ]);
    assert.equal(await text(page, '[data-testid="Secret Key"]'), 'ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123');
    assert.equal(await page.locator('[data-testid="恢复码"]').count(), 0);

    // The back end reports the new vault unlocked: the kit stays all the same.
    await answer(page, 'status', UNLOCKED);
    await emit(page, 'vault-changed');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'status').length >= 2);
    const start = page.getByRole('button', { name: '开始使用' });
    assert.equal(await start.isDisabled(), true);
    await b.checkA11y(page, 'recovery kit');

    // Printing leaves the print button out.
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.getByRole('button', { name: '打印' }).isVisible(), false);
    assert.equal(await start.isVisible(), true);
    await page.emulateMedia({ media: 'screen' });

    await page.getByText('我已离线保存以上内容，并理解丢失后无法恢复').click();
    assert.equal(await page.getByRole('checkbox').getAttribute('aria-checked'), 'true');
    await start.click();
    await page.locator('[data-screen=shell]').waitFor();
    assert.equal(await page.getByText('ZQ1-ABCDEF').count(), 0);
    await assertClean(problems);
    await page.close();
  });

  it('keeps the form after a failed creation and lets the status decide the screen again', async () => {
    const { page } = await b.mount('#/main', { status: NO_VAULT });
    await fill(page, 'correct horse battery', 'correct horse battery', ' me@example.org ');
    await fail(page, 'create_vault', { code: 'keystore', message: '无法写入系统密钥库' });
    await page.getByRole('button', { name: '创建保险库' }).click();
    await page.getByText('无法写入系统密钥库').waitFor();
    assert.deepEqual((await callsOf(page, 'create_vault'))[0], {
      password: 'correct horse battery',
      email: 'me@example.org',
      withRecoveryCode: true,
    });
    assert.equal(await page.inputValue('#create-password'), 'correct horse battery');
    // A vault left behind by the failed attempt: the unlock screen takes over.
    await answer(page, 'status', LOCKED);
    await emit(page, 'vault-changed');
    await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
    await page.close();
  });
});

describe('sign-in on a new device', () => {
  it('needs all three fields and shows the failure in the form', async () => {
    const { page, problems } = await b.mount('#/main', { status: NO_VAULT });
    await page.getByRole('button', { name: '登录已有账号' }).click();
    await page.getByRole('heading', { name: '登录已有账号' }).waitFor();
    assert.equal(await focusedId(page), 'login-email');
    const submit = page.getByRole('button', { name: '登录并同步' });
    await page.fill('#login-email', 'me@example.org');
    await page.fill('#login-password', 'pw');
    assert.equal(await submit.isDisabled(), true);
    await page.fill('#login-secret-key', ' ZQ1-abc ');
    assert.equal(await submit.isDisabled(), false);
    await b.checkA11y(page, 'sign-in form');
    await submit.click();
    // The back end has no such command yet: its own text shows in the red box.
    await page.getByText('Command sync_login_new_device not found').waitFor();
    assert.deepEqual(await callsOf(page, 'sync_login_new_device'), [
      { email: 'me@example.org', password: 'pw', secretKey: ' ZQ1-abc ' },
    ]);
    assert.equal(await page.inputValue('#login-password'), 'pw');
    await page.getByRole('button', { name: '创建新的保险库' }).click();
    await page.getByRole('heading', { name: '创建保险库' }).waitFor();
    await assertClean(problems);
    await page.close();
  });

  it('cancels during the key derivation: the back end is told and the form is as before', async () => {
    const { page, problems } = await b.mount('#/main', { status: NO_VAULT, sync_cancel_login: null });
    await page.evaluate(() => {
      window.__held = [];
      window.harness.stub.answers.set('sync_login_new_device', () => new Promise((r, j) => window.__held.push(j)));
    });
    await page.getByRole('button', { name: '登录已有账号' }).click();
    await page.fill('#login-email', 'me@example.org');
    await page.fill('#login-password', 'pw');
    await page.fill('#login-secret-key', 'ZQ1-abc');
    const submit = page.getByRole('button', { name: '登录并同步' });
    await submit.click();
    await page.getByRole('button', { name: '正在登录并解密…' }).waitFor();
    await page.getByRole('button', { name: '取消' }).click();

    // At once, while the left call still runs.
    await submit.waitFor();
    assert.equal(await submit.isDisabled(), false);
    assert.equal(await page.getByRole('button', { name: '取消' }).count(), 0);
    assert.deepEqual(await callsOf(page, 'sync_cancel_login'), [{}]);
    assert.deepEqual([await page.inputValue('#login-email'), await page.inputValue('#login-password'), await page.inputValue('#login-secret-key')], ['me@example.org', 'pw', 'ZQ1-abc']);

    // The left call ends as cancelled and shows nothing; the next press is
    // sent after it and answered as usual.
    await submit.click();
    await page.getByRole('button', { name: '取消' }).waitFor();
    assert.equal((await callsOf(page, 'sync_login_new_device')).length, 1);
    await page.evaluate(() => window.__held[0]({ code: 'cancelled', message: '登录已取消' }));
    await page.waitForFunction(() => window.__held.length === 2);
    await page.evaluate(() => window.__held[1]({ code: 'invalid_credentials', message: '邮箱或主密码不正确' }));
    await page.getByText('邮箱或主密码不正确').waitFor();
    assert.equal(await page.getByText('登录已取消').count(), 0);
    await assertClean(problems);
    await page.close();
  });

  it('creates a vault only after a sign-in cancelled a moment ago has ended', async () => {
    const { page, problems } = await b.mount('#/main', { status: NO_VAULT, sync_cancel_login: null });
    await page.evaluate(() => {
      window.__held = [];
      window.harness.stub.answers.set('sync_login_new_device', () => new Promise((r, j) => window.__held.push(j)));
    });
    await page.getByRole('button', { name: '登录已有账号' }).click();
    await page.fill('#login-email', 'me@example.org');
    await page.fill('#login-password', 'pw');
    await page.fill('#login-secret-key', 'ZQ1-abc');
    await page.getByRole('button', { name: '登录并同步' }).click();
    await page.getByRole('button', { name: '取消' }).click();
    await page.getByRole('button', { name: '创建新的保险库' }).click();

    // The left sign-in may still be making its local vault: creating waits.
    await answer(page, 'create_vault', { secret_key: 'ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123', recovery_code: null });
    await page.fill('#create-password', 'correct horse battery');
    await page.fill('#create-confirm', 'correct horse battery');
    await page.getByRole('button', { name: '创建保险库' }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(await callsOf(page, 'create_vault'), []);
    await page.evaluate(() => window.__held[0]({ code: 'cancelled', message: '登录已取消' }));
    await page.getByRole('heading', { name: '保存恢复信息' }).waitFor();
    assert.equal((await callsOf(page, 'create_vault')).length, 1);
    await assertClean(problems);
    await page.close();
  });
});

// ── unlock ──────────────────────────────────────────────────────────────────

describe('unlock screen', () => {
  it('sends nothing for an empty password and focuses by the failure', async () => {
    const { page, problems } = await b.mount('#/main', { status: LOCKED });
    await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
    assert.equal(await focusedId(page), 'unlock-password');
    assert.equal(await page.locator('#unlock-secret-key').count(), 0);
    // Linux: biometrics unsupported, so neither button nor hint.
    assert.equal(await page.getByRole('button', { name: /使用/ }).count(), 0);
    assert.equal(await page.locator('[data-testid=bio-hint]').count(), 0);
    assert.match(await page.locator('main p').last().innerText(), /零知识加密，主密码不会离开这台电脑 · Ctrl\+Shift\+L 随时锁定/);
    await b.checkA11y(page, 'unlock screen');

    await page.keyboard.press('Enter');
    assert.deepEqual(await callsOf(page, 'unlock_with_password'), []);

    await fail(page, 'unlock_with_password', { code: 'wrong_credentials', message: '主密码或 Secret Key 不正确' });
    await page.fill('#unlock-password', 'wrong one');
    await page.keyboard.press('Enter');
    await page.getByText('主密码或 Secret Key 不正确').waitFor();
    const sel = await page.evaluate(() => {
      const el = document.activeElement;
      return [el.id, el.selectionStart, el.selectionEnd];
    });
    assert.deepEqual(sel, ['unlock-password', 0, 'wrong one'.length]);

    await fail(page, 'unlock_with_password', {
      code: 'secret_key_missing',
      message: '本机没有保存 Secret Key，请输入恢复包上的 Secret Key',
    });
    await page.keyboard.press('Enter');
    await page.locator('#unlock-secret-key').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'unlock-secret-key');
    assert.equal(await page.locator('[data-testid=form-error]').innerText(), '本机没有保存 Secret Key，请输入恢复包上的 Secret Key');
    assert.deepEqual(await callsOf(page, 'unlock_with_password'), [
      { password: 'wrong one', secretKey: null },
      { password: 'wrong one', secretKey: null },
    ]);
    await b.checkA11y(page, 'unlock screen with Secret Key');
    await assertClean(problems);
    await page.close();
  });

  it('asks for the Secret Key from the start on a device without one and selects it on a format error', async () => {
    const { page } = await b.mount('#/main', { status: { ...LOCKED, secret_key_on_device: false } });
    await page.locator('#unlock-secret-key').waitFor();
    await page.getByText('本机没有保存 Secret Key，请照恢复包输入，验证通过后会存进系统密钥库。').waitFor();
    await fail(page, 'unlock_with_password', { code: 'secret_key_format', message: 'Secret Key 格式不正确' });
    await page.fill('#unlock-password', 'pw');
    await page.fill('#unlock-secret-key', 'ZQ1-nope');
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByText('Secret Key 格式不正确').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'unlock-secret-key');
    assert.deepEqual(
      await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]),
      [0, 'ZQ1-nope'.length],
    );
    // An empty Secret Key goes out as null.
    await page.fill('#unlock-secret-key', '');
    await unfail(page, 'unlock_with_password');
    await answer(page, 'unlock_with_password', null);
    await page.getByRole('button', { name: '解锁' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'unlock_with_password').length === 2);
    assert.deepEqual((await callsOf(page, 'unlock_with_password'))[1], { password: 'pw', secretKey: null });
    // Success empties the password; the status change replaces the view.
    assert.equal(await page.inputValue('#unlock-password'), '');
    await page.close();
  });

  it('offers biometrics only when the status says they can work, and is silent when the prompt is dismissed', async () => {
    const ready = { ...LOCKED, biometric_supported: true, biometric_available: true, biometric_enabled: true };
    const { page, problems } = await b.mount('#/main', { status: ready });
    const button = page.getByRole('button', { name: '使用 生物识别' });
    await button.waitFor();
    await page.getByText('或', { exact: true }).waitFor();
    await fail(page, 'unlock_with_biometric', { code: 'cancelled', message: '用户取消了验证' });
    await button.click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'unlock_with_biometric'));
    await page.waitForFunction(() => document.activeElement?.id === 'unlock-password');
    assert.equal(await page.locator('[data-testid=form-error]').count(), 0);
    await fail(page, 'unlock_with_biometric', { code: 'biometric_failed', message: '生物识别密钥已变化，请用主密码解锁后重新启用' });
    await button.click();
    await page.getByText('生物识别密钥已变化，请用主密码解锁后重新启用').waitFor();
    await b.checkA11y(page, 'unlock with biometrics');

    // The 14-day rule: no button, no hint, the banner instead.
    await answer(page, 'status', { ...ready, password_required: true });
    await emit(page, 'vault-changed');
    await page.getByText('已超过 14 天没有输入主密码，这次请输入主密码，防止遗忘。').waitFor();
    assert.equal(await button.count(), 0);
    assert.equal(await page.locator('[data-testid=bio-hint]').count(), 0);

    // Pending and available: the hint says how it completes.
    await answer(page, 'status', { ...ready, biometric_pending: true });
    await emit(page, 'vault-changed');
    await page.getByText('用主密码解锁后，生物识别 解锁即完成启用').waitFor();
    await assertClean(problems);
    await page.close();
  });

  it('polls the status every 3 seconds while the sensor is away and the page is visible', async () => {
    const away = { ...LOCKED, biometric_supported: true, biometric_enabled: true, biometric_issue: 'offline' };
    const { page } = await b.mount('#/main', { status: away }, { clock: true });
    await page.getByText('生物识别 暂时不可用（合盖或键盘未连接），请输入主密码').waitFor();
    const count = async () => (await callsOf(page, 'status')).length;
    const first = await count();
    await page.clock.runFor(9_000);
    assert.equal((await count()) - first, 3);

    // Hidden: no polling; visible again: one fetch at once, then polling again.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const hidden = await count();
    await page.clock.runFor(9_000);
    assert.equal(await count(), hidden);
    await answer(page, 'status', { ...away, biometric_available: true, biometric_issue: null });
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.getByRole('button', { name: '使用 生物识别' }).waitFor();
    const settled = await count();
    await page.clock.runFor(9_000);
    assert.equal(await count(), settled);
    await page.close();
  });

  it('shows the waiting SSH client for 60 seconds, replaced by a newer one and removed by null', async () => {
    const { page } = await b.mount('#/main', { status: LOCKED }, { clock: true });
    await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
    const banner = page.locator('[data-testid=agent-banner]');
    await emit(page, 'agent-unlock', 'git');
    assert.equal(await banner.innerText(), 'git 正在通过 SSH Agent 请求私钥，解锁后会自动继续；关闭窗口即拒绝这次请求。');
    await page.clock.runFor(50_000);
    await emit(page, 'agent-unlock', 'ssh');
    await page.clock.runFor(50_000);
    assert.match(await banner.innerText(), /^ssh 正在通过/);
    await page.clock.runFor(10_001);
    await banner.waitFor({ state: 'detached' });
    await emit(page, 'agent-unlock', 'rsync');
    await banner.waitFor();
    await emit(page, 'agent-unlock', null);
    await banner.waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('recovery from the unlock screen', () => {
  const CODE = 'abcd efgh-jkmn-pqrs-tvwx-yz01-2345-6789';
  const KEY = 'ZQ1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123';
  const NEW = 'harbour lights 7';

  const open = async (page) => {
    await page.getByRole('button', { name: '忘记主密码？用恢复码重设' }).click();
    const dialog = page.getByRole('dialog', { name: '用恢复码重设主密码' });
    await dialog.waitFor();
    return dialog;
  };
  const fill = async (page, password, confirm, code = CODE) => {
    await page.fill('#recover-code', code);
    await page.fill('#recover-password', password);
    await page.fill('#recover-confirm', confirm);
  };
  const submit = (page) => page.getByRole('button', { name: '重设并解锁' }).click();
  const recoverCalls = (page) => callsOf(page, 'recover');

  it('asks for the Secret Key only on a device without one, as the unlock form does', async () => {
    for (const [status, asked] of [
      [LOCKED, false],
      [{ ...LOCKED, secret_key_on_device: false }, true],
    ]) {
      const { page, problems } = await b.mount('#/main', { status });
      await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
      const dialog = await open(page);
      await page.waitForFunction(() => document.activeElement?.id === 'recover-code');
      assert.equal(await page.locator('#recover-secret-key').count(), asked ? 1 : 0, `Secret Key asked: ${asked}`);
      assert.equal(await dialog.getByText('本机没有保存 Secret Key，请照恢复包输入。').count(), asked ? 1 : 0);
      await b.checkA11y(page, `recovery dialog (Secret Key asked: ${asked})`);
      await assertClean(problems);
      await page.close();
    }
  });

  it('refuses a short new password before a mismatch, sends nothing, and forgets what was typed when closed', async () => {
    const { page, problems } = await b.mount('#/main', { status: LOCKED });
    const dialog = await open(page);
    const error = dialog.locator('[data-testid=form-error]');

    await fill(page, '九个字的密码九个字', 'different');
    await submit(page);
    assert.equal(await error.innerText(), '新主密码至少 10 个字符');
    await fill(page, '十个字的中文密码短句', '十个字的中文密码短语');
    await page.keyboard.press('Enter');
    await page.getByText('两次输入的新主密码不一致').waitFor();
    assert.deepEqual(await recoverCalls(page), []);
    // The unlock form's own box stays empty: the dialog's errors are its own.
    assert.equal(await page.locator('[data-screen=unlock] form [data-testid=form-error]').count(), 0);

    await page.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    await open(page);
    assert.deepEqual(
      await Promise.all(['#recover-code', '#recover-password', '#recover-confirm'].map((s) => page.inputValue(s))),
      ['', '', ''],
    );
    assert.equal(await page.locator('[role=dialog] [data-testid=form-error]').count(), 0);
    await assertClean(problems);
    await page.close();
  });

  it('sends the code, the Secret Key and the new password and shows the failures in its error box', async () => {
    const { page, problems } = await b.mount('#/main', { status: { ...LOCKED, secret_key_on_device: false } });
    const dialog = await open(page);
    const error = dialog.locator('[data-testid=form-error]');
    await fill(page, NEW, NEW);
    await page.fill('#recover-secret-key', KEY);
    await fail(page, 'recover', { code: 'wrong_recovery_code', message: '恢复码不正确或未设置' });
    await submit(page);
    await dialog.getByText('恢复码不正确或未设置').waitFor();
    assert.deepEqual(await recoverCalls(page), [{ recoveryCode: CODE, newPassword: NEW, secretKey: KEY }]);
    // The code is what was wrong: it is selected for retyping.
    await page.waitForFunction(() => document.activeElement?.id === 'recover-code');
    assert.deepEqual(
      await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]),
      [0, CODE.length],
    );

    // A blank Secret Key goes out as null, as from the unlock form.
    await page.fill('#recover-secret-key', '');
    await fail(page, 'recover', { code: 'secret_key_missing', message: '本机没有保存 Secret Key，请输入恢复包上的 Secret Key' });
    await submit(page);
    await page.waitForFunction(() => document.activeElement?.id === 'recover-secret-key');
    assert.equal(await error.innerText(), '本机没有保存 Secret Key，请输入恢复包上的 Secret Key');
    assert.deepEqual((await recoverCalls(page))[1], { recoveryCode: CODE, newPassword: NEW, secretKey: null });
    // The dialog stays filled after a failure.
    assert.equal(await page.inputValue('#recover-password'), NEW);
    await assertClean(problems);
    await page.close();
  });

  it('shows the Secret Key field after a secret_key_missing answer on a device that had one', async () => {
    const { page, problems } = await b.mount('#/main', { status: LOCKED });
    const dialog = await open(page);
    await fill(page, NEW, NEW);
    await fail(page, 'recover', { code: 'secret_key_missing', message: '本机没有保存 Secret Key，请输入恢复包上的 Secret Key' });
    await submit(page);
    await page.locator('#recover-secret-key').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'recover-secret-key');
    await dialog.getByText('本机没有保存 Secret Key，请输入恢复包上的 Secret Key').waitFor();
    await page.fill('#recover-secret-key', KEY);
    await fail(page, 'recover', { code: 'secret_key_format', message: 'Secret Key 格式不正确' });
    await submit(page);
    await dialog.getByText('Secret Key 格式不正确').waitFor();
    assert.deepEqual(await recoverCalls(page), [
      { recoveryCode: CODE, newPassword: NEW, secretKey: null },
      { recoveryCode: CODE, newPassword: NEW, secretKey: KEY },
    ]);
    await assertClean(problems);
    await page.close();
  });

  it('opens the vault on success, as unlocking does', async () => {
    // The back end answers null and announces the unlocked vault.
    const init = {
      fn: (unlocked) => {
        const { stub } = window.harness;
        stub.answers.set('recover', () => {
          stub.answers.set('status', unlocked);
          setTimeout(() => stub.emit('vault-changed'));
          return null;
        });
      },
      arg: UNLOCKED,
    };
    const { page, problems } = await b.mount('#/main', { status: LOCKED }, { init });
    await open(page);
    await fill(page, NEW, NEW);
    await submit(page);
    await page.locator('[data-screen=shell]').waitFor();
    assert.deepEqual(await recoverCalls(page), [{ recoveryCode: CODE, newPassword: NEW, secretKey: null }]);
    assert.equal(await page.locator('[role=dialog]').count(), 0);
    // Nothing of the closed dialog keeps the shell from taking clicks.
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).pointerEvents), 'none');
    await assertClean(problems);
    await page.close();
  });
});

describe('compact unlock', () => {
  it('uses the short texts, refocuses when the panel shows and opens the main window', async () => {
    const status = { ...LOCKED, secret_key_on_device: false, password_required: true };
    const { page, problems } = await b.mount('#/panel', {}, { view: 'compact-unlock', status });
    await page.getByText('已超过 14 天未输入主密码，请输入主密码').waitFor();
    assert.equal(await page.getByLabel('主密码').getAttribute('placeholder'), '主密码');
    assert.equal(await page.getByLabel('Secret Key').getAttribute('placeholder'), 'Secret Key（ZQ1-…）');
    await b.checkA11y(page, 'compact unlock');
    await page.getByLabel('Secret Key').focus();
    await emit(page, 'panel-shown');
    assert.equal(await focusedId(page), 'unlock-password');
    await page.getByRole('button', { name: '打开主窗口' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'open_main_window'));
    await assertClean(problems);
    await page.close();
  });
});

// ── shell ───────────────────────────────────────────────────────────────────

// Every page that shows relative times or expiry days runs at this moment.
const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();

const ymd = (days) => {
  const d = new Date(NOW);
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

const row = (id, type, title, over = {}) => itemRow(id, type, title, { updated_at: NOW - 60_000, ...over });

const ITEMS = [
  row('k1', 'api_key', 'OpenAI 个人', { provider: 'openai', subtitle: 'sk-proj-••••8fQ2', expires_at: ymd(6) }),
  row('k2', 'api_key', 'DeepSeek', { provider: 'deepseek', subtitle: 'sk-••••a91e', expires_at: ymd(-1) }),
  row('k3', 'api_key', 'Groq', { provider: 'groq', expires_at: ymd(8) }),
  row('n1', 'note', '服务器账号'),
  row('r1', 'git_repo', 'torvanel', { subtitle: 'git@example.org:t.git' }),
  row('f1', 'file', '护照.jpg', { file: { mime: 'image/jpeg', size: 1536, category: 'id_document', sensitive: true } }),
];

const counts = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('[data-entry]')].map((e) => [
        e.dataset.entry,
        [e.querySelector('[data-count]')?.textContent ?? '', e.querySelector('[data-dot]')?.dataset.dot ?? ''],
      ]),
    ),
  );

describe('main shell', () => {
  const shell = (extra = {}) =>
    b.mount('#/main', { status: UNLOCKED, get_settings: SETTINGS, list_items: ITEMS, list_trash: [], ...extra }, { now: NOW });

  it('shows counts, dots and the lock card from what the back end has', async () => {
    const { page, problems } = await shell();
    await page.locator('[data-screen=shell]').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-entry="API Keys"] [data-count]'));
    // repo_list, webapp_list, update_info and sync_info are not built yet: their fallbacks show.
    assert.deepEqual(await counts(page), {
      概览: ['', ''],
      'API Keys': ['3', 'amber'],
      私钥: ['', ''],
      笔记: ['1', ''],
      文件保险箱: ['1', ''],
      仓库: ['1', ''],
      'AI 余量': ['', ''],
      'Web Apps': ['', ''],
      回收站: ['', ''],
      同步与设备: ['', ''],
      设置: ['', ''],
    });
    await page.getByText('空闲 15 分钟自动锁定').waitFor();
    assert.equal(await text(page, '[data-testid=sync-line]'), '仅本机 · 点此开启同步');
    assert.equal(await page.getByRole('button', { name: '锁定（Ctrl+Shift+L）' }).count(), 1);
    assert.equal(await page.locator('[aria-current=page]').innerText(), '概览');
    await b.checkA11y(page, 'shell with the overview');
    await assertClean(problems);
    await page.close();
  });

  it('counts repositories shown here, lights the update dots and follows the sync status', async () => {
    const behind = { branch: 'main', oid: 'x', upstream: 'o/main', ahead: 0, behind: 3, staged: 0, modified: 0, conflicted: 0, untracked: 0 };
    const repo = (id, hidden, status = null) => ({ id, name: id, url: 'u', group_id: null, group: '', local_path: '/x', hidden, status });
    const { page } = await shell({
      repo_list: { repos: [repo('a', false), repo('b', true, behind)], groups: [], git_version: null, git_error: null, last_fetch_at: null, root: '/', home: '/', batch: null },
      webapp_list: [{ id: 'w', name: 'W', url: 'https://w' }],
      list_trash: [row('t1', 'note', 'old')],
      update_info: { current: '0.5.0', disabled: null, install_blocked: null, phase: 'idle', checked_at: null, available: { version: '0.6.0', date: null, notes: [] }, downloaded: 0, total: null, error: null },
      sync_info: {
        default_server: 'https://s',
        remote: { server_url: 'https://s', email: 'e', device_id: 'd', role: 'member', last_seen_revision: 1, last_sync_at: null },
        status: { phase: 'idle', last_sync_at: NOW - 5 * 60_000, message: null, last_conflicts: 0, realtime: true },
      },
    });
    await page.waitForFunction(() => document.querySelector('[data-entry="Web Apps"] [data-count]'));
    const c = await counts(page);
    // The hidden repository that is behind counts nowhere.
    assert.deepEqual([c['仓库'], c['Web Apps'], c['回收站'], c['设置']], [['1', ''], ['1', ''], ['1', ''], ['', 'blue']]);
    assert.equal(await text(page, '[data-testid=sync-line]'), '已同步 · 5 分钟前');
    await emit(page, 'repo-progress', { id: 'a', status: behind });
    await page.waitForFunction(() => document.querySelector('[data-entry="仓库"] [data-dot=blue]'));
    await emit(page, 'sync-status', { phase: 'offline', last_sync_at: null, message: null, last_conflicts: 0, realtime: false });
    await page.waitForFunction(() => document.querySelector('[data-testid=sync-line]').textContent === '服务器不可达');
    await page.close();
  });

  it('switches pages in memory, answers navigate and files-add, and starts over after a lock', async () => {
    const { page, problems } = await shell({ file_pick: [] });
    await page.locator('[data-screen=shell]').waitFor();
    const pageKey = () => page.locator('[data-screen=shell]').getAttribute('data-page');

    await page.getByRole('button', { name: /^笔记/ }).click();
    await page.getByRole('heading', { name: '笔记' }).waitFor();
    assert.equal(await page.locator('[aria-current=page]').innerText(), '笔记\n1');
    await emit(page, 'navigate', 'files');
    await emit(page, 'navigate', 'settings');
    await page.getByRole('heading', { name: '设置' }).waitFor();
    await emit(page, 'navigate', 'about');
    await page.getByRole('heading', { name: '关于' }).waitFor();
    assert.equal(await page.locator('[aria-current=page]').count(), 0);

    await emit(page, 'files-add');
    await page.getByRole('heading', { name: '文件保险箱' }).waitFor();
    await emit(page, 'files-add');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'file_pick').length === 2);
    assert.deepEqual(await callsOf(page, 'file_pick'), [{ folder: false }, { folder: false }]);
    await fail(page, 'file_pick', { code: 'internal', message: '无法打开文件选择窗口' });
    await emit(page, 'files-add');
    await page.getByText('无法打开文件选择窗口').waitFor();

    // The settings are read again on every page switch.
    const reads = (await callsOf(page, 'get_settings')).length;
    await page.getByRole('button', { name: /^回收站/ }).click();
    await page.getByRole('heading', { name: '回收站' }).waitFor();
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'get_settings').length > n, reads);

    await answer(page, 'status', LOCKED);
    await page.getByRole('button', { name: /^锁定/ }).click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'lock'));
    await emit(page, 'vault-changed');
    await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
    await answer(page, 'status', UNLOCKED);
    await emit(page, 'vault-changed');
    await page.locator('[data-screen=shell]').waitFor();
    assert.equal(await pageKey(), 'overview');
    await assertClean(problems);
    await page.close();
  });
});

describe('search dialog', () => {
  it('searches as typed, drops stale answers, keeps the text on Esc and opens rows', async () => {
    const { page, problems } = await b.mount('#/main', { status: UNLOCKED, get_settings: SETTINGS, list_items: [], list_trash: [] });
    await page.locator('[data-screen=shell]').waitFor();
    // The notes page lists the note the search will open.
    await page.evaluate(() =>
      window.harness.stub.answers.set('list_items', (call) =>
        call.args.itemType === 'note' ? [{ id: 'x1', type: 'note', title: '条目 1', subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: 0, deleted: false }] : [],
      ),
    );
    // Answers are released by the test, in any order.
    await page.evaluate(() => {
      window.__pending = [];
      window.harness.stub.answers.set('search_items', (call) => new Promise((r) => window.__pending.push([call.args.query, r])));
    });
    // With the full list held, a search leaves after the frame that paints
    // the held list's rows: its request is waited for.
    const release = async (query, rows) => {
      await page.waitForFunction((q) => window.__pending.some(([x]) => x === q), query);
      await page.evaluate(
        ([q, rows]) => {
          const i = window.__pending.findIndex(([x]) => x === q);
          const [, r] = window.__pending.splice(i, 1)[0];
          r(rows);
        },
        [query, rows],
      );
    };
    const input = page.getByPlaceholder('搜索名称、服务商、标签…');

    const cardShadow = () => page.evaluate(() => getComputedStyle(document.querySelector('main .card')).boxShadow);
    assert.notEqual(await cardShadow(), 'none');
    await page.keyboard.press('Control+k');
    await input.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '搜索名称、服务商、标签…');
    // The page under the open dialog is drawn without its shadows.
    assert.equal(await cardShadow(), 'none');
    await release('', []);
    await page.getByText('保险库还是空的').waitFor();
    await b.checkA11y(page, 'search dialog');

    await input.pressSequentially('ope');
    // The answer for "op" comes after the one for "ope": it is dropped.
    await page.waitForFunction(() => window.__pending.length === 3);
    await release('ope', ITEMS.slice(0, 1));
    await release('op', []);
    await release('o', []);
    await page.getByRole('option', { name: /OpenAI 个人/ }).waitFor();
    assert.equal(await page.getByRole('option').count(), 1);
    // One request per text, each sent as its key was typed.
    assert.deepEqual((await callsOf(page, 'search_items')).map((c) => c.query), ['', 'o', 'op', 'ope']);

    await page.keyboard.press('Escape');
    await input.waitFor({ state: 'detached' });
    assert.notEqual(await cardShadow(), 'none');
    await page.keyboard.press('Control+K');
    assert.equal(await input.inputValue(), 'ope');
    const many = Array.from({ length: 40 }, (_, i) => row(`x${i}`, i % 2 ? 'note' : 'file', `条目 ${i}`, i % 2 ? { subtitle: '', tags: ['a', 'b'] } : { file: { mime: 'application/pdf', size: 2048, category: 'document', sensitive: false }, tags: ['t'] }));
    await release('ope', [...many, row('g1', 'gpg_key', 'GPG')]);
    // The results are a virtual list: only the rows in view are in the page, each naming the list's length.
    await page.waitForFunction(() => document.querySelector('[role=option]')?.getAttribute('aria-setsize') === '30');
    assert.match(await page.getByRole('option').nth(0).innerText(), /条目 0\n文档 · 2.0 KB · #t\n文件/);
    assert.match(await page.getByRole('option').nth(1).innerText(), /条目 1\n#a #b\n笔记/);

    // Down, Down, Up selects the second row; Enter opens it.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.locator('[aria-selected=true]').getAttribute('id'), 'search-row-1');
    await page.keyboard.press('Enter');
    await input.waitFor({ state: 'detached' });
    const shell = page.locator('[data-screen=shell]');
    // The page opens the item at once and hands the focus back.
    await page.locator('[data-pane=view][data-item=x1]').waitFor();
    assert.deepEqual([await shell.getAttribute('data-page'), await shell.getAttribute('data-focus')], ['items', '']);
    await page.getByRole('heading', { name: '笔记' }).waitFor();

    // The text was cleared; nothing typed and nothing found reads as an empty vault.
    await page.keyboard.press('Control+k');
    assert.equal(await input.inputValue(), '');
    await release('', []);
    await input.fill('zzz');
    await release('zzz', []);
    await page.getByText('没有匹配的条目').waitFor();
    await input.fill('gpg');
    await release('gpg', [row('g1', 'gpg_key', 'GPG')]);
    await page.getByRole('option', { name: /GPG/ }).click();
    await input.waitFor({ state: 'detached' });
    assert.deepEqual(await shell.getAttribute('data-page'), 'items');
    await page.locator('[data-pane=view][data-item=x1]').waitFor();
    await assertClean(problems);
    await page.close();
  });
});

describe('search dialog over the held list', () => {
  it('shows the held list\'s matches at once, asks after their frame, and takes a differing answer', async () => {
    const { page, problems } = await b.mount('#/main', { status: UNLOCKED, get_settings: SETTINGS, list_items: ITEMS, list_trash: [] });
    await page.locator('[data-screen=shell]').waitFor();
    await page.evaluate(() => {
      window.__pending = [];
      window.harness.stub.answers.set('search_items', (call) => new Promise((r) => window.__pending.push([call.args.query, r])));
    });
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder('搜索名称、服务商、标签…');
    await input.waitFor();
    // Every held row before any answer: the empty text lists the vault.
    await page.waitForFunction((n) => document.querySelector('[role=option]')?.getAttribute('aria-setsize') === String(n), ITEMS.length);
    await input.pressSequentially('se');
    // "DeepSeek" holds "se" and "服务器账号" does not; nothing has been answered yet.
    await page.getByRole('option', { name: /DeepSeek/ }).waitFor();
    assert.equal(await page.getByRole('option').count(), 1);
    await page.waitForFunction(() => window.__pending.some(([q]) => q === 'se'));
    assert.deepEqual((await callsOf(page, 'search_items')).map((c) => c.query), ['', 's', 'se']);
    // The back end knows better (a row changed meanwhile): its answer is shown.
    await page.evaluate(() => {
      const [, r] = window.__pending.find(([q]) => q === 'se');
      r([{ id: 'k9', type: 'api_key', title: 'Sentry', subtitle: '', provider: null, expires_at: null, group_id: null, tags: [], updated_at: 1, deleted: false }]);
    });
    await page.getByRole('option', { name: /Sentry/ }).waitFor();
    assert.equal(await page.getByRole('option').count(), 1);
    assert.equal(await page.locator('[aria-selected=true]').getAttribute('id'), 'search-row-0');
    await assertClean(problems);
    await page.close();
  });
});

// ── overview and trash ─────────────────────────────────────────────────────

describe('overview page', () => {
  it('lists what needs attention, the latest items, the security state and the shortcuts', async () => {
    const { page, problems } = await b.mount(
      '#/main',
      {
        status: UNLOCKED,
        get_settings: SETTINGS,
        list_items: ITEMS,
        list_trash: [],
        sync_info: { default_server: 'https://s', remote: { server_url: 'https://sync.example.org', email: 'e', device_id: 'd', role: 'member', last_seen_revision: 0, last_sync_at: null }, status: { phase: 'idle', last_sync_at: null, message: null, last_conflicts: 0, realtime: false } },
      },
      { now: NOW },
    );
    await page.locator('[data-screen=shell] [data-page=overview]').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-card="API Keys"] [data-hint]').textContent !== '全部有效');
    const hints = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-card]')].map((c) => [c.dataset.card, c.innerText.split('\n').join('|')])));
    assert.deepEqual(hints, {
      'API Keys': '3|API Keys|2 个即将过期',
      笔记: '1|笔记|隐私文本与密码清单',
      仓库: '1|仓库|从 GitHub 等导入',
      私钥: '0|私钥|由内置 SSH Agent 提供',
      文件保险箱: '1|文件保险箱|1 个高敏感',
    });
    await assertTextSettles(page, '[data-expiry="已过期"]', /已过期\n1\nD\nDeepSeek\nsk-••••a91e\n已过期/);
    await assertTextSettles(page, '[data-expiry="7 天内过期"]', /O\nOpenAI 个人\nsk-proj-••••8fQ2\n6 天后过期/);
    assert.equal(await page.getByText('Groq').count(), 1); // only in the recent list
    await assertTextSettles(page, '[data-testid=recent]', /护照\.jpg\n证件 · 1\.5 KB\n1 分钟前/);
    const rows = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-row]')].map((r) => [r.dataset.row, [r.dataset.state, r.querySelector('[data-text]').textContent]])));
    assert.deepEqual(rows, {
      零知识加密: ['fine', 'Argon2id + XChaCha20-Poly1305，本机加解密'],
      'Secret Key': ['fine', '已保存在系统密钥库'],
      生物识别: ['warn', '本机不支持'],
      自动锁定: ['fine', '空闲 15 分钟、锁屏、休眠时锁定'],
      剪贴板保护: ['fine', '30 秒后清空，不进剪贴板历史'],
      多设备同步: ['fine', '已连接 sync.example.org，服务器只保存密文'],
    });
    assert.equal(await text(page, '[data-testid=shortcuts]'), '快捷键\n在任何地方呼出面板\nCtrl+Shift+Space\n立即锁定\nCtrl+Shift+L\n搜索全部条目\nCtrl+K\n面板中复制选中项\nEnter');
    await b.checkA11y(page, 'overview');

    await page.getByRole('button', { name: /DeepSeek/ }).first().click();
    const shell = page.locator('[data-screen=shell]');
    await page.locator('[data-page=items][data-type=api_key] [data-pane=view][data-item=k2]').waitFor();
    assert.equal(await shell.getAttribute('data-page'), 'items');
    await assertClean(problems);
    await page.close();
  });

  it('shows the calm notice and zero cards for an empty vault, and offers to switch biometrics on', async () => {
    const { page } = await b.mount('#/main', {
      status: { ...UNLOCKED, biometric_supported: true },
      list_items: [],
      list_trash: [],
      shortcut_info: { panel: { accel: '', default: 'CommandOrControl+Shift+Space', error: null }, lock: { accel: 'Alt+Shift+L', default: 'CommandOrControl+Shift+L', error: null } },
    });
    await page.getByText('没有需要处理的事').waitFor();
    await page.getByText('还没有条目。去 API Keys 添加第一把钥匙吧。').waitFor();
    await page.getByText('未启用，可在设置中开启').waitFor();
    assert.match(await text(page, '[data-testid=shortcuts]'), /呼出面板\n未设置\n立即锁定\nAlt\+Shift\+L/);
    const rows = await page.evaluate(() => [...document.querySelectorAll('[data-row]')].map((r) => r.querySelector('[data-text]').textContent));
    assert.deepEqual(rows.slice(3), ['—', '—', '未开启，数据只在本机']);
    await page.locator('[data-row=生物识别]').getByRole('button', { name: '去开启' }).click();
    await page.getByRole('heading', { name: '设置' }).waitFor();
    await page.close();
  });
});

describe('trash page', () => {
  it('restores at once, deletes for good after asking, and shows the empty state', async () => {
    const trashed = [
      row('g', 'group', '工作', { updated_at: NOW - 2 * 3_600_000 }),
      row('s', 'repo_secret', '.env', { updated_at: NOW - 3 * 60_000 }),
      row('q', 'gpg_key', 'Old GPG', { updated_at: NOW - 20_000 }),
    ];
    const { page, problems } = await b.mount('#/main', { status: UNLOCKED, list_items: [], list_trash: trashed, restore_item: null, purge_item: null }, { now: NOW });
    await page.getByRole('button', { name: /^回收站/ }).click();
    await page.getByRole('heading', { name: /回收站/ }).waitFor();
    await page.locator('[data-row=g]').waitFor();
    assert.deepEqual(
      await page.locator('li[data-row] > div.min-w-0').allInnerTexts(),
      ['工作\n分组 · 删除于 2 小时前', '.env\n密档（停止跟踪） · 删除于 3 分钟前', 'Old GPG\ngpg_key · 删除于 刚刚'],
    );
    assert.equal(await text(page, 'h1'), '回收站3');
    await b.checkA11y(page, 'trash');

    await page.locator('[data-row=g]').getByRole('button', { name: '恢复' }).click();
    await page.getByText('已恢复 工作').waitFor();
    assert.deepEqual(await callsOf(page, 'restore_item'), [{ id: 'g' }]);

    await page.locator('[data-row=s]').getByRole('button', { name: '彻底删除' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('彻底删除「.env」？').waitFor();
    await dialog.getByText('条目及其历史版本会从本机永久删除，无法恢复。').waitFor();
    await b.checkA11y(page, 'purge confirmation');
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'purge_item'), []);

    await fail(page, 'purge_item', { code: 'not_found', message: '条目不存在' });
    await page.locator('[data-row=q]').getByRole('button', { name: '彻底删除' }).click();
    await dialog.getByRole('button', { name: '彻底删除' }).click();
    await page.getByText('条目不存在').waitFor();
    await unfail(page, 'purge_item');
    await page.locator('[data-row=s]').getByRole('button', { name: '彻底删除' }).click();
    await dialog.getByRole('button', { name: '彻底删除' }).click();
    await page.getByText('已彻底删除').waitFor();
    assert.deepEqual(await callsOf(page, 'purge_item'), [{ id: 'q' }, { id: 's' }]);

    await answer(page, 'list_trash', []);
    await emit(page, 'items-changed');
    await page.getByText('回收站是空的').waitFor();
    await page.getByText('删除的条目和停止跟踪的密档会先放在这里，可以随时恢复。').waitFor();
    await b.checkA11y(page, 'empty trash');
    await assertClean(problems);
    await page.close();
  });
});

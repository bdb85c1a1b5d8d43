// The "AI 余量" page and its subscription editor in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const MIN = 60_000;

const pct = (label, used, resets = null) => ({ label, kind: { type: 'percent' }, used_percent: used, resets_at: resets });
const snap = (windows) => ({ plan: null, windows, fetched_at: NOW - 5 * MIN });
const view = (id, name, over = {}) => ({
  id,
  name,
  provider: 'claude',
  auto: true,
  experimental: false,
  source: { kind: 'local', label: '本机 Claude Code 登录', local: 'claude-code' },
  plan: null,
  snapshot: null,
  error: null,
  checking: false,
  checked_at: null,
  alert_threshold: 20,
  low: false,
  renew_on: null,
  renew_in_days: null,
  monthly_price: null,
  ...over,
});
const keySource = (name) => ({ kind: 'key', label: `API Key · ${name}`, local: null });

const ROWS = [
  view('s1', 'Claude Max', {
    plan: 'Max 5x',
    snapshot: snap([pct('five_hour', 85, NOW + 150 * MIN), pct('weekly', 70), pct('opus', 40), pct('daily', 100), pct('monthly', null)]),
    renew_on: '2025-03-29',
    renew_in_days: 2,
    monthly_price: '$100',
  }),
  view('s2', 'DeepSeek', {
    provider: 'deepseek',
    source: keySource('主号'),
    alert_threshold: 10,
    low: true,
    snapshot: snap([{ label: 'balance', kind: { type: 'money', amount: 8.2, currency: 'CNY' }, used_percent: null, resets_at: null }]),
    renew_on: '2025-04-04',
    renew_in_days: 8,
  }),
  view('s3', 'Codex', {
    provider: 'codex',
    source: { kind: 'local', label: '本机 Codex CLI 登录', local: 'codex' },
    snapshot: snap([pct('five_hour', 10)]),
    error: { kind: 'rejected', message: '服务返回错误 401：token revoked', transient: false },
  }),
  view('s4', 'Kimi Code', {
    provider: 'kimi',
    experimental: true,
    source: keySource('Kimi'),
    error: { kind: 'upstream', message: '服务返回错误 403：没有开通', transient: false },
  }),
  view('s5', 'Claude 备用', {
    snapshot: snap([pct('five_hour', 20)]),
    error: { kind: 'network', message: '连不上服务：timeout', transient: true },
  }),
  view('s6', 'Claude 钥匙串', { error: { kind: 'authorization', message: '需要授权读取登录信息', transient: true } }),
  view('s7', 'Cursor', { provider: 'Cursor', auto: false, source: null, plan: 'Pro', monthly_price: '$20', renew_on: '2025-04-20', renew_in_days: 24 }),
  view('s8', '新的 Claude'),
];

const TOOLS = [
  { source: 'claude-code', state: 'ready', binary: '/usr/local/bin/claude', expires_at: NOW + 3 * 60 * MIN },
  { source: 'codex', state: 'ready', binary: null, expires_at: null },
  { source: 'kimi-code', state: 'not_found', binary: null, expires_at: null },
];

const SUGGESTIONS = [
  { provider: 'codex', credential_ref: 'local:codex', name: 'ChatGPT / Codex', source: '本机 Codex CLI 登录' },
  { provider: 'deepseek', credential_ref: 'k-ds', name: 'DeepSeek', source: 'DeepSeek 主号' },
];

const local = (tool, label, command, detected) => ({ credential_ref: `local:${tool}`, label, command, detected });
const PROVIDERS = [
  { id: 'claude', label: 'Claude', key_provider: null, local: local('claude-code', 'Claude Code', 'claude', true), experimental: false },
  { id: 'codex', label: 'ChatGPT / Codex', key_provider: null, local: local('codex', 'Codex CLI', 'codex', true), experimental: false },
  { id: 'opencode', label: 'OpenCode Go', key_provider: 'opencode', local: null, experimental: false },
  { id: 'kimi', label: 'Kimi Code', key_provider: 'kimi', local: local('kimi-code', 'Kimi Code CLI', 'kimi', false), experimental: true },
  { id: 'zhipu', label: 'GLM Coding Plan', key_provider: 'zhipu', local: null, experimental: false },
  { id: 'deepseek', label: 'DeepSeek', key_provider: 'deepseek', local: null, experimental: false },
];
const KEY_ROWS = [itemRow('k-ds', 'api_key', 'DeepSeek 主号', { provider: 'deepseek' })];

/** Opens the quota page; `hold` keeps named commands unanswered until `release(page, command)`. */
async function openQuota({ rows = ROWS, tools = TOOLS, suggestions = SUGGESTIONS, extra = {}, clock = false, hold = [], failing = {} } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_trash: [],
      get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15 },
      quota_tools: tools,
      quota_suggestions: suggestions,
      quota_providers: PROVIDERS,
      quota_refresh: null,
      copy_text: null,
      ...extra,
    },
    // A held clock runs from the real time; `pause` stops it before a timed step.
    clock ? { clock } : { now: NOW },
  );
  await page.evaluate(
    ({ rows, hold, keyRows, failing }) => {
      const { stub } = window.harness;
      for (const [command, failure] of Object.entries(failing)) stub.failures.set(command, failure);
      window.__rows = rows;
      window.__held = {};
      stub.answers.set('list_items', (c) => (c.args.itemType === 'api_key' ? keyRows : c.args.itemType ? [] : keyRows));
      stub.answers.set('quota_list', () => structuredClone(window.__rows));
      for (const command of hold) {
        const answer = stub.answers.get(command);
        stub.answers.set(command, (c) => new Promise((resolve) => (window.__held[command] = () => resolve(typeof answer === 'function' ? answer(c) : answer))));
      }
    },
    { rows, hold, keyRows: KEY_ROWS, failing },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^AI 余量/ }).first().click();
  await page.locator('[data-screen=shell] [data-page=quota]').waitFor();
  return { page, problems };
}

const release = (page, command) => page.waitForFunction((c) => window.__held[c] !== undefined, command).then(() => page.evaluate((c) => window.__held[c](), command));
const pause = async (page) => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
const card = (page, id) => page.locator(`[data-card="${id}"]`);
const values = (loc) => loc.locator('[data-window]').evaluateAll((rows) =>
  rows.map((r) => [r.querySelector('[data-value]').textContent, r.querySelector('[data-value]').dataset.tone, r.querySelector('[data-bar] > div')?.style.width ?? null]),
);
const toast = (page, text) => page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor();
const heading = (page) => page.locator('[data-page=quota] h1').innerText();

describe('quota page', () => {
  it('shows each subscription with its windows, failures, help and renewal', async () => {
    const { page, problems } = await openQuota();
    await card(page, 's8').waitFor();
    assert.equal(await heading(page), 'AI 余量8');

    // Remaining values in their tones; a bar keeps 1.5 % and an empty window has none.
    assert.deepEqual(await values(card(page, 's1')), [
      ['剩 15%', 'red', '15%'],
      ['剩 30%', 'amber', '30%'],
      ['剩 60%', 'brand', '60%'],
      ['剩 0%', 'red', '1.5%'],
      ['—', 'brand', null],
    ]);
    assert.match(await card(page, 's1').locator('[data-window]').first().innerText(), /^5 小时\s*2 小时 30 分后重置/u);
    assert.equal(await card(page, 's1').locator('[data-updated]').innerText(), '更新于 5 分钟前');
    assert.equal(await card(page, 's1').locator('[data-renewal]').innerText(), '2 天后续费 · $100');
    assert.equal(await card(page, 's1').locator('[data-renewal]').evaluate((e) => e.style.color), 'var(--amber)');
    assert.match(await card(page, 's1').innerText(), /Max 5x/u);

    // The DeepSeek balance below its threshold is red, the card marked low.
    assert.deepEqual(await values(card(page, 's2')), [['¥8.20', 'red', null]]);
    assert.match(await card(page, 's2').innerText(), /余量不足/u);
    assert.equal(await card(page, 's2').locator('[data-renewal]').innerText(), '4月4日续费');
    assert.equal(await card(page, 's2').locator('[data-renewal]').evaluate((e) => e.style.color), '');

    // A refused login dims its windows, is red, and offers the guide.
    const s3 = card(page, 's3');
    assert.equal(await s3.locator('[data-windows]').evaluate((e) => e.style.opacity), '0.6');
    assert.deepEqual([await s3.locator('[data-error]').innerText(), await s3.locator('[data-error]').getAttribute('data-tone')], ['服务返回错误 401：token revoked', 'red']);
    assert.equal(await s3.locator('[data-guide-link]').innerText(), '怎么解决、什么情况下会查不到');
    assert.equal(await s3.locator('[data-key-hint]').count(), 0);

    // A key source with a lasting failure shows its provider's key hint.
    const s4 = card(page, 's4');
    assert.match(await s4.locator('[data-key-hint]').innerText(), /Kimi Code 会员 Key/u);
    assert.match(await s4.innerText(), /实验/u);
    assert.equal(await s4.locator('[data-guide-link]').count(), 0);
    assert.equal(await s4.locator('[data-updated]').innerText(), '还没有数据');

    // A network failure keeps the old windows at full strength.
    const s5 = card(page, 's5');
    assert.equal(await s5.locator('[data-windows]').evaluate((e) => e.style.opacity), '1');
    assert.deepEqual([await s5.locator('[data-error]').innerText(), await s5.locator('[data-error]').getAttribute('data-tone')], ['数据过期 · 连不上服务：timeout', 'amber']);

    // Manual details and the footer of a subscription that is not measured.
    const s7 = card(page, 's7');
    assert.match(await s7.locator('[data-manual]').innerText(), /套餐\s*Pro\s*月费\s*\$20\s*下次续费\s*2025-04-20/u);
    assert.equal(await s7.locator('[data-source]').innerText(), '手动记录');
    assert.equal(await s7.locator('[data-updated]').innerText(), '不自动查询');
    assert.equal(await s7.getByRole('button', { name: '刷新' }).count(), 0);

    assert.equal(await card(page, 's8').locator('[data-querying]').innerText(), '正在查询…');
    assert.equal(await card(page, 's8').locator('[data-updated]').innerText(), '还没有数据');

    // The chips, and the strip of suggestions beside existing subscriptions.
    const chips = await page.locator('[data-tool]').allInnerTexts();
    assert.deepEqual(chips.map((c) => c.replace(/\s+/gu, ' ')), ['Claude Code 已登录', 'Codex 已登录', 'Kimi Code CLI 未安装']);
    assert.deepEqual(await page.locator('[data-suggestions] button').allInnerTexts(), ['ChatGPT / Codex · 本机 Codex CLI 登录', 'DeepSeek · DeepSeek 主号']);
    assert.match(await page.locator('[data-suggestions]').innerText(), /^还可以添加：/u);

    await b.checkA11y(page, 'quota page');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('refreshes all, one card, or with authorisation; stays off while any card is checking', async () => {
    const { page } = await openQuota({ rows: [ROWS[0], ROWS[5]] });
    const all = page.getByRole('button', { name: '全部刷新' });
    await all.click();
    await card(page, 's6').getByRole('button', { name: '授权读取' }).click();
    await card(page, 's1').getByRole('button', { name: '刷新' }).click();
    assert.deepEqual(await callsOf(page, 'quota_refresh'), [
      { ids: [], interactive: true },
      { ids: ['s6'], interactive: true },
      { ids: ['s1'], interactive: true },
    ]);

    await page.evaluate(() => (window.__rows[0].checking = true));
    await emit(page, 'quota-changed');
    await page.waitForFunction(() => document.querySelector('[data-page=quota] header button')?.disabled);
    assert.equal(await card(page, 's1').getByRole('button', { name: '刷新' }).isDisabled(), true);

    await fail(page, 'quota_refresh', { code: 'locked', message: '保险库已锁定' });
    await card(page, 's6').getByRole('button', { name: '授权读取' }).click();
    await toast(page, '保险库已锁定');
    await page.close();
  });

  it('shows nothing before the first answer, then the empty state with or without suggestions', async () => {
    const { page, problems } = await openQuota({ rows: [], suggestions: [], hold: ['quota_list'] });
    await page.locator('[data-tools]').waitFor();
    assert.equal(await heading(page), 'AI 余量');
    assert.equal(await page.getByText('还没有订阅').count(), 0);
    await release(page, 'quota_list');
    await page.getByText('还没有订阅').waitFor();
    assert.equal(await heading(page), 'AI 余量0');
    assert.deepEqual(await page.locator('[data-empty-actions] button').allInnerTexts(), ['添加订阅']);
    assert.equal(await page.getByRole('button', { name: '全部刷新' }).count(), 0);
    await b.checkA11y(page, 'empty quota page');
    await page.close();

    const withSuggestions = await openQuota({ rows: [] });
    const p2 = withSuggestions.page;
    await p2.getByText('还没有订阅').waitFor();
    await p2.locator('[data-empty-actions] button', { hasText: 'DeepSeek' }).waitFor();
    assert.deepEqual((await p2.locator('[data-empty-actions] button').allInnerTexts()).map((t) => t.replace(/\s+/gu, ' ')), [
      'ChatGPT / Codex 本机 Codex CLI 登录',
      'DeepSeek DeepSeek 主号',
      '手动添加…',
    ]);
    assert.equal(await p2.locator('[data-suggestions]').count(), 0);
    assert.deepEqual(problems, []);
    await p2.close();
  });

  it('keeps its list when a reload fails, and never shows the empty state for a failed first read', async () => {
    const { page } = await openQuota({ failing: { quota_list: { code: 'locked', message: '保险库已锁定' } } });
    await page.locator('[data-list-error]').waitFor();
    assert.equal(await page.locator('[data-list-error] p').innerText(), '读取订阅失败：保险库已锁定');
    assert.equal(await page.getByText('还没有订阅').count(), 0);
    assert.equal(await heading(page), 'AI 余量');

    await unfail(page, 'quota_list');
    await page.getByRole('button', { name: '重试' }).click();
    await card(page, 's8').waitFor();
    assert.equal(await page.locator('[data-list-error]').count(), 0);

    await fail(page, 'quota_list', { code: 'locked', message: '保险库已锁定' });
    const before = (await callsOf(page, 'quota_list')).length;
    await emit(page, 'items-changed');
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'quota_list').length > n, before);
    await emit(page, 'vault-changed');
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'quota_list').length > n + 1, before);
    assert.equal(await page.locator('[data-card]').count(), ROWS.length);
    assert.equal(await page.getByText('还没有订阅').count(), 0);
    await page.close();
  });

  it('adds a suggestion once, with the threshold of its kind, and measures it', async () => {
    const { page, problems } = await openQuota({
      rows: [ROWS[0]],
      extra: { create_item: { id: 'new-deepseek', type: 'ai_subscription' } },
      hold: ['create_item'],
    });
    const ds = page.locator('[data-suggestions] button', { hasText: 'DeepSeek' });
    await ds.click();
    await page.waitForFunction(() => document.querySelector('[data-suggestions] button:last-of-type').disabled);
    await ds.click({ force: true });
    await release(page, 'create_item');
    await toast(page, '已添加 DeepSeek');
    assert.deepEqual(await callsOf(page, 'create_item'), [
      { itemType: 'ai_subscription', data: { name: 'DeepSeek', provider: 'deepseek', credential_ref: 'k-ds', alert_threshold: 10 } },
    ]);
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'quota_refresh'));
    assert.deepEqual(await callsOf(page, 'quota_refresh'), [{ ids: ['new-deepseek'], interactive: true }]);

    // A failing measurement after adding says nothing; a failing add does.
    await fail(page, 'quota_refresh', { code: 'network', message: '测量失败' });
    await answer(page, 'create_item', { id: 'new-codex' });
    await page.locator('[data-suggestions] button', { hasText: 'ChatGPT' }).click();
    await toast(page, '已添加 ChatGPT / Codex');
    assert.deepEqual((await callsOf(page, 'create_item'))[1].data.alert_threshold, 20);
    // Until the suggestions are read again (the count changed) an added one stays off.
    assert.equal(await page.locator('[data-suggestions] button', { hasText: 'ChatGPT' }).isDisabled(), true);
    await fail(page, 'create_item', { code: 'locked', message: '保险库已锁定' });
    await page.evaluate((row) => window.__rows.push(row), ROWS[1]);
    await emit(page, 'items-changed');
    await page.locator('[data-card="s2"]').waitFor();
    await page.locator('[data-suggestions] button', { hasText: 'ChatGPT' }).click();
    await toast(page, '保险库已锁定');
    assert.equal(await page.locator('[data-sonner-toast]', { hasText: '测量失败' }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('rings a card chosen in the search for 1.6 s', async () => {
    const { page } = await openQuota({
      clock: true,
      extra: { search_items: [itemRow('s7', 'ai_subscription', 'Cursor')] },
    });
    await card(page, 's7').waitFor();
    await page.getByRole('button', { name: /^概览/ }).first().click();
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox').fill('Cursor');
    // The dialog asks the back end only after a painted frame, and a paused
    // clock holds frames too: the answer has to be on screen first.
    const option = page.getByRole('option', { name: /Cursor/u });
    await option.waitFor();
    await pause(page);
    await option.click();
    await page.locator('[data-card="s7"][data-highlighted]').waitFor();
    await page.clock.runFor(1_500);
    assert.equal(await page.locator('[data-card="s7"][data-highlighted]').count(), 1);
    await page.clock.runFor(200);
    await page.locator('[data-card="s7"][data-highlighted]').waitFor({ state: 'detached' });
    await page.clock.resume();
    await page.close();
  });

  it('opens the guide of a chip and of a refused login; copies a step with a check mark for 1.5 s', async () => {
    const { page, problems } = await openQuota({ clock: true });
    await page.locator('[data-tool="kimi-code"]').click();
    const dialog = page.locator('[data-dialog="tool-guide"]');
    await dialog.getByRole('heading', { name: '借用 Kimi Code CLI 的登录' }).waitFor();
    assert.match(await dialog.innerText(), /先装好再登录/u);
    assert.match(await dialog.innerText(), /使用限制/u);
    await b.checkA11y(page, 'tool guide');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await card(page, 's3').locator('[data-guide-link]').click();
    await dialog.getByRole('heading', { name: '借用 Codex 的登录' }).waitFor();
    assert.equal(await dialog.locator('[data-status-line]').innerText(), '已登录');
    assert.equal(await dialog.locator('[data-rejected]').innerText(), '但服务端拒绝了这份登录（可能已在别处退出或被吊销），需要重新登录');
    assert.match(await dialog.innerText(), /怎么解决[\s\S]*codex login/u);

    const copy = dialog.getByRole('button', { name: '复制' });
    await pause(page);
    await copy.click();
    await dialog.locator('[data-copied]').waitFor();
    assert.deepEqual(await callsOf(page, 'copy_text'), [{ text: 'codex login' }]);
    await page.clock.runFor(1_400);
    assert.equal(await dialog.locator('[data-copied]').count(), 1);
    await page.clock.runFor(200);
    await dialog.locator('[data-copied]').waitFor({ state: 'detached' });
    await page.clock.resume();

    await fail(page, 'copy_text', { code: 'clipboard', message: '写入剪贴板失败：no display' });
    await copy.click();
    await toast(page, '写入剪贴板失败：no display');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('subscription editor', () => {
  const editor = (page) => page.locator('[data-dialog="subscription"]');
  const openNew = async (page) => {
    await page.locator('[data-page=quota] header').getByRole('button', { name: '添加订阅' }).click();
    await editor(page).locator('#sub-service option[value="deepseek"]').waitFor({ state: 'attached' });
  };

  it('starts on the local Claude login with its compact guide and switches services', async () => {
    const { page, problems } = await openQuota();
    await openNew(page);
    const e = editor(page);
    assert.equal(await e.locator('#sub-service').inputValue(), 'claude');
    assert.equal(await e.locator('#sub-credential').inputValue(), 'local:claude-code');
    assert.equal(await e.locator('#sub-threshold').inputValue(), '20');
    assert.equal(await e.locator('#sub-renew').getAttribute('type'), 'date');
    assert.equal(await e.locator('[data-guide-box] [data-status-line]').innerText(), '已登录 · token 今天 15:00 过期');
    assert.equal(await e.locator('[data-limits]').count(), 0);
    await e.getByRole('button', { name: '使用限制：什么情况下会查不到' }).click();
    assert.match(await e.locator('[data-limits]').innerText(), /Linux 上登录信息在 ~\/\.claude\/\.credentials\.json，直接读取，不会弹窗。/u);
    await b.checkA11y(page, 'subscription editor');

    await e.locator('#sub-service').selectOption('deepseek');
    assert.equal(await e.locator('#sub-credential').inputValue(), 'k-ds');
    assert.equal(await e.locator('#sub-threshold').inputValue(), '10');
    assert.equal(await e.locator('label[for=sub-threshold]').innerText(), '余额低于多少时提醒');
    assert.equal(await e.locator('[data-unit]').innerText(), '元');
    assert.equal(await e.locator('#sub-name').inputValue(), 'DeepSeek');
    await e.locator('#sub-service').selectOption('opencode');
    assert.match(await e.innerText(), /保险库里还没有 OpenCode Go 的 API Key，先在 API Keys 里添加。需要 OpenCode 的 Key/u);
    assert.deepEqual(await e.locator('#sub-credential option').allInnerTexts(), ['不自动查询（只手动记录）']);
    assert.equal(await e.locator('#sub-threshold').inputValue(), '20');
    assert.equal(await e.locator('#sub-name').inputValue(), 'OpenCode Go');
    await e.locator('#sub-service').selectOption('kimi');
    assert.deepEqual(await e.locator('#sub-credential option').allInnerTexts(), ['本机 Kimi Code CLI 登录（本机没检测到）', '不自动查询（只手动记录）']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('refuses a blank threshold, saves a manual service unmeasured and a linked one measured', async () => {
    const { page } = await openQuota({ extra: { create_item: { id: 'c1' } } });
    await openNew(page);
    const e = editor(page);
    await e.locator('#sub-threshold').fill('');
    await e.getByRole('button', { name: '添加' }).click();
    assert.equal(await e.getByTestId('form-error').innerText(), '提醒阈值要是 0–100 的数');
    await e.locator('#sub-threshold').fill('0');
    await e.locator('#sub-day').fill('15.5');
    await e.getByRole('button', { name: '添加' }).click();
    assert.equal(await e.getByTestId('form-error').innerText(), '每月扣费日要是 1–31 的整数');
    assert.deepEqual(await callsOf(page, 'create_item'), []);
    await e.locator('#sub-day').fill('');
    await e.getByRole('button', { name: '添加' }).click();
    await toast(page, '已添加 Claude');
    assert.deepEqual((await callsOf(page, 'create_item'))[0].data.alert_threshold, 0);
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'quota_refresh'));
    assert.deepEqual(await callsOf(page, 'quota_refresh'), [{ ids: ['c1'], interactive: true }]);

    await openNew(page);
    await e.locator('#sub-service').selectOption('__manual__');
    await e.getByRole('button', { name: '添加' }).click();
    assert.equal(await e.getByTestId('form-error').innerText(), '请填写名称');
    await e.locator('#sub-custom').fill('Cursor');
    assert.equal(await e.locator('#sub-name').getAttribute('placeholder'), 'Cursor');
    await e.getByRole('button', { name: '添加' }).click();
    await toast(page, '已添加 Cursor');
    assert.deepEqual((await callsOf(page, 'create_item'))[1], {
      itemType: 'ai_subscription',
      data: { name: 'Cursor', provider: 'Cursor', credential_ref: null, alert_threshold: null, plan: null, monthly_price: null, billing_day: null, renew_at: null, notes: null },
    });
    assert.equal((await callsOf(page, 'quota_refresh')).length, 1);
    await page.close();
  });

  it('checks and sends only the fields the chosen service shows', async () => {
    const { page } = await openQuota({ extra: { create_item: { id: 'c2' } } });
    const e = editor(page);
    // A threshold each service refuses, left behind when the field hides.
    for (const [service, threshold] of [
      ['claude', '150'],
      ['deepseek', '-1'],
      ['claude', ''],
    ]) {
      await openNew(page);
      await e.locator('#sub-service').selectOption(service);
      await e.locator('#sub-threshold').fill(threshold);
      await e.getByRole('button', { name: '添加' }).click();
      await e.getByTestId('form-error').waitFor();
      await e.locator('#sub-service').selectOption('__manual__');
      assert.equal(await e.locator('#sub-threshold').count(), 0);
      await e.locator('#sub-custom').fill('Cursor');
      await e.getByRole('button', { name: '添加' }).click();
      await e.waitFor({ state: 'detached' });
    }
    const sent = (await callsOf(page, 'create_item')).map((c) => c.data);
    assert.equal(sent.length, 3);
    for (const data of sent) assert.deepEqual(data, { name: 'Cursor', provider: 'Cursor', credential_ref: null, alert_threshold: null, plan: null, monthly_price: null, billing_day: null, renew_at: null, notes: null });
    await page.close();
  });

  it('asks the providers again after a failure only', async () => {
    const { page } = await openQuota();
    await fail(page, 'quota_providers', { code: 'locked', message: 'x' });
    await page.locator('[data-page=quota] header').getByRole('button', { name: '添加订阅' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'quota_providers'));
    assert.deepEqual(await editor(page).locator('#sub-service option').allInnerTexts(), ['其他（手动记录）']);
    await editor(page).getByRole('button', { name: '取消' }).click();
    await unfail(page, 'quota_providers');
    await openNew(page);
    await editor(page).getByRole('button', { name: '取消' }).click();
    await openNew(page);
    assert.equal((await callsOf(page, 'quota_providers')).length, 2);
    await page.close();
  });

  it('edits a stored subscription, keeps an unreadable one from being overwritten, and deletes', async () => {
    const stored = { id: 's7', type: 'ai_subscription', data: { name: 'Cursor', provider: 'cursor', credential_ref: null, alert_threshold: 20, plan: 'Pro', monthly_price: '$20', billing_day: 5, renew_at: null, notes: null } };
    const { page } = await openQuota({ extra: { get_item: stored, update_item: { id: 's7' }, delete_item: null } });
    const e = editor(page);
    await card(page, 's7').getByRole('button', { name: '编辑' }).click();
    await e.getByRole('heading', { name: '编辑订阅' }).waitFor();
    await e.locator('#sub-custom').waitFor();
    assert.equal(await e.locator('#sub-custom').inputValue(), 'cursor');
    assert.equal(await e.locator('#sub-day').inputValue(), '5');
    await e.locator('#sub-plan').fill('Business');
    await e.getByRole('button', { name: '保存' }).click();
    await toast(page, '已保存');
    assert.deepEqual(await callsOf(page, 'update_item'), [
      { id: 's7', data: { name: 'Cursor', provider: 'cursor', credential_ref: null, alert_threshold: null, plan: 'Business', monthly_price: '$20', billing_day: 5, renew_at: null, notes: null } },
    ]);

    await fail(page, 'get_item', { code: 'not_found', message: '条目不存在' });
    await card(page, 's1').getByRole('button', { name: '编辑' }).click();
    await e.getByTestId('form-error').waitFor();
    assert.equal(await e.getByTestId('form-error').innerText(), '条目不存在');
    assert.equal(await e.getByRole('button', { name: '保存' }).isDisabled(), true);
    await e.locator('#sub-name').press('Enter');
    assert.equal((await callsOf(page, 'update_item')).length, 1);
    assert.equal(await e.getByRole('button', { name: '取消' }).isDisabled(), false);

    await e.getByRole('button', { name: '删除' }).click();
    const confirm = page.getByRole('alertdialog');
    await confirm.getByText('删除这个订阅？').waitFor();
    assert.equal(await confirm.getByText('移到回收站，关联的 API Key 不受影响；本机记的余量快照随之不再显示。').count(), 1);
    await confirm.getByRole('button', { name: '删除' }).click();
    await toast(page, '已移到回收站');
    assert.deepEqual(await callsOf(page, 'delete_item'), [{ id: 's1' }]);
    await e.waitFor({ state: 'detached' });
    await page.close();
  });
});

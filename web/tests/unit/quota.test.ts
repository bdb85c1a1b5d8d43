import { describe, expect, it } from 'vitest';
import {
  barWidth,
  errorLine,
  moneyLow,
  moneyText,
  mostUsedWindow,
  remainingPercent,
  remainingTone,
  renewalSoon,
  renewalText,
  resetText,
  timestampText,
  windowLabelText,
  windowValueText,
  type QuotaWindow,
} from '../../src/lib/quota';
import { guideSteps, localToolChipText, localToolStatus, shownSteps, type ToolStatus } from '../../src/components/quota/tools';
import {
  chooseService,
  credentialHint,
  DEFAULT_FORM,
  formFromBody,
  MANUAL,
  NO_CREDENTIAL,
  validate,
  type KeyRow,
  type ProviderInfo,
  type SubscriptionForm,
} from '../../src/pages/quota/editorModel';

// Europe/Berlin (the suite's zone); a Thursday in March before the clocks change.
const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const MIN = 60_000;

const pct = (used: number | null, extra: Partial<QuotaWindow> = {}): QuotaWindow => ({
  label: 'five_hour',
  kind: { type: 'percent' },
  used_percent: used,
  resets_at: null,
  ...extra,
});
const money = (amount: number, currency: string, label = 'balance'): QuotaWindow => ({
  label,
  kind: { type: 'money', amount, currency },
  used_percent: null,
  resets_at: null,
});
const count = (used: number, limit: number): QuotaWindow => ({ label: 'mcp', kind: { type: 'count', used, limit }, used_percent: null, resets_at: null });

describe('quota texts', () => {
  it.each<[QuotaWindow['label'], string]>([
    [{ minutes: 10_080 }, '7 天'],
    [{ minutes: 300 }, '5 小时'],
    [{ minutes: 90 }, '90 分钟'],
    [{ minutes: 1_440 }, '1 天'],
    ['five_hour', '5 小时'],
    ['opus', 'Opus 每周'],
    ['extra', '超额用量'],
    ['booster', '加油包'],
  ])('windowLabelText(%j) = %s', (label, text) => expect(windowLabelText(label)).toBe(text));

  it.each<[number, string, string]>([
    [123.456, 'usd', '$123'],
    [100, 'USD', '$100'],
    [99.999, 'USD', '$100.00'],
    [12.5, 'USD', '$12.50'],
    [5, 'EUR', '5.00 EUR'],
    [8.2, 'CNY', '¥8.20'],
    [8.2, 'rmb', '¥8.20'],
  ])('moneyText(%d, %s) = %s', (amount, currency, text) => expect(moneyText(amount, currency)).toBe(text));

  it.each<[QuotaWindow, string, number | null]>([
    [pct(85), '剩 15%', 15],
    [pct(100), '剩 0%', 0],
    [pct(120), '剩 0%', 0],
    [pct(-5), '剩 100%', 100],
    [pct(33.4), '剩 67%', 66.6],
    [pct(null), '—', null],
    [count(12.4, 50), '剩 38/50', null],
    [count(60, 50), '剩 0/50', null],
    [money(3.5, 'USD', 'extra'), '已用 $3.50', null],
    [money(123.456, 'usd'), '$123', null],
  ])('windowValueText %# = %s', (w, text, left) => {
    expect(windowValueText(w)).toBe(text);
    if (w.kind.type !== 'percent') return;
    if (left === null) expect(remainingPercent(w)).toBeNull();
    else expect(remainingPercent(w)).toBeCloseTo(left);
  });

  it.each<[number | null, string | null]>([
    [null, null],
    [NOW + 30_000, '1 分钟后重置'],
    [NOW + 20_000, '0 分钟后重置'],
    [NOW + 59 * MIN + 29_000, '59 分钟后重置'],
    [NOW + 59 * MIN + 30_000, '1 小时后重置'],
    [NOW + 150 * MIN, '2 小时 30 分后重置'],
    [NOW + 120 * MIN, '2 小时后重置'],
    [NOW + 1_439 * MIN, '23 小时 59 分后重置'],
    // 30 hours ahead is tomorrow 18:00.
    [NOW + 30 * 60 * MIN, '明天 18:00 重置'],
    // 40 hours ahead is the day after tomorrow, 04:00.
    [NOW + 40 * 60 * MIN, '3月29日重置'],
    [NOW + 3 * 1_440 * MIN, '3月30日重置'],
    [NOW, '即将重置'],
    [NOW - MIN, '即将重置'],
  ])('resetText(%s) = %s', (at, text) => expect(resetText(at, NOW)).toBe(text));

  it.each<[Date, string]>([
    [new Date(2025, 2, 27, 9, 5), '今天 09:05'],
    [new Date(2025, 2, 28, 0, 0), '明天 00:00'],
    [new Date(2025, 2, 26, 23, 59), '昨天 23:59'],
    [new Date(2025, 3, 2, 7, 30), '4月2日 07:30'],
    // Across the change to summer time (30 March) days still count as dates.
    [new Date(2025, 2, 31, 1, 0), '3月31日 01:00'],
  ])('timestampText(%s) = %s', (at, text) => expect(timestampText(at.getTime(), NOW)).toBe(text));

  it.each<[number | null, number, string]>([
    [15, 20, 'red'],
    [30, 20, 'amber'],
    [60, 20, 'brand'],
    [40, 20, 'brand'],
    [49, 30, 'amber'],
    [50, 30, 'brand'],
    [19.9, 20, 'red'],
    [20, 20, 'amber'],
    [0, 0, 'brand'],
    [null, 20, 'brand'],
  ])('remainingTone(%s, %d) = %s', (left, t, tone) => expect(remainingTone(left, t)).toBe(tone));

  it('a bar keeps a sliver when nothing is left', () => {
    expect([barWidth(0), barWidth(1), barWidth(15)]).toEqual([1.5, 1.5, 15]);
  });

  it('mostUsedWindow skips money and empty windows and keeps the first on ties', () => {
    const a = pct(40, { label: 'weekly' });
    const b = pct(70, { label: 'five_hour' });
    const c = pct(70, { label: 'opus' });
    const snap = (windows: QuotaWindow[]) => ({ snapshot: { plan: null, fetched_at: 0, windows } });
    expect(mostUsedWindow(snap([a, b, c]))).toBe(b);
    expect(mostUsedWindow(snap([money(1, 'USD'), pct(null), a]))).toBe(a);
    expect(mostUsedWindow(snap([money(1, 'USD'), pct(null)]))).toBeNull();
    expect(mostUsedWindow({ snapshot: null })).toBeNull();
  });

  it.each<[string | null, number | null, string | null, boolean]>([
    [null, 3, null, true],
    ['2025-03-27', null, null, false],
    ['2025-03-27', 0, '今天续费', true],
    ['2025-03-28', 1, '明天续费', true],
    ['2025-03-30', 3, '3 天后续费', true],
    ['2025-03-31', 4, '4 天后续费', false],
    ['2025-04-03', 7, '7 天后续费', false],
    ['2025-04-04', 8, '4月4日续费', false],
    ['2026-01-09', 288, '1月9日续费', false],
  ])('renewalText(%s, %s) = %s, soon %s', (on, days, text, soon) => {
    expect(renewalText({ renew_on: on, renew_in_days: days })).toBe(text);
    expect(renewalSoon({ renew_in_days: days })).toBe(soon);
  });

  it.each<[string, boolean, string, string, string]>([
    ['network', true, '连不上服务：timeout', '数据过期 · 连不上服务：timeout', 'amber'],
    ['expired', true, '登录过期', '数据过期 · 登录过期', 'amber'],
    ['rejected', false, '服务返回错误 401：bad', '服务返回错误 401：bad', 'red'],
    ['upstream', true, '服务返回错误 503：busy', '服务返回错误 503：busy', 'amber'],
    ['authorization', true, '需要授权', '需要授权', 'amber'],
    ['decoding', false, '无法解析返回的数据：x', '无法解析返回的数据：x', 'red'],
  ])('errorLine of %s', (kind, transient, message, text, tone) => {
    expect(errorLine({ error: { kind, transient, message } })).toMatchObject({ text, tone });
  });

  it('errorLine is none without an error', () => expect(errorLine({ error: null })).toBeNull());

  it('only a DeepSeek balance below its threshold is low money', () => {
    const row = { provider: 'deepseek', alert_threshold: 10 };
    expect(moneyLow(row, money(8.2, 'CNY'))).toBe(true);
    expect(moneyLow(row, money(10, 'CNY'))).toBe(false);
    expect(moneyLow(row, money(8.2, 'CNY', 'extra'))).toBe(false);
    expect(moneyLow({ provider: 'codex', alert_threshold: 10 }, money(8.2, 'CNY'))).toBe(false);
    expect(moneyLow(row, pct(95))).toBe(false);
  });
});

describe('local tool words', () => {
  const tool = (state: string, over: Partial<ToolStatus> = {}): ToolStatus => ({
    source: 'claude-code',
    state,
    binary: null,
    expires_at: null,
    ...over,
  });
  const at = new Date(2025, 2, 27, 14, 5).getTime();

  it.each<[ToolStatus, string, string, string]>([
    [tool('not_found'), '未安装', '本机没有找到 Claude Code', 'gray'],
    [tool('not_logged_in', { source: 'codex' }), '未登录', 'Codex 还没有登录', 'amber'],
    [tool('api_key_mode'), 'API Key 登录', 'Claude Code 登录的是 API Key，不是订阅账号，查不到订阅额度', 'red'],
    [tool('logged_out', { source: 'kimi-code' }), '已登出', 'Kimi Code CLI 的登录已被作废（被登出过），需要重新登录', 'red'],
    [tool('expired', { expires_at: at }), 'token 已过期', '登录 token 已于 今天 14:05 过期，打开 claude 用一下即可恢复', 'amber'],
    [tool('expired', { source: 'codex' }), 'token 已过期', '登录 token 已过期，打开 codex 用一下即可恢复', 'amber'],
    [tool('ready', { expires_at: at }), '已登录', '已登录 · token 今天 14:05 过期', 'green'],
    [tool('ready'), '已登录', '已登录', 'green'],
    [tool('locked'), '已登录', '已登录（登录信息在钥匙串里，查询时读取）', 'green'],
  ])('%j', (status, chip, text, tone) => {
    expect(localToolChipText(status)).toBe(chip);
    expect(localToolStatus(status, NOW)).toEqual({ text, tone });
  });

  it('lists install then login steps, login steps, a reopen step or none', () => {
    const texts = (s: ToolStatus) => guideSteps(s).map((x) => x.command ?? x.text);
    expect(texts(tool('not_found'))).toEqual(['npm install -g @anthropic-ai/claude-code', 'claude']);
    expect(texts(tool('not_found', { source: 'kimi-code' }))).toEqual(['安装 Kimi Code（kimi 命令），安装方法见 Kimi Code 官网', 'kimi']);
    for (const s of ['not_logged_in', 'logged_out', 'api_key_mode']) expect(texts(tool(s, { source: 'codex' }))).toEqual(['codex login']);
    expect(guideSteps(tool('expired', { source: 'codex' }))).toEqual([{ text: '打开 Codex 用一下，它会自动续期', command: 'codex' }]);
    expect(guideSteps(tool('ready'))).toEqual([]);
    expect(guideSteps(tool('locked'))).toEqual([]);
  });

  it('a refused login always shows the login steps', () => {
    expect(shownSteps(tool('ready'), true).map((s) => s.command)).toEqual(['claude']);
    expect(shownSteps(tool('expired'), true).map((s) => s.command)).toEqual(['claude']);
    expect(shownSteps(tool('ready'), false)).toEqual([]);
    // A login that is plainly missing keeps its own steps.
    expect(shownSteps(tool('not_found'), true)).toHaveLength(2);
  });
});

describe('subscription form', () => {
  const local = (tool: string, label: string, command: string, detected: boolean) => ({
    credential_ref: `local:${tool}`,
    label,
    command,
    detected,
  });
  const providers = (detected = { claude: true, codex: false, kimi: true }): ProviderInfo[] => [
    { id: 'claude', label: 'Claude', key_provider: null, local: local('claude-code', 'Claude Code', 'claude', detected.claude), experimental: false },
    { id: 'codex', label: 'ChatGPT / Codex', key_provider: null, local: local('codex', 'Codex CLI', 'codex', detected.codex), experimental: false },
    { id: 'opencode', label: 'OpenCode Go', key_provider: 'opencode', local: null, experimental: false },
    { id: 'kimi', label: 'Kimi Code', key_provider: 'kimi', local: local('kimi-code', 'Kimi Code CLI', 'kimi', detected.kimi), experimental: true },
    { id: 'zhipu', label: 'GLM Coding Plan', key_provider: 'zhipu', local: null, experimental: false },
    { id: 'deepseek', label: 'DeepSeek', key_provider: 'deepseek', local: null, experimental: false },
  ];
  const P = providers();
  const KEYS: KeyRow[] = [
    { id: 'k-ds', title: 'DeepSeek 主号', provider: 'DeepSeek' },
    { id: 'k-kimi', title: 'Kimi 会员', provider: 'kimi' },
    { id: 'k-kimi2', title: 'Kimi 备用', provider: 'kimi' },
    { id: 'k-oai', title: 'OpenAI', provider: 'openai' },
  ];
  const form = (over: Partial<SubscriptionForm> = {}): SubscriptionForm => ({ ...DEFAULT_FORM, ...over });
  const pick = (f: SubscriptionForm, service: string, p = P, keys = KEYS) => chooseService(f, service, p, keys);

  it('starts on Claude with its local login and a 20 % threshold', () => {
    expect(DEFAULT_FORM).toMatchObject({ service: 'claude', credential: 'local:claude-code', threshold: '20', name: '' });
  });

  it.each<[string, boolean, KeyRow[], string]>([
    ['claude', true, KEYS, 'local:claude-code'],
    ['codex', false, KEYS, 'local:codex'],
    // A member key beats the CLI login that expires within minutes.
    ['kimi', true, KEYS, 'k-kimi'],
    ['kimi', true, [], 'local:kimi-code'],
    ['deepseek', false, KEYS, 'k-ds'],
    ['opencode', false, KEYS, NO_CREDENTIAL],
    [MANUAL, false, KEYS, NO_CREDENTIAL],
  ])('choosing %s (login detected %s) links %#', (service, _detected, keys, credential) => {
    expect(pick(form(), service, P, keys).credential).toBe(credential);
  });

  it('a detected login wins over a key for every provider but Kimi', () => {
    const withKey: ProviderInfo[] = P.map((p) => (p.id === 'codex' ? { ...p, key_provider: 'openai', local: { ...p.local!, detected: true } } : p));
    expect(pick(form(), 'codex', withKey).credential).toBe('local:codex');
    const undetected = withKey.map((p) => (p.id === 'codex' ? { ...p, local: { ...p.local!, detected: false } } : p));
    expect(pick(form(), 'codex', undetected).credential).toBe('k-oai');
  });

  it('DeepSeek switches the threshold to 10, and leaving it turns exactly 10 back into 20', () => {
    const ds = pick(form({ threshold: '35' }), 'deepseek');
    expect(ds.threshold).toBe('10');
    expect(pick(ds, 'claude').threshold).toBe('20');
    expect(pick({ ...ds, threshold: '15' }, 'claude').threshold).toBe('15');
    expect(pick({ ...ds, threshold: '10.0' }, 'claude').threshold).toBe('10.0');
    expect(pick(form({ threshold: '10' }), 'codex').threshold).toBe('10');
    expect(pick(ds, MANUAL).threshold).toBe('20');
  });

  it('replaces only a name that is empty or some provider label', () => {
    expect(pick(form(), 'codex').name).toBe('ChatGPT / Codex');
    expect(pick(form({ name: 'Claude' }), 'deepseek').name).toBe('DeepSeek');
    expect(pick(form({ name: '我的 Claude' }), 'deepseek').name).toBe('我的 Claude');
    expect(pick(form({ name: 'Claude' }), MANUAL).name).toBe('');
  });

  it('explains the credential under the choice', () => {
    const tools: ToolStatus[] = [{ source: 'claude-code', state: 'ready', binary: '/usr/bin/claude', expires_at: null }];
    const hint = (f: SubscriptionForm, keys = KEYS) => credentialHint(f, P.find((p) => p.id === f.service), keys, tools);
    expect(hint(form())).toEqual({ kind: 'guide', status: tools[0] });
    // A local login with no status known gives nothing.
    expect(hint(pick(form(), 'codex'))).toBeNull();
    const oc = hint(pick(form(), 'opencode'));
    expect(oc?.kind === 'text' && oc.text).toMatch(/^保险库里还没有 OpenCode Go 的 API Key，先在 API Keys 里添加。需要 OpenCode 的 Key/u);
    expect(hint(pick(form(), 'deepseek'))).toEqual({ kind: 'text', text: '任意一条 DeepSeek API Key。查的是账户余额（按量计费），不是订阅额度。' });
    expect(hint(form({ service: 'deepseek', credential: NO_CREDENTIAL }))).toBeNull();
    expect(hint(form({ service: 'claude', credential: NO_CREDENTIAL }))).toBeNull();
  });

  it.each<[Partial<SubscriptionForm>, string]>([
    [{ service: MANUAL, name: '  ', custom: '' }, '请填写名称'],
    [{ service: MANUAL, name: 'Cursor Pro', custom: ' ' }, '请填写服务名称，如 Cursor、GitHub Copilot'],
    [{ billingDay: '0' }, '每月扣费日要是 1–31 的整数'],
    [{ billingDay: '32' }, '每月扣费日要是 1–31 的整数'],
    [{ billingDay: '15.5' }, '每月扣费日要是 1–31 的整数'],
    [{ billingDay: 'abc' }, '每月扣费日要是 1–31 的整数'],
    [{ threshold: '150' }, '提醒阈值要是 0–100 的数'],
    [{ threshold: '-1' }, '提醒阈值要是 0–100 的数'],
    [{ threshold: 'x' }, '提醒阈值要是 0–100 的数'],
    // Blank would store 0 and silently switch the alerts off.
    [{ threshold: '  ' }, '提醒阈值要是 0–100 的数'],
    [{ service: 'deepseek', threshold: '-1' }, '提醒余额要是不小于 0 的数'],
    [{ service: 'deepseek', threshold: '' }, '提醒余额要是不小于 0 的数'],
  ])('refuses %j', (over, message) => expect(validate(form(over), P)).toEqual({ error: message }));

  // A manual service shows no threshold: whatever the field kept from the
  // service before is neither checked nor stored.
  it.each(['150', '-1', '', 'x'])('saves a manual service whose hidden threshold is %j', (threshold) =>
    expect(validate(form({ service: MANUAL, custom: 'Cursor', threshold }), P)).toMatchObject({
      body: { provider: 'Cursor', alert_threshold: null },
    }),
  );

  it('writes every key of the body', () => {
    expect(validate(form({ name: ' Max ', plan: ' Max 5x ', price: '$100', billingDay: ' 7 ', renewAt: '2025-04-07', notes: ' a ', threshold: '0' }), P)).toEqual({
      body: {
        name: 'Max',
        provider: 'claude',
        credential_ref: 'local:claude-code',
        alert_threshold: 0,
        plan: 'Max 5x',
        monthly_price: '$100',
        billing_day: 7,
        renew_at: '2025-04-07',
        notes: 'a',
      },
    });
    expect(validate(form({ service: 'deepseek', credential: 'k-ds', threshold: '150' }), P)).toEqual({
      body: expect.objectContaining({ name: 'DeepSeek', provider: 'deepseek', credential_ref: 'k-ds', alert_threshold: 150, billing_day: null }),
    });
    expect(validate(form({ service: MANUAL, custom: ' Cursor ', credential: 'local:claude-code' }), P)).toEqual({
      body: {
        name: 'Cursor',
        provider: 'Cursor',
        credential_ref: null,
        alert_threshold: null,
        plan: null,
        monthly_price: null,
        billing_day: null,
        renew_at: null,
        notes: null,
      },
    });
    expect(validate(form({ credential: NO_CREDENTIAL }), P)).toMatchObject({ body: { credential_ref: null } });
  });

  it('reads a stored body back into the form', () => {
    expect(formFromBody({ name: 'c', provider: 'cursor', credential_ref: null, alert_threshold: 30, billing_day: 5, renew_at: '2025-04-05' })).toEqual(
      form({ service: MANUAL, custom: 'cursor', name: 'c', credential: NO_CREDENTIAL, threshold: '30', billingDay: '5', renewAt: '2025-04-05' }),
    );
    expect(formFromBody({ provider: 'deepseek', credential_ref: 'k', alert_threshold: null, plan: 3 })).toMatchObject({
      service: 'deepseek',
      custom: '',
      threshold: '10',
      plan: '3',
      credential: 'k',
    });
    expect(formFromBody({ provider: 'kimi', notes: { x: 1 } })).toMatchObject({ threshold: '20', notes: '', credential: NO_CREDENTIAL });
  });
});

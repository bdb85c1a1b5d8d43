// The "API Keys" and "笔记" pages in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const UNLOCKED = {
  initialized: true,
  unlocked: true,
  secret_key_on_device: true,
  biometric_supported: false,
  biometric_available: false,
  biometric_issue: null,
  biometric_enabled: false,
  biometric_pending: false,
  password_required: false,
};
const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();

const row = (id, type, title, over = {}) => ({
  id,
  type,
  title,
  subtitle: '',
  provider: null,
  expires_at: null,
  group_id: null,
  tags: [],
  updated_at: NOW - 60_000,
  deleted: false,
  ...over,
});

const CATALOGUE = [
  { id: 'openai', label: 'OpenAI', env: 'OPENAI_API_KEY', prefixes: ['sk-proj-'], variants: [] },
  { id: 'anthropic', label: 'Anthropic', env: 'ANTHROPIC_API_KEY', prefixes: ['sk-ant-api03-'], variants: [] },
  {
    id: 'kimi',
    label: 'Kimi（月之暗面）',
    env: 'MOONSHOT_API_KEY',
    prefixes: [],
    variants: [
      { id: 'cn', label: '国内', plan: 'payg', anthropic: 'https://k.example/anthropic', chat: 'https://k.example/v1', responses: null, env: null, note: null },
      { id: 'code-cn', label: 'Kimi Code · 国内', plan: 'coding', anthropic: 'https://k.example/coding/', chat: null, responses: null, env: 'KIMI_API_KEY', note: '只能在编程工具里用' },
    ],
  },
  { id: 'gitlab', label: 'GitLab', env: null, prefixes: ['glpat-'], variants: [] },
];

const KEYS = [
  row('k1', 'api_key', 'OpenAI prod', { provider: 'openai', subtitle: 'sk-proj-••••8fQ2', group_id: 'g1', tags: ['prod', 'ci'] }),
  row('k2', 'api_key', 'Claude', { provider: 'anthropic', subtitle: 'sk-ant-api03-••••abcd', group_id: 'gone' }),
  row('k3', 'api_key', 'Custom', { subtitle: '••••' }),
];
const ITEMS = {
  k1: { id: 'k1', type: 'api_key', data: { name: 'OpenAI prod', provider: 'openai', group_id: 'g1', tags: ['prod', 'ci'] }, secret_fields: ['key'], updated_at: NOW - 60_000 },
  k2: { id: 'k2', type: 'api_key', data: { name: 'Claude', provider: 'anthropic', group_id: 'gone', notes: '第一行\n第二行' }, secret_fields: ['key'], updated_at: NOW - 60_000 },
  k3: { id: 'k3', type: 'api_key', data: { name: 'Custom', provider: 'kimi', variant: 'code-cn' }, secret_fields: [], updated_at: NOW - 60_000 },
};

/** Opens the main window on a sidebar entry, with list rows by type and items by id. */
async function openPage(entry, { rows, items, extra = {}, clock = false }) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_trash: [],
      get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15, api_key_group: 'g1' },
      group_list: [{ id: 'g1', name: 'work' }],
      api_key_providers: CATALOGUE,
      ...extra,
    },
    { now: clock ? undefined : NOW, clock },
  );
  await page.evaluate(
    ({ rows, items }) => {
      const { stub } = window.harness;
      window.__rows = rows;
      window.__items = items;
      stub.answers.set('list_items', (c) => (c.args.itemType ? window.__rows.filter((r) => r.type === c.args.itemType) : window.__rows));
      stub.answers.set('search_items', (c) => window.__rows.filter((r) => r.title.toLowerCase().includes(c.args.query.trim().toLowerCase())));
      stub.answers.set('get_item', (c) => {
        const it = window.__items[c.args.id];
        if (!it) throw { code: 'not_found', message: '条目不存在' };
        return structuredClone(it);
      });
    },
    { rows, items },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: new RegExp(`^${entry}`) }).first().click();
  await page.locator('[data-page=items]').waitFor();
  return { page, problems };
}

const setItem = (page, id, item) => page.evaluate(([id, item]) => (window.__items[id] = item), [id, item]);
const texts = (loc) => loc.allInnerTexts();
const calls = (page, command) => page.waitForFunction((c) => window.harness.stub.calls.some((x) => x.command === c), command).then(() => callsOf(page, command));

describe('API keys page', () => {
  it('lists keys by group and provider with masked rows only, and sets the current group', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS });
    await page.getByText('复制后 20 秒自动清空剪贴板，明文不经过界面').waitFor();
    await page.locator('[data-detail=k1]').waitFor();
    assert.deepEqual(await texts(page.locator('[data-testid=group-chips] button[aria-pressed]')), ['全部分组 3', 'work 1', '公用 2']);
    assert.equal(await page.getByLabel('本机当前组').count(), 1);
    assert.deepEqual(await texts(page.locator('[data-testid=facet-chips] button')), ['全部 3', 'OpenAI 1', 'Anthropic 1', '其他 1']);
    // Rows carry the masked subtitle and nothing more.
    assert.deepEqual(await texts(page.locator('[data-testid=row-subtitle]')), ['sk-proj-••••8fQ2', 'sk-ant-api03-••••abcd', '••••']);
    assert.match(await page.locator('[data-row=k1]').innerText(), /OpenAI prod\nwork\n/);
    assert.doesNotMatch(await page.locator('[data-row=k2]').innerText(), /gone|work/);

    // A key whose group was deleted counts as public and says so.
    await page.locator('[data-row=k2] [role=button]').click();
    await page.locator('[data-detail=k2]').getByText('分组已删除，按公用处理').waitFor();
    await page.locator('[data-detail=k2]').getByText('第一行\n第二行').waitFor();
    await b.checkA11y(page, 'api keys');

    await page.getByRole('button', { name: '公用 2' }).click();
    assert.deepEqual(await page.locator('[data-testid=rows] > li').evaluateAll((ls) => ls.map((l) => l.dataset.row)), ['k2', 'k3']);
    await page.getByRole('button', { name: '公用 2' }).click();
    await page.getByRole('button', { name: 'Anthropic 1' }).click();
    assert.deepEqual(await page.locator('[data-testid=rows] > li').evaluateAll((ls) => ls.map((l) => l.dataset.row)), ['k2']);

    // A search term that only other types match shows no rows.
    await page.getByRole('button', { name: '全部 3' }).click();
    await page.getByPlaceholder('搜索API Keys').fill('zzz');
    await page.getByText('没有匹配的条目').waitFor();
    await page.getByPlaceholder('搜索API Keys').fill('   ');
    await page.locator('[data-row=k3]').waitFor();
    assert.deepEqual((await callsOf(page, 'search_items')).map((c) => c.query), ['zzz']);

    await answer(page, 'update_settings_cmd', { clipboard_clear_secs: 20, api_key_group: '' });
    await page.getByLabel('当前组', { exact: true }).selectOption('');
    await page.getByText('本机只用公用的 Key').waitFor();
    assert.deepEqual(await callsOf(page, 'update_settings_cmd'), [{ patch: { api_key_group: '' } }]);
    assert.equal(await page.getByLabel('本机当前组').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reveals a key for 10 seconds, hides it on a vault change, and copies through the back end', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS, extra: { reveal_field: 'sk-ant-api03-SECRET', copy_field: null, status: UNLOCKED }, clock: true });
    await page.locator('[data-row=k2] [role=button]').click();
    const block = page.locator('[data-detail=k2] [data-secret=key]');
    await block.getByText('•'.repeat(24)).waitFor();
    await block.getByRole('button', { name: '显示' }).click();
    await block.getByText('sk-ant-api03-SECRET').waitFor();
    await block.getByRole('button', { name: '隐藏 10s' }).waitFor();
    assert.deepEqual(await callsOf(page, 'reveal_field'), [{ id: 'k2', field: 'key' }]);
    await page.clock.runFor(5_000);
    assert.equal(await block.getByText('sk-ant-api03-SECRET').count(), 1);
    await page.clock.runFor(5_500);
    await block.getByText('sk-ant-api03-SECRET').waitFor({ state: 'detached' });
    await block.getByRole('button', { name: '显示' }).waitFor();
    assert.equal((await callsOf(page, 'reveal_field')).length, 1);

    // A vault change hides it at once; pressing the countdown hides it too.
    await block.getByRole('button', { name: '显示' }).click();
    await block.getByText('sk-ant-api03-SECRET').waitFor();
    await emit(page, 'vault-changed');
    await block.getByText('sk-ant-api03-SECRET').waitFor({ state: 'detached' });
    await block.getByRole('button', { name: '显示' }).click();
    await block.getByRole('button', { name: /^隐藏 \d+s$/ }).click();
    await block.getByText('sk-ant-api03-SECRET').waitFor({ state: 'detached' });

    await block.getByRole('button', { name: '复制' }).click();
    await page.getByText('已复制Key').waitFor();
    await page.locator('[data-row=k3]').hover();
    await page.locator('[data-row=k3]').getByRole('button', { name: '复制' }).click();
    await page.getByText('已复制 Custom').waitFor();
    assert.deepEqual(await callsOf(page, 'copy_field'), [{ id: 'k2', field: 'key' }, { id: 'k3', field: 'key' }]);
    // The copied value never shows in the page.
    assert.equal(await page.getByText('sk-ant-api03-SECRET').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('detects the provider from a pasted key, keeps it when "未指定" is chosen, and refuses a blank name', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS, extra: { create_item: row('k9', 'api_key', 'A') } });
    await page.evaluate(() =>
      window.harness.stub.answers.set('detect_provider', (c) =>
        c.args.key.startsWith('sk-ant-api03-') ? { provider: 'anthropic', variant: null } : c.args.key.startsWith('sk-kimi-') ? { provider: 'kimi', variant: 'code-cn' } : null,
      ),
    );
    // The filter shows a group: a new key starts in it.
    await page.getByRole('button', { name: 'work 1' }).click();
    await page.getByRole('button', { name: '新建 API Key' }).first().click();
    await page.getByRole('heading', { name: '新建 API Key' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'f-name');
    await page.getByRole('button', { name: '添加' }).click();
    await page.getByText('名称不能为空').waitFor();

    await page.fill('#f-name', ' A ');
    await page.fill('#f-key', 'sk-kimi-123');
    await page.getByText('按 Key 前缀识别为 Kimi（月之暗面）').waitFor();
    assert.equal(await page.locator('#f-variant').inputValue(), 'code-cn');
    await page.getByText('只能在编程工具里用').waitFor();
    await page.fill('#f-key', ' sk-ant-api03-xyz ');
    await page.getByText('按 Key 前缀识别为 Anthropic').waitFor();
    assert.equal(await page.locator('#f-provider').inputValue(), 'anthropic');
    assert.equal(await page.locator('[data-hint=env_name]').innerText(), '留空即按约定导出为 ANTHROPIC_API_KEY');
    await b.checkA11y(page, 'api key editor');
    await page.locator('#f-provider').selectOption('');
    await page.getByText('按 Key 前缀识别为 Anthropic').waitFor({ state: 'detached' });

    // A failing detection (as when the command is missing) changes nothing.
    await fail(page, 'detect_provider', 'Command detect_provider not found');
    await page.fill('#f-key', ' sk-ant-api03-xyz  ');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'detect_provider').length === 3);
    assert.equal(await page.locator('#f-key').inputValue(), ' sk-ant-api03-xyz  ');

    await page.getByRole('button', { name: '添加' }).click();
    await page.locator('[data-pane=view][data-item=k9]').waitFor();
    assert.deepEqual(await callsOf(page, 'detect_provider'), [{ key: 'sk-kimi-123' }, { key: 'sk-ant-api03-xyz' }, { key: 'sk-ant-api03-xyz' }]);
    assert.deepEqual(await callsOf(page, 'create_item'), [
      { itemType: 'api_key', data: { name: 'A', key: 'sk-ant-api03-xyz', group_id: 'g1', provider: 'anthropic' } },
    ]);
    await page.getByText('已添加').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('edits without the stored key, and never saves over a key it could not read', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS, extra: { update_item: KEYS[0] } });
    await page.locator('[data-detail=k1]').waitFor();
    await page.getByRole('button', { name: '编辑' }).click();
    await page.getByRole('heading', { name: '编辑 · OpenAI prod' }).waitFor();
    assert.equal(await page.locator('#f-key').getAttribute('placeholder'), '已保存 · 留空保持不变');
    await page.getByText('敏感字段留空表示保持原值不变。').waitFor();
    await page.fill('#f-name', 'OpenAI main');
    await page.getByRole('heading', { name: '编辑 · OpenAI main' }).waitFor();
    await page.locator('#f-name').press('Enter');
    await page.locator('[data-pane=view][data-item=k1]').waitFor();
    assert.deepEqual(await callsOf(page, 'update_item'), [
      { id: 'k1', data: { name: 'OpenAI main', provider: 'openai', group_id: 'g1', tags: ['prod', 'ci'], variant: null } },
    ]);

    // The item cannot be read: its error stays, saving is off, only leaving works.
    await setItem(page, 'k1', undefined);
    await page.getByRole('button', { name: '编辑' }).click();
    await page.getByText('条目不存在').first().waitFor();
    const save = page.getByRole('button', { name: '保存', exact: true });
    assert.equal(await save.isDisabled(), true);
    await page.fill('#f-name', 'typed');
    await page.locator('#f-name').press('Enter');
    await page.keyboard.press('Escape');
    await page.locator('[data-pane=view][data-item=k1]').waitFor();
    assert.equal((await callsOf(page, 'update_item')).length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('manages groups: refuses duplicates before any call, deletes first, renames a case change', async () => {
    const { page, problems } = await openPage('API Keys', {
      rows: KEYS,
      items: ITEMS,
      extra: { group_list: [{ id: 'g1', name: 'work' }, { id: 'g2', name: 'home' }], group_rename: null, group_delete: null, group_create: 'g3' },
    });
    await page.getByRole('button', { name: '管理分组' }).click();
    const dialog = page.locator('[data-dialog=groups]');
    await dialog.getByText('API Key 分组').waitFor();
    assert.equal(await dialog.getByRole('button', { name: '选择…' }).count(), 0);
    await dialog.getByRole('button', { name: '新建分组' }).click();
    await dialog.getByLabel('分组名').last().fill('WORK');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.getByText('有重名的分组（不区分大小写）').waitFor();
    assert.deepEqual(await page.evaluate(() => window.harness.stub.calls.filter((c) => c.command.startsWith('group_') && c.command !== 'group_list')), []);
    await b.checkA11y(page, 'group dialog');

    await dialog.locator('[data-group-row=g1]').getByLabel('分组名').fill('Work');
    await dialog.getByLabel('分组名').last().fill('');
    await dialog.locator('[data-group-row=g2]').getByRole('button', { name: '删除分组' }).click();
    assert.equal(await dialog.getByTestId('group-pending').innerText(), '将删除 「home」：组里的 0 个 Key变成公用。分组可以在回收站恢复。');
    await dialog.getByRole('button', { name: '新建分组' }).click();
    await dialog.getByLabel('分组名').last().fill(' home ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await page.getByText('分组已保存').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const plan = await page.evaluate(() => window.harness.stub.calls.filter((c) => /^group_(rename|delete|create)$/.test(c.command)).map((c) => [c.command, c.args]));
    assert.deepEqual(plan, [
      ['group_delete', { id: 'g2' }],
      ['group_rename', { id: 'g1', name: 'Work' }],
      ['group_create', { kind: 'api_key', name: 'home' }],
    ]);

    // A failing call keeps the dialog and its rows, with the message.
    await fail(page, 'group_rename', { code: 'conflict', message: '已有同名的分组' });
    await page.getByRole('button', { name: '管理分组' }).click();
    await dialog.locator('[data-group-row=g1]').getByLabel('分组名').fill('x');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.getByText('已有同名的分组').waitFor();
    assert.equal(await dialog.locator('[data-group-row=g1]').getByLabel('分组名').inputValue(), 'x');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('exports environment variables: conflicts block copying; the count comes back in the toast', async () => {
    const v = (env, over = {}) => ({ env, id: 'k1', name: 'OpenAI prod', masked: 'sk-proj-••••8fQ2', from_group: true, by_convention: true, value: null, tool: null, ...over });
    const preview = {
      group: { id: 'g1', name: 'work' },
      vars: [v('OPENAI_API_KEY')],
      conflicts: [{ env: 'DEEPSEEK_API_KEY', names: ['a', 'b'], from_group: false }],
      invalid: [{ name: 'bad', env: '1X' }],
      no_env: 2,
      candidates: [{ id: 'k1', name: 'OpenAI prod', detail: 'OpenAI', anthropic: false, openai: true }],
      tools: [
        { tool: 'claude_code', id: 'gone', name: null, endpoint: null, error: '指定的 Key 已删除，或不在当前组和公用里', note: null },
        { tool: 'openai', id: null, name: null, endpoint: null, error: null, note: null },
      ],
      shell: 'zsh / bash',
    };
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS, extra: { apikey_env: preview, apikey_copy_env: 3, apikey_set_target: null } });
    await page.getByRole('button', { name: '环境变量' }).click();
    const dialog = page.locator('[data-dialog=env]');
    await dialog.getByText('环境变量 · 当前组「work」').waitFor();
    await dialog.getByText('这些变量名有多个 Key，无法决定用哪个：').waitFor();
    await dialog.getByText('DEEPSEEK_API_KEY：a、b（都在公用里）').waitFor();
    await dialog.getByText('变量名不合法，已跳过：bad（1X）。变量名只能用字母、数字和下划线，且不能以数字开头。').waitFor();
    await dialog.getByText('另有 2 个 Key 没选服务商（或服务商没有约定的变量名）也没填环境变量名，不会导出。').waitFor();
    await dialog.getByText('复制的是 zsh / bash 命令，剪贴板 20 秒后清空。', { exact: false }).waitFor();
    assert.equal(await dialog.getByLabel('Claude Code').locator('option:checked').innerText(), '已失效的 Key');
    assert.equal(await dialog.getByLabel('Claude Code').locator('option', { hasText: '没有这个协议的入口' }).isDisabled(), true);
    const copy = dialog.getByRole('button', { name: '复制 export 命令' });
    assert.equal(await copy.isDisabled(), true);
    await b.checkA11y(page, 'env dialog');

    await dialog.getByLabel('Codex / OpenAI SDK').selectOption('k1');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'apikey_env').length === 2);
    assert.deepEqual(await callsOf(page, 'apikey_set_target'), [{ tool: 'openai', id: 'k1' }]);
    await answer(page, 'apikey_env', { ...preview, conflicts: [] });
    await emit(page, 'items-changed');
    await page.waitForFunction(() => !document.querySelector('[data-dialog=env] [data-testid=env-conflicts]'));
    await copy.click();
    await page.getByText('已复制 3 个环境变量').waitFor();
    await page.getByText('粘贴到终端执行，剪贴板 20 秒后清空').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

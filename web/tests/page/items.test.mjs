// The "API Keys" and "笔记" pages in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();

const row = (id, type, title, over = {}) => itemRow(id, type, title, { updated_at: NOW - 60_000, ...over });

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
    { now: NOW, clock },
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
  await page.locator('[data-page=items][data-type]').waitFor();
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

  it('filters the held keys while the search is on its way, then shows what the back end answers', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS });
    await page.locator('[data-row=k3]').waitFor();
    await page.evaluate(() => {
      window.__pending = [];
      window.harness.stub.answers.set('search_items', () => new Promise((r) => window.__pending.push(r)));
    });
    const shown = () => page.locator('[data-testid=rows] > li').evaluateAll((ls) => ls.map((l) => l.dataset.row));
    await page.getByPlaceholder('搜索API Keys').fill('PROD');
    await page.waitForFunction(() => window.__pending.length === 1);
    // Found by a tag, from the list the page already holds.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=rows] > li').length === 1);
    assert.deepEqual(await shown(), ['k1']);
    assert.equal(await page.locator('h1 span').innerText(), '1');
    assert.deepEqual(await callsOf(page, 'search_items'), [{ query: 'PROD', itemType: 'api_key', limit: null }]);

    // The back end has the last word.
    await page.evaluate((rows) => window.__pending[0](rows), [KEYS[1]]);
    await page.locator('[data-row=k2]').waitFor();
    assert.deepEqual(await shown(), ['k2']);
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

  it('asks self-hosted GitLab tokens for a server address, and makes a new group on save', async () => {
    const { page, problems } = await openPage('API Keys', { rows: KEYS, items: ITEMS, extra: { create_item: row('k8', 'api_key', 'lab'), group_create: 'g5', detect_provider: null } });
    await page.getByRole('button', { name: '新建 API Key' }).first().click();
    await page.fill('#f-name', 'lab');
    await page.fill('#f-key', 'glpat-1');
    await page.locator('#f-provider').selectOption('gitlab');
    const hosting = page.getByRole('radiogroup', { name: '部署方式' });
    assert.equal(await hosting.getByRole('radio', { name: '官方（gitlab.com）' }).getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('#f-base_url').count(), 0);
    await hosting.getByRole('radio', { name: '自托管' }).click();
    await page.locator('#f-base_url').waitFor();
    assert.equal(await page.locator('label[for=f-base_url]').innerText(), '服务器地址*');
    assert.equal(await page.locator('#f-base_url').getAttribute('placeholder'), 'https://gitlab.example.com');
    const add = page.getByRole('button', { name: '添加' });
    await add.click();
    await page.getByText('请填写自托管 GitLab 的服务器地址').waitFor();
    await page.fill('#f-base_url', 'git.corp.example/');
    await add.click();
    await page.getByText('服务器地址要以 http:// 或 https:// 开头，如 https://gitlab.example.com').waitFor();
    await page.fill('#f-base_url', 'HTTPS://git.corp.example/');
    await page.getByText('读取仓库列表时访问 HTTPS://git.corp.example/api/v4', { exact: false }).waitFor();
    // A new group needs its name; then it is made before the key is saved.
    await page.locator('#f-group_id').selectOption('__new__');
    await add.click();
    await page.getByText('请填写新分组的名称').waitFor();
    await page.getByLabel('新分组名称').fill(' lab ');
    await add.click();
    await page.locator('[data-pane=view][data-item=k8]').waitFor();
    assert.deepEqual(await callsOf(page, 'group_create'), [{ kind: 'api_key', name: 'lab' }]);
    assert.deepEqual((await callsOf(page, 'create_item'))[0].data, { name: 'lab', provider: 'gitlab', key: 'glpat-1', base_url: 'HTTPS://git.corp.example/', group_id: 'g5' });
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

// ── notes ─────────────────────────────────────────────────────────────────

const account = (id, title, over = {}) => ({ id, title, username: `${id}@e.org`, url: '', notes: '', updated_at: NOW, password_changed_at: NOW, ...over });
const DAY = 86_400_000;
const NOTES = [
  row('n1', 'note', 'MD', { note: { format: 'markdown', accounts: 0 }, tags: ['work'] }),
  row('n2', 'note', '家里', { subtitle: '6 个账号', note: { format: 'password_list', accounts: 6 } }),
  row('n3', 'note', '旧清单', { note: { format: 'password_list', accounts: 0 }, tags: ['work'] }),
];
const MD_TEXT = [
  '- [ ] a',
  '<script>window.__pwned = 1</script> <img src=x onerror="window.__pwned = 2">',
  '[js](javascript:window.__pwned=3) <javascript:alert(1)> [d](data:text/html,<b>x</b>) [ftp](ftp://e.org/f)',
  '![logo"x](https://e.org/l.png "t") [site](https://e.org/p)',
].join('\n');
const SIX = [
  account('e1', 'GitHub', { url: 'https://github.com/login', password_changed_at: NOW - 29 * DAY }),
  account('e2', 'Router', { url: '192.168.1.1', password_changed_at: NOW - 30 * DAY }),
  account('e3', 'Bank', { password_changed_at: NOW - 180 * DAY }),
  account('e4', 'Mail', { password_changed_at: NOW - 400 * DAY }),
  account('e5', 'NAS', { username: '' }),
  account('e6', 'Cloud'),
];
const NOTE_ITEMS = {
  n1: { id: 'n1', type: 'note', data: { title: 'MD', format: 'markdown', tags: ['work'] }, secret_fields: ['body'], updated_at: NOW - 60_000 },
  n2: { id: 'n2', type: 'note', data: { title: '家里', format: 'password_list', entries: SIX }, secret_fields: ['passwords'], updated_at: NOW - 60_000 },
  n3: { id: 'n3', type: 'note', data: { title: '旧清单', format: 'password_list', tags: ['work'] }, secret_fields: ['body'], updated_at: NOW - 60_000 },
};
const notesPage = (extra = {}, clock = false) =>
  openPage('笔记', { rows: NOTES, items: NOTE_ITEMS, extra: { reveal_field: MD_TEXT, status: UNLOCKED, ...extra }, clock });

describe('notes page', () => {
  it('renders Markdown safely and ticks a task box onto the note as stored now', async () => {
    const { page, problems } = await notesPage({ update_item: NOTES[0], note_open_link: null });
    const view = page.locator('[data-detail=n1] [data-testid=markdown]');
    await view.waitFor();
    await page.getByText('隐私文本、密码清单，内容加密保存').waitFor();
    // One tag among all notes: no facet row.
    assert.equal(await page.locator('[data-testid=facet-chips]').count(), 0);
    assert.equal(await page.locator('[data-row=n2] [role=button]').innerText(), '家里\n6 个账号');
    assert.equal(await page.locator('[data-row=n2]').getByRole('button', { name: '复制' }).count(), 0);
    // Only the renderer's own elements and our check box: no script, image or handler ran.
    const found = await view.evaluate((el) => ({
      tags: [...new Set([...el.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()))].sort(),
      hrefs: [...el.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      handlers: [...el.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => a.name.startsWith('on'))),
      pwned: window.__pwned ?? null,
    }));
    assert.deepEqual(found, {
      tags: ['a', 'br', 'input', 'li', 'ul'],
      hrefs: ['ftp://e.org/f', 'https://e.org/l.png', 'https://e.org/p'],
      handlers: false,
      pwned: null,
    });
    await view.getByText('图片：logo"x').waitFor();
    await b.checkA11y(page, 'markdown note');

    // Links: web pages go to the back end, other schemes are refused, nothing navigates.
    await view.getByText('图片：logo"x').click();
    await view.getByRole('link', { name: 'site' }).click({ button: 'middle' });
    await view.getByRole('link', { name: 'site' }).click();
    await view.getByRole('link', { name: 'ftp' }).click();
    await page.getByText('只能打开网页和邮件链接').waitFor();
    assert.deepEqual(await callsOf(page, 'note_open_link'), [{ url: 'https://e.org/l.png' }, { url: 'https://e.org/p' }]);

    // Meanwhile another device added an account: the tick keeps it.
    await setItem(page, 'n1', { ...NOTE_ITEMS.n1, data: { ...NOTE_ITEMS.n1.data, entries: [account('s1', 'synced')] } });
    await view.locator('input.md-task').click();
    assert.equal(await view.locator('input.md-task').isChecked(), true);
    const [update] = await calls(page, 'update_item');
    assert.deepEqual(update, {
      id: 'n1',
      data: { title: 'MD', format: 'markdown', tags: ['work'], entries: [account('s1', 'synced')], body: MD_TEXT.replace('- [ ] a', '- [x] a') },
    });
    // A failed update puts the box back.
    await fail(page, 'update_item', { code: 'locked', message: '保险库已锁定' });
    await view.locator('input.md-task').click();
    await page.getByText('保险库已锁定').waitFor();
    await page.waitForFunction(() => document.querySelector('input.md-task').checked === true);

    // Locking drops the text at once.
    await answer(page, 'status', { ...UNLOCKED, unlocked: false });
    await emit(page, 'vault-changed');
    await page.locator('[data-screen=unlock], [data-testid=text-loading]').first().waitFor();
    assert.equal(await page.getByText('图片：logo"x').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('writes notes: a title is required, Ctrl+S saves, unsaved changes are asked about, the editor chunk loads only for Markdown', async () => {
    const { page, problems } = await notesPage({ create_item: row('n9', 'note', '新的'), update_item: NOTES[0] });
    const chunks = [];
    page.on('request', (r) => /MarkdownEditor/.test(r.url()) && chunks.push(r.url()));
    await page.locator('[data-detail=n1]').waitFor();
    await page.getByRole('button', { name: '新建笔记' }).first().click();
    await page.getByRole('heading', { name: '新建笔记' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'note-title');
    await page.fill('#note-title', '   ');
    await page.keyboard.press('Control+s');
    await page.getByText('标题不能为空').waitFor();
    assert.deepEqual(await callsOf(page, 'create_item'), []);
    await page.fill('#note-title', '新的');
    await page.fill('#note-tags', 'a，b');
    await page.keyboard.press('Enter');
    await page.getByLabel('内容').fill('第一行\n');
    await page.getByText('未保存 · Ctrl+S 保存').waitFor();
    await b.checkA11y(page, 'note editor');
    // Escape with changes does nothing; cancel asks first.
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '取消' }).click();
    await page.getByText('放弃未保存的修改？').waitFor();
    await page.getByRole('button', { name: '继续编辑' }).click();
    await page.getByLabel('内容').press('Control+s');
    await page.locator('[data-pane=view][data-item=n9]').waitFor();
    assert.deepEqual(await callsOf(page, 'create_item'), [{ itemType: 'note', data: { title: '新的', format: 'plain', tags: ['a', 'b'], body: '第一行\n' } }]);
    assert.deepEqual(chunks, []);

    // A Markdown note opens the editor chunk; Ctrl+K inside makes a link, not the search.
    await page.locator('[data-row=n1] [role=button]').click();
    await page.locator('[data-detail=n1]').getByRole('button', { name: '编辑' }).click();
    await page.locator('.cm-content').waitFor();
    assert.equal(chunks.length, 1);
    await page.locator('[data-testid=md-editor][data-mode=split]').waitFor();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\nword');
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Control+k');
    await page.locator('[data-testid=md-preview] a', { hasText: 'word' }).waitFor();
    assert.equal(await page.getByPlaceholder('搜索名称、服务商、标签…').count(), 0);
    await page.getByRole('radio', { name: '预览' }).click();
    await page.locator('[data-testid=md-editor][data-mode=preview]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('zq.note-editor-mode')), 'preview');
    // A toolbar button in preview goes back to split.
    await page.getByRole('button', { name: '粗体' }).click();
    await page.locator('[data-testid=md-editor][data-mode=split]').waitFor();
    await page.setViewportSize({ width: 900, height: 800 });
    await page.locator('[data-testid=md-editor][data-mode=edit]').waitFor();
    assert.equal(await page.getByRole('radio', { name: '分栏' }).count(), 0);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-testid=md-editor][data-mode=split]').waitFor();

    // Saving reads the note again: an account synced meanwhile is kept.
    await setItem(page, 'n1', { ...NOTE_ITEMS.n1, data: { ...NOTE_ITEMS.n1.data, entries: [account('s1', 'synced')] } });
    await page.keyboard.press('Control+s');
    await page.locator('[data-pane=view][data-item=n1]').waitFor();
    const [update] = await callsOf(page, 'update_item');
    assert.deepEqual(Object.keys(update.data), ['title', 'format', 'tags', 'entries', 'body']);
    assert.deepEqual(update.data.entries, [account('s1', 'synced')]);
    // Ctrl+K linked the word, then bold (from the preview) wrapped the selected scheme.
    assert.ok(update.data.body.endsWith('\n[word](**https://**)'), update.data.body);

    // A stored mode that is not one of the three opens in split.
    await page.evaluate(() => localStorage.setItem('zq.note-editor-mode', 'wide'));
    await page.locator('[data-detail=n1]').getByRole('button', { name: '编辑' }).click();
    await page.locator('[data-testid=md-editor][data-mode=split]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('creates a password list without text and opens it with the add dialog', async () => {
    const { page, problems } = await notesPage({ create_item: row('n7', 'note', '工作账号'), note_entry_flags: [] });
    await setItem(page, 'n7', { id: 'n7', type: 'note', data: { title: '工作账号', format: 'password_list' }, secret_fields: [], updated_at: NOW });
    await page.locator('[data-detail=n1]').waitFor();
    await page.getByRole('button', { name: '新建笔记' }).first().click();
    await page.getByRole('radio', { name: '密码清单' }).click();
    await page.getByRole('heading', { name: '新建密码清单' }).waitFor();
    await page.getByTestId('accounts-info').getByText('保存后添加账号').waitFor();
    assert.equal(await page.locator('#note-title').getAttribute('placeholder'), '如 家里的设备、工作账号');
    await page.fill('#note-title', '工作账号');
    await page.getByRole('button', { name: '添加' }).click();
    await page.locator('[data-dialog=account]').getByText('添加账号').first().waitFor();
    assert.deepEqual(await callsOf(page, 'create_item'), [{ itemType: 'note', data: { title: '工作账号', format: 'password_list' } }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('lists accounts with ages and a filter from six on, reveals one password at a time, and undoes a new one', async () => {
    const { page, problems } = await notesPage(
      {
        note_entry_flags: ['e1', 'e2', 'e3', 'e4', 'e6'],
        note_entry_reveal: 'pw-1',
        note_entry_set_password: null,
        note_entry_copy: null,
        note_history_restore: null,
        note_open_entry_url: null,
      },
      true,
    );
    await page.locator('[data-row=n2] [role=button]').click();
    const list = page.locator('[data-detail=n2] [data-password-list]');
    await list.locator('[data-account=e6]').waitFor();
    const ages = await list.evaluate((el) =>
      [...el.querySelectorAll('[data-account]')].map((a) => {
        const age = [...a.querySelectorAll('[data-testid=password-age]')].find((x) => x.offsetParent !== null);
        return age ? [age.textContent, age.className.includes('amber')] : null;
      }),
    );
    assert.deepEqual(ages.slice(0, 5), [
      ['密码 29 天前更新', false],
      ['密码 1 个月前更新', false],
      ['密码 6 个月前更新', true],
      ['密码 1 年多没换', true],
      null,
    ]);
    await list.locator('[data-account=e5]').getByText('未设置').waitFor();
    await list.locator('[data-account=e2]').getByRole('button', { name: '用浏览器打开 192.168.1.1' }).click();
    assert.deepEqual(await calls(page, 'note_open_entry_url'), [{ url: '192.168.1.1' }]);
    await b.checkA11y(page, 'password list');

    // One reveal at a time, gone after 10 s or on a vault change.
    await list.locator('[data-account=e1]').getByRole('button', { name: '显示 10 秒' }).click();
    await list.locator('[data-account=e1]').getByText('pw-1').waitFor();
    await answer(page, 'note_entry_reveal', 'pw-2');
    await list.locator('[data-account=e2]').getByRole('button', { name: '显示 10 秒' }).click();
    await list.locator('[data-account=e2]').getByText('pw-2').waitFor();
    assert.equal(await list.getByText('pw-1').count(), 0);
    await page.clock.runFor(5_000);
    assert.equal(await list.getByText('pw-2').count(), 1);
    await page.clock.runFor(5_500);
    await list.getByText('pw-2').waitFor({ state: 'detached' });
    await list.locator('[data-account=e2]').getByRole('button', { name: '显示 10 秒' }).click();
    await list.getByText('pw-2').waitFor();
    await emit(page, 'vault-changed');
    await list.getByText('pw-2').waitFor({ state: 'detached' });

    // The filter: six accounts show it; a miss says so; moves disappear while it is active.
    await list.getByLabel('筛选').fill('zz top');
    await list.getByText('没有匹配“zz top”的账号').waitFor();
    await list.getByLabel('筛选').fill('ROUTER 192');
    await list.locator('[data-account=e2]').waitFor();
    assert.equal(await list.locator('[data-account]').count(), 1);
    await list.locator('[data-account=e2]').getByRole('button', { name: '更多' }).click();
    assert.equal(await page.getByRole('menuitem', { name: '上移' }).count(), 0);
    await page.getByRole('menuitem', { name: '一键生成新密码并复制' }).click();
    await page.getByText('已为「Router」生成新密码并复制').waitFor();
    await page.getByRole('button', { name: '撤销' }).click();
    await page.getByText('已恢复原来的密码').waitFor();
    assert.deepEqual(await callsOf(page, 'note_entry_set_password'), [{ id: 'n2', entryId: 'e2', password: { kind: 'generate' } }]);
    assert.deepEqual(await callsOf(page, 'note_history_restore'), [{ id: 'n2', entryId: 'e2', index: 0 }]);
    // Without a password before there is nothing to undo.
    await list.getByLabel('筛选').fill('');
    await list.locator('[data-account=e5]').getByRole('button', { name: '更多' }).click();
    await page.getByRole('menuitem', { name: '一键生成新密码并复制' }).click();
    await page.getByText('已为「NAS」生成新密码并复制').waitFor();
    assert.equal(await page.getByRole('button', { name: '撤销' }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('converts a text list after a review with hidden passwords, and generates 8 to 64 characters', async () => {
    const preview = {
      entries: [{ title: 'GitHub', username: 'me', password: 'p@ss-1', url: 'https://github.com', notes: '' }],
      skipped: ['随便写的一行', '第二行', '第三行'],
    };
    const { page, problems } = await notesPage({
      reveal_field: 'GitHub me p@ss-1\n随便写的一行\n第二行\n第三行',
      note_convert_preview: preview,
      note_convert: 2,
      note_entry_flags: [],
      note_entry_save: 'x1',
      note_entry_copy: null,
    });
    await page.locator('[data-row=n3] [role=button]').click();
    const list = page.locator('[data-detail=n3]');
    await list.getByText('这是文本格式的密码清单').waitFor();
    await list.getByText('随便写的一行', { exact: false }).waitFor();
    await list.getByRole('button', { name: '转换为账号清单' }).click();
    const dialog = page.locator('[data-dialog=convert]');
    await dialog.locator('[data-convert-row="0"]').waitFor();
    const pw = dialog.locator('[data-convert-row="0"]').getByLabel('密码', { exact: true });
    // Hidden by default, revealed per row, editable either way.
    assert.equal(await pw.getAttribute('type'), 'password');
    assert.equal(await dialog.getByText('p@ss-1').count(), 0);
    await dialog.getByRole('button', { name: '显示密码' }).click();
    assert.equal(await pw.getAttribute('type'), 'text');
    await pw.fill('p@ss-2');
    await dialog.getByText('这 3 行没认出来，转换后不会保留').waitFor();
    await dialog.getByText('将创建 1 个账号').waitFor();
    await b.checkA11y(page, 'convert dialog');
    await dialog.getByRole('button', { name: '作为账号添加' }).first().click();
    await dialog.getByText('这 2 行没认出来，转换后不会保留').waitFor();
    await dialog.getByText('将创建 2 个账号').waitFor();
    // A row with only an address does not count.
    await dialog.getByRole('button', { name: '添加一行' }).click();
    await dialog.locator('[data-convert-row="2"]').getByLabel('网址').fill('https://only.example');
    await dialog.getByText('将创建 2 个账号').waitFor();
    for (let i = 0; i < 3; i++) await dialog.getByRole('button', { name: '去掉这一行' }).first().click();
    await dialog.getByRole('button', { name: '转换' }).click();
    await dialog.getByText('至少要有一个账号').waitFor();
    assert.deepEqual(await callsOf(page, 'note_convert'), []);
    await dialog.getByRole('button', { name: '作为账号添加' }).first().click();
    await dialog.getByRole('button', { name: '转换' }).click();
    await page.getByText('已转换为 2 个账号').waitFor();
    assert.deepEqual(await callsOf(page, 'note_convert'), [{ id: 'n3', rows: [{ title: '第二行', username: '', password: '', url: '', notes: '' }] }]);

    // The generator of a new account stays within 8 to 64.
    await setItem(page, 'n3', { ...NOTE_ITEMS.n3, secret_fields: [] });
    await emit(page, 'items-changed');
    await list.getByRole('button', { name: '添加第一个账号' }).click();
    const add = page.locator('[data-dialog=account]');
    await add.getByRole('radio', { name: '生成强密码' }).click();
    const slider = add.getByLabel('长度');
    assert.deepEqual([await slider.getAttribute('min'), await slider.getAttribute('max'), await slider.inputValue()], ['8', '64', '20']);
    await slider.fill('64');
    await add.getByText('包含符号', { exact: false }).click();
    assert.doesNotMatch(await add.getByTestId('gen-hint').innerText(), /符号/);
    await add.getByLabel('网址').fill('https://Sub.Example.org/path');
    await add.getByRole('button', { name: '添加' }).click();
    await page.getByText('已添加「sub.example.org」').waitFor();
    assert.deepEqual(await callsOf(page, 'note_entry_save'), [
      { id: 'n3', entry: { id: null, title: 'sub.example.org', username: '', url: 'https://Sub.Example.org/path', notes: '' }, password: { kind: 'generate', length: 64, symbols: false } },
    ]);
    assert.deepEqual(await callsOf(page, 'note_entry_copy'), [{ id: 'n3', entryId: 'x1' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

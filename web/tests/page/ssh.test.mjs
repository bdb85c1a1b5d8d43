// The "私钥" page, its mode card and its three dialogs in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const row = (id, title, over = {}) =>
  itemRow(id, 'ssh_key', title, { updated_at: NOW - 60_000, subtitle: `Ed25519 · SHA256:${id}abcdefghijklmnop`, ...over });
const KEYS = [
  row('s1', 'github-work', { group_id: 'g1' }),
  row('s2', 'old-box', { group_id: 'gone', subtitle: 'RSA 4096' }),
  row('s3', 'personal'),
];
const item = (id, name, over = {}) => ({
  id,
  type: 'ssh_key',
  data: {
    name,
    algorithm: 'Ed25519',
    fingerprint: `SHA256:${id}abcdefghijklmnop`,
    public_key: `ssh-ed25519 AAAAC3${id} ${name}`,
    comment: '',
    ...over,
  },
  secret_fields: ['private_key'],
  updated_at: NOW - 120_000,
});
const ITEMS = {
  s1: item('s1', 'github-work', { group_id: 'g1', comment: 'ann@laptop' }),
  s2: item('s2', 'old-box', { group_id: 'gone', algorithm: 'RSA 4096', agent_enabled: false }),
  s3: item('s3', 'personal', { require_confirm: false }),
};
const AGENT = {
  mode: 'agent',
  running: true,
  error: null,
  service_conflict: false,
  endpoint: '/home/ann/.local/share/torvanel/agent.sock',
  platform: 'unix',
  setup: { configured: true, config_path: '/home/ann/.ssh/config', snippet: '# Torvanel 内置 SSH Agent\nHost *\n  IdentityAgent "/x/agent.sock"\n', git_ssh_command: null },
  group: { id: 'g1', name: 'work' },
  offered: [
    { id: 's1', name: 'github-work', fingerprint: 'x', from_group: true, confirm: true },
    { id: 's3', name: 'personal', fingerprint: 'y', from_group: false, confirm: false },
  ],
  too_many: false,
  recent: [],
  persist: false,
  cache: null,
  files: null,
};
const FILES = {
  files: [
    { path: '/home/ann/.ssh/id_ed25519', key_id: 's1', name: 'github-work', default_path: true, exists: true },
    { path: '/home/ann/.ssh/id_ed25519_personal', key_id: 's3', name: 'personal', default_path: false, exists: false },
  ],
  backups: [{ path: '/home/ann/.ssh/id_ed25519', backup: '/home/ann/.ssh/id_ed25519.torvanel-backup' }],
  config_block: true,
  config_path: '/home/ann/.ssh/config',
  problems: ['写入 /home/ann/.ssh/id_x 失败：磁盘已满'],
};

/** The main window on the SSH keys page, the agent record in window.__agent. */
async function openPage({ rows = KEYS, items = ITEMS, agent = AGENT, groups = [{ id: 'g1', name: 'work' }], extra = {}, clock = true } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    { status: UNLOCKED, list_trash: [], get_settings: { clipboard_clear_secs: 20 }, group_list: groups, ssh_exported: null, ...extra },
    { now: NOW, clock },
  );
  await page.evaluate(
    ({ rows, items, agent }) => {
      const { stub } = window.harness;
      Object.assign(window, { __rows: rows, __items: items, __agent: agent });
      stub.answers.set('list_items', (c) => (c.args.itemType ? window.__rows.filter((r) => r.type === c.args.itemType) : window.__rows));
      stub.answers.set('search_items', (c) => window.__rows.filter((r) => r.title.includes(c.args.query.trim())));
      stub.answers.set('get_item', (c) => {
        const it = window.__items[c.args.id];
        if (!it) throw { code: 'not_found', message: '条目不存在' };
        return structuredClone(it);
      });
      stub.answers.set('ssh_agent_info', () => structuredClone(window.__agent));
    },
    { rows, items, agent },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^私钥/ }).first().click();
  await page.locator('[data-page=ssh]:not([data-screen])').waitFor();
  return { page, problems };
}

const setAgent = (page, agent) => page.evaluate((a) => (window.__agent = a), agent);
const positions = (page) => page.locator('[data-testid=row-position]').evaluateAll((ns) => ns.map((n) => `${n.textContent}|${n.title}`));
const toastText = (page, text) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const rowIds = (page) => page.locator('[data-testid=rows] > li').evaluateAll((ls) => ls.map((l) => l.dataset.row));

describe('SSH keys page', () => {
  it('lists keys with their offer position, groups, chips and detail badges', async () => {
    const { page, problems } = await openPage();
    await page.getByText('私钥加密保存，内置 SSH Agent 让 ssh 和 git 直接使用，私钥不写到磁盘').waitFor();
    await page.locator('[data-detail=s1]').waitFor();
    assert.deepEqual(await positions(page), ['#1|第 1 个提供给 ssh', '—|没有提供给 ssh', '#2|第 2 个提供给 ssh']);
    assert.deepEqual(await page.locator('[data-row] [data-tone]').evaluateAll((ns) => ns.map((n) => n.dataset.tone)), ['teal', 'gray', 'teal']);
    assert.deepEqual(await page.locator('[data-testid=row-subtitle]').allInnerTexts(), ['Ed25519 · s1abcdefghij…', 'RSA 4096', 'Ed25519 · s3abcdefghij…']);
    assert.deepEqual(await page.locator('[data-testid=row-group]').allInnerTexts(), ['work']);
    assert.deepEqual(await page.locator('[data-testid=group-chips] button[aria-pressed]').allInnerTexts(), ['全部分组 3', 'work 1', '公用 2']);
    await page.locator('[data-testid=group-chips] [title=本机当前组]').waitFor();
    assert.deepEqual(await page.locator('[data-detail=s1] [data-testid=detail-chips]').innerText().then((t) => t.split('\n')), [
      'Ed25519',
      'work',
      'Agent 第 1 个提供',
      '更新于 2 分钟前',
    ]);
    await b.checkA11y(page, 'ssh keys');

    // A key whose group is gone counts as public.
    await page.locator('[data-row=s2] [role=button]').click();
    await page.locator('[data-detail=s2]').getByText('分组已删除，按公用').waitFor();
    await page.locator('[data-detail=s2]').getByText('没有提供给 Agent').waitFor();
    await page.getByRole('button', { name: '公用 2' }).click();
    assert.deepEqual(await rowIds(page), ['s2', 's3']);
    await page.getByRole('button', { name: '公用 2' }).click();

    // Counts follow the search.
    await page.getByPlaceholder('搜索名称、指纹').fill('r');
    await page.locator('[data-testid=rows][data-count="2"]').waitFor();
    assert.deepEqual(await page.locator('[data-testid=group-chips] button[aria-pressed]').allInnerTexts(), ['全部分组 2', 'work 1', '公用 1']);
    assert.equal(await page.locator('[data-page=ssh]:not([data-screen]) h1').innerText(), '私钥2');
    await page.getByPlaceholder('搜索名称、指纹').fill('zzz');
    await page.getByText('没有匹配的私钥').waitFor();
    await page.getByPlaceholder('搜索名称、指纹').fill('');

    // The row's copy button copies without selecting the row.
    await answer(page, 'ssh_copy_public', null);
    await page.locator('[data-row=s3]').hover();
    await page.locator('[data-row=s3]').getByRole('button', { name: '复制公钥' }).click();
    await toastText(page, '已复制 personal 的公钥').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_copy_public'), [{ id: 's3' }]);
    assert.equal(await page.locator('[data-detail=s2]').count(), 1);

    // Only public keys on this device.
    await answer(page, 'ssh_set_group', null);
    await page.getByLabel('当前组', { exact: true }).selectOption('');
    await toastText(page, '本机只用公用的私钥').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_set_group'), [{ id: null }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('follows agent events, keeps the record when a read fails, and shows each mode', async () => {
    const { page, problems } = await openPage();
    await page.locator('[data-detail=s1]').waitFor();
    // A failed read keeps what was shown.
    await fail(page, 'ssh_agent_info', { code: 'internal', message: 'x' });
    await emit(page, 'agent-changed');
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'ssh_agent_info').length >= 2);
    assert.deepEqual((await positions(page)).map((p) => p.split('|')[0]), ['#1', '—', '#2']);
    await unfail(page, 'ssh_agent_info');

    // Off: every row "—", no usage badge, no too-many panel.
    await setAgent(page, { ...AGENT, mode: 'off', running: false, too_many: true });
    await emit(page, 'vault-changed');
    await page.locator('[data-testid=mode-card][data-mode=off]').waitFor();
    await page.getByText('私钥加密保存；现在不提供给 ssh，需要时复制公钥或导出到文件').waitFor();
    assert.deepEqual((await positions(page)).map((p) => p.split('|')[0]), ['—', '—', '—']);
    assert.equal(await page.locator('[data-testid=too-many]').count(), 0);
    assert.equal(await page.locator('[data-detail=s1]').getByText(/Agent 第|没有提供给 Agent/).count(), 0);

    // Files: numbers follow `offered`, the usage badge names the file, the too-many panel shows.
    await setAgent(page, { ...AGENT, mode: 'files', running: false, too_many: true, files: FILES });
    await emit(page, 'items-changed');
    await page.locator('[data-testid=mode-card][data-mode=files]').waitFor();
    assert.deepEqual((await positions(page)).map((p) => p.split('|')[0]), ['#1', '—', '#2']);
    await page.locator('[data-detail=s1]').getByText('写在 ~/.ssh/id_ed25519', { exact: true }).waitFor();
    await page.locator('[data-testid=too-many]').getByText('提供了 2 把私钥', { exact: false }).waitFor();
    const files = await page.locator('[data-testid=key-files]').innerText();
    for (const line of [
      '~/.ssh/id_ed25519\n默认位置',
      '文件已不在',
      '已在 ~/.ssh/config 最前面按这个顺序列出 IdentityFile。',
      '原有的 ~/.ssh/id_ed25519 已备份为 ~/.ssh/id_ed25519.torvanel-backup，切回其他方式时放回。',
      '写入 /home/ann/.ssh/id_x 失败：磁盘已满',
    ])
      assert.ok(files.includes(line), line);
    // In files mode confirmation per signature is off and disabled, whatever is stored.
    assert.equal(await page.getByRole('switch', { name: '每次签名前确认' }).getAttribute('aria-checked'), 'false');
    assert.equal(await page.getByRole('switch', { name: '每次签名前确认' }).isDisabled(), true);
    await b.checkA11y(page, 'ssh files mode');

    // Delete in files mode with an exported file.
    await answer(page, 'ssh_exported', { path: '/tmp/out/id_work', exists: false });
    await emit(page, 'items-changed');
    await page.locator('[data-detail=s1]').getByText('文件已不在').waitFor();
    await page.locator('[data-detail=s1]').getByRole('button', { name: '删除' }).click();
    await page
      .getByRole('alertdialog')
      .getByText('私钥会移到回收站，之后可以恢复。删除后不再提供给 ssh，~/.ssh/id_ed25519 会被删除；手动导出到磁盘的文件不会删除。')
      .waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '取消' }).click();

    // Agent with signatures: the recent button and list.
    await setAgent(page, { ...AGENT, recent: [{ at: NOW - 120_000, key_name: 'github-work', client: 'git', host: 'github.com', allowed: false }] });
    await emit(page, 'agent-changed');
    await page.getByRole('button', { name: '最近签名 1' }).click();
    assert.equal(await page.locator('[data-testid=recent]').innerText().then((t) => t.replace(/\s+/g, ' ')), '2 分钟前 github-work git → github.com 已拒绝');
    await setAgent(page, { ...AGENT, mode: 'files', files: FILES, recent: AGENT.recent });
    await emit(page, 'agent-changed');
    await page.locator('[data-testid=mode-card][data-mode=files]').waitFor();
    assert.equal(await page.getByRole('button', { name: /最近签名/ }).count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('switches modes: at once between agent and off, behind a confirmation into or out of files', async () => {
    const { page, problems } = await openPage();
    await page.locator('[data-detail=s1]').waitFor();
    const card = page.locator('[data-testid=mode-card]');
    const dialog = page.getByRole('alertdialog');
    await page.evaluate(() =>
      window.harness.stub.answers.set('ssh_set_mode', (c) => {
        window.__agent = { ...window.__agent, mode: c.args.mode, files: c.args.mode === 'files' ? window.__files : null };
        return window.__problems ?? [];
      }),
    );
    await page.evaluate((f) => (window.__files = f), FILES);

    // The current mode does nothing.
    await card.getByRole('radio', { name: 'SSH Agent' }).click();
    assert.deepEqual(await callsOf(page, 'ssh_set_mode'), []);

    await card.getByRole('radio', { name: '不提供' }).click();
    await toastText(page, '已停止向 ssh 提供私钥').waitFor();
    await page.locator('[data-testid=mode-card][data-mode=off]').waitFor();
    await card.getByRole('radio', { name: 'SSH Agent' }).click();
    await toastText(page, '已切换为SSH Agent').waitFor();
    await page.locator('[data-testid=mode-card][data-mode=agent]').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_set_mode'), [{ mode: 'off' }, { mode: 'agent' }]);

    // Into files: asks, names the agent stop only while it runs.
    await card.getByRole('radio', { name: '私钥文件' }).click();
    await dialog.getByText('改为写私钥文件？').waitFor();
    await dialog.getByText('内置 SSH Agent 会停止。').waitFor();
    await dialog.getByRole('button', { name: '取消' }).click();
    assert.equal((await callsOf(page, 'ssh_set_mode')).length, 2);
    await setAgent(page, { ...AGENT, running: false, error: '另一个程序占用了 agent.sock' });
    await emit(page, 'agent-changed');
    await page.locator('[data-testid=agent-state]').getByText('没有运行').waitFor();
    await card.getByRole('radio', { name: '私钥文件' }).click();
    await dialog.getByText('改为写私钥文件？').waitFor();
    assert.equal(await dialog.getByText('内置 SSH Agent 会停止。').count(), 0);
    await dialog.getByRole('button', { name: '写入私钥文件' }).click();
    await page.locator('[data-testid=mode-card][data-mode=files]').waitFor();

    // Out of files: the count of files and of backups; problems give a warning.
    await card.getByRole('radio', { name: '不提供' }).click();
    await dialog
      .getByText('切换为“不提供”后，Torvanel 写进 ~/.ssh 的 2 个私钥文件和 config 里的那一段会删除，原来的 1 个文件放回原处。写入后被改动过的文件不会删除。')
      .waitFor();
    await page.evaluate(() => (window.__problems = ['/h/.ssh/id_ed25519 写入后被改动过，没有删除', '删除 /h/.ssh/id_x 失败：busy']));
    await dialog.getByRole('button', { name: '切换并删除文件' }).click();
    const warn = toastText(page, '已切换为不提供，有文件没能清理');
    await warn.waitFor();
    assert.match(await warn.innerText(), /\/h\/\.ssh\/id_ed25519 写入后被改动过，没有删除\n删除 \/h\/\.ssh\/id_x 失败：busy/);
    await page.locator('[data-testid=mode-card][data-mode=off]').waitFor();
    assert.deepEqual((await callsOf(page, 'ssh_set_mode')).map((c) => c.mode), ['off', 'agent', 'files', 'off']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('asks before keeping keys while locked, and turns it off at once', async () => {
    const { page, problems } = await openPage();
    const row = page.locator('[data-testid=persist-row]');
    await row.getByText('保险库锁定、重启后不用解锁也能用私钥（有风险，开启前会说明）').waitFor();
    await page.evaluate(() =>
      window.harness.stub.answers.set('ssh_agent_persist', (c) => {
        window.__agent = { ...window.__agent, persist: c.args.enabled, cache: null };
        return null;
      }),
    );
    await row.getByRole('switch').click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('锁定后继续提供私钥？').waitFor();
    // This build names the Linux keyring.
    assert.match(await dialog.innerText(), /密钥环/);
    assert.doesNotMatch(await dialog.innerText(), /钥匙串/);
    await b.checkA11y(page, 'persist confirmation');
    await dialog.getByRole('button', { name: '我了解风险，开启' }).click();
    await toastText(page, '已开启锁定后继续提供').waitFor();
    await row.getByText('下次解锁后生效').waitFor();
    await setAgent(page, { ...AGENT, persist: true, cache: { count: 2, saved_at: NOW - 3 * 3_600_000 } });
    await emit(page, 'agent-changed');
    await row.getByText('锁定时提供 2 把私钥（3 小时前存的缓存），签名前确认照常').waitFor();
    await row.getByRole('switch').click();
    await toastText(page, '已关闭锁定后继续提供，缓存已删除').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_agent_persist'), [{ enabled: true }, { enabled: false }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('rolls a flag back when saving it fails, and gates the confirmation flag', async () => {
    const { page, problems } = await openPage();
    await page.locator('[data-row=s2] [role=button]').click();
    const detail = page.locator('[data-detail=s2]');
    const provide = detail.getByRole('switch', { name: '提供给 ssh 和 git' });
    const confirm = detail.getByRole('switch', { name: '每次签名前确认' });
    // agent_enabled stored false: off, and the confirmation flag is off and disabled although stored as on.
    assert.equal(await provide.getAttribute('aria-checked'), 'false');
    assert.equal(await confirm.getAttribute('aria-checked'), 'false');
    assert.equal(await confirm.isDisabled(), true);

    await fail(page, 'ssh_set_flag', { code: 'not_found', message: '条目不存在' });
    await provide.click();
    // The switch moves at once, then the failure reloads the stored value.
    await toastText(page, '条目不存在').waitFor();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'get_item' && c.args.id === 's2').length >= 2);
    await page.waitForFunction(() => document.querySelector('[data-detail=s2] [role=switch][aria-label="提供给 ssh 和 git"]')?.getAttribute('aria-checked') === 'false');
    assert.deepEqual(await callsOf(page, 'ssh_set_flag'), [{ id: 's2', flag: 'agent_enabled', value: true }]);

    await unfail(page, 'ssh_set_flag');
    await answer(page, 'ssh_set_flag', KEYS[1]);
    await provide.click();
    await page.waitForFunction(() => !document.querySelector('[data-detail=s2] [role=switch][aria-label="每次签名前确认"]')?.disabled);
    assert.equal(await confirm.getAttribute('aria-checked'), 'true');
    assert.deepEqual(problems.filter((p) => !p.includes('条目不存在')), []);
    await page.close();
  });

  it('shows a failed item read with a retry instead of a lasting skeleton', async () => {
    const { page, problems } = await openPage({ extra: {} });
    await page.evaluate(() => {
      window.__getFails = true;
      const before = window.harness.stub.answers.get('get_item');
      window.harness.stub.answers.set('get_item', (c) => {
        if (window.__getFails) throw { code: 'internal', message: '读取失败：磁盘错误' };
        return before(c);
      });
    });
    // Open the key again so the failing read is the one shown.
    await page.locator('[data-row=s3] [role=button]').click();
    const card = page.locator('[data-pane=view]');
    await card.locator('[data-testid=detail-error]').getByText('读取失败：磁盘错误').waitFor();
    assert.equal(await card.locator('[data-testid=detail-skeleton]').count(), 0);
    assert.equal(await card.getByRole('button', { name: '编辑' }).count(), 0);
    await page.evaluate(() => (window.__getFails = false));
    await card.getByRole('button', { name: '重试' }).click();
    await page.locator('[data-detail=s3]').getByRole('button', { name: '编辑' }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('lets go of a shown key that is gone, and shows another failed reload with a retry', async () => {
    const { page, problems } = await openPage();
    await page.locator('[data-detail=s1]').waitFor();
    // Purged elsewhere and pulled; the list still holds its row for a moment.
    await page.evaluate(() => delete window.__items.s1);
    await emit(page, 'items-changed');
    await page.locator('[data-detail=s2]').waitFor();
    assert.equal(await page.locator('[data-detail=s1]').count(), 0);
    assert.equal(await page.locator('[data-pane=view]').getAttribute('data-item'), 's2');

    // Any other failure replaces the key shown, buttons and all, by the error.
    await page.evaluate(() => {
      window.__getFails = true;
      const before = window.harness.stub.answers.get('get_item');
      window.harness.stub.answers.set('get_item', (c) => {
        if (window.__getFails) throw { code: 'internal', message: '读取失败：磁盘错误' };
        return before(c);
      });
    });
    await emit(page, 'items-changed');
    const card = page.locator('[data-pane=view]');
    await card.locator('[data-testid=detail-error]').getByText('读取失败：磁盘错误').waitFor();
    assert.equal(await card.getByRole('button', { name: '编辑' }).count(), 0);
    assert.equal(await card.getByRole('button', { name: '导出到文件…' }).count(), 0);
    await page.evaluate(() => (window.__getFails = false));
    await card.getByRole('button', { name: '重试' }).click();
    await page.locator('[data-detail=s2]').getByRole('button', { name: '编辑' }).waitFor();
    assert.equal(await card.locator('[data-testid=detail-error]').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the empty page and returns to it after the last key is deleted', async () => {
    const { page, problems } = await openPage({ rows: [KEYS[2]], groups: [] });
    await page.locator('[data-detail=s3]').waitFor();
    assert.equal(await page.getByLabel('当前组', { exact: true }).count(), 0);
    assert.deepEqual(await page.locator('[data-testid=group-chips] button[aria-pressed]').allInnerTexts(), ['全部分组 1']);
    await page.evaluate(() =>
      window.harness.stub.answers.set('delete_item', () => {
        window.__rows = [];
        return null;
      }),
    );
    await page.locator('[data-detail=s3]').getByRole('button', { name: '删除' }).click();
    await page.getByRole('alertdialog').getByText('私钥会移到回收站，之后可以恢复。删除后不再提供给 ssh。').waitFor();
    await page.getByRole('alertdialog').getByRole('button', { name: '移到回收站' }).click();
    await toastText(page, '已移到回收站').waitFor();
    await emit(page, 'items-changed');
    await page.getByText('添加第一把私钥').waitFor();
    await page.getByText('还没有私钥').waitFor();
    assert.equal(await page.locator('[data-testid=group-chips]').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const CANDIDATES = [
  { path: '/home/ann/.ssh/id_ed25519', file_name: 'id_ed25519', encrypted: false, algorithm: 'Ed25519', fingerprint: 'SHA256:aaa', comment: 'ann@laptop', problem: null, imported_as: 'github-work' },
  { path: '/home/ann/.ssh/id_rsa', file_name: 'id_rsa', encrypted: true, algorithm: 'RSA 4096', fingerprint: 'SHA256:bbb', comment: '', problem: null, imported_as: null },
  { path: '/home/ann/.ssh/id_dsa', file_name: 'id_dsa', encrypted: false, algorithm: 'DSA', fingerprint: '', comment: '', problem: '不支持 DSA 私钥', imported_as: null },
];

describe('SSH key dialogs', () => {
  it('imports from the scan with a passphrase shown at once, and resets on every opening', async () => {
    const { page, problems } = await openPage({ extra: { ssh_scan: CANDIDATES } });
    await page.getByRole('button', { name: '导入', exact: true }).click();
    const dialog = page.locator('[data-dialog=ssh-import]');
    await dialog.locator('[data-candidate=id_rsa]').waitFor();
    assert.equal(await dialog.locator('[data-candidate=id_ed25519]').isDisabled(), true);
    assert.equal(await dialog.locator('[data-candidate=id_dsa]').isDisabled(), true);
    assert.match(await dialog.locator('[data-candidate=id_ed25519]').innerText(), /已保存为 github-work/);
    assert.match(await dialog.locator('[data-candidate=id_rsa]').innerText(), /有密码/);
    await dialog.locator('[data-candidate=id_rsa]').click();
    assert.equal(await dialog.getByLabel('名称').inputValue(), 'id_rsa');
    await dialog.getByLabel('私钥密码').waitFor();
    await b.checkA11y(page, 'import dialog');
    await dialog.getByLabel('私钥密码').fill('pw');
    await dialog.getByLabel('名称').fill('  ');
    await answer(page, 'ssh_import', row('n1', 'id_rsa'));
    await dialog.getByRole('button', { name: '导入' }).click();
    await toastText(page, '已导入 id_rsa').waitFor();
    assert.match(await toastText(page, '已导入 id_rsa').innerText(), /原文件没有动，确认能用后可以自己删除/);
    // A blank name is not sent; the back end's naming applies.
    assert.deepEqual(await callsOf(page, 'ssh_import'), [{ path: '/home/ann/.ssh/id_rsa', pem: null, passphrase: 'pw', name: null, groupId: null }]);
    await dialog.waitFor({ state: 'detached' });

    // Opening again starts from nothing.
    await page.getByRole('button', { name: '导入', exact: true }).click();
    await dialog.locator('[data-candidate=id_rsa]').waitFor();
    assert.equal(await dialog.locator('[data-candidate][aria-pressed=true]').count(), 0);
    assert.equal(await dialog.getByLabel('私钥密码').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('opens the paste tab on an empty scan and imports pasted text in two steps', async () => {
    const { page, problems } = await openPage({ extra: { ssh_scan: [] } });
    await page.getByRole('button', { name: '导入', exact: true }).click();
    const dialog = page.locator('[data-dialog=ssh-import]');
    const area = dialog.getByLabel('私钥内容');
    await area.waitFor();
    assert.deepEqual(
      await area.evaluate((a) => [a.spellcheck, a.getAttribute('autocomplete'), a.getAttribute('autocorrect'), a.getAttribute('autocapitalize')]),
      [false, 'off', 'off', 'off'],
    );
    await area.fill('-----BEGIN OPENSSH PRIVATE KEY-----\nxx\n-----END OPENSSH PRIVATE KEY-----\n');
    await dialog.getByLabel('名称').fill('  work  ');
    assert.equal(await dialog.getByLabel('私钥密码').count(), 0);
    await fail(page, 'ssh_import', { code: 'need_passphrase', message: '私钥有密码保护，请输入密码' });
    await dialog.getByRole('button', { name: '导入' }).click();
    await dialog.getByText('私钥有密码保护，请输入密码').waitFor();
    await dialog.getByLabel('私钥密码').fill('wrong');
    await fail(page, 'ssh_import', { code: 'wrong_passphrase', message: '私钥密码不正确' });
    await dialog.getByRole('button', { name: '导入' }).click();
    await dialog.getByText('私钥密码不正确').waitFor();
    assert.equal(await dialog.getByLabel('私钥密码').inputValue(), 'wrong');

    // A tab switch hides the field again until the next refusal.
    await dialog.getByRole('radio', { name: '从 ~/.ssh 选择' }).click();
    await dialog.getByText('~/.ssh 里没有找到私钥文件，可以切到“粘贴私钥”。').waitFor();
    await dialog.getByRole('radio', { name: '粘贴私钥' }).click();
    assert.equal(await dialog.getByLabel('私钥密码').count(), 0);
    assert.equal(await dialog.getByTestId('form-error').count(), 0);

    await fail(page, 'ssh_import', { code: 'conflict', message: '这把私钥已经保存为「github-work」' });
    await dialog.getByRole('button', { name: '导入' }).click();
    await dialog.getByText('这把私钥已经保存为「github-work」').waitFor();
    await unfail(page, 'ssh_import');
    await answer(page, 'ssh_import', row('n2', 'work'));
    await page.evaluate((it) => (window.__items.n2 = it), item('n2', 'work'));
    await dialog.getByRole('button', { name: '导入' }).click();
    await toastText(page, '已导入 work').waitFor();
    const sent = await callsOf(page, 'ssh_import');
    assert.deepEqual(sent.map((c) => [c.path, c.passphrase, c.name]), [
      [null, null, 'work'],
      [null, 'wrong', 'work'],
      [null, null, 'work'],
      [null, null, 'work'],
    ]);
    assert.ok(sent.every((c) => c.pem.startsWith('-----BEGIN OPENSSH PRIVATE KEY-----')));
    await page.locator('[data-detail=n2]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps a user who moved to the paste tab there when the scan answers late', async () => {
    const { page, problems } = await openPage();
    await page.evaluate(() =>
      window.harness.stub.answers.set('ssh_scan', () => new Promise((resolve) => (window.__releaseScan = resolve))),
    );
    await page.getByRole('button', { name: '导入', exact: true }).click();
    const dialog = page.locator('[data-dialog=ssh-import]');
    await dialog.getByText('正在查找…').waitFor();
    await dialog.getByRole('radio', { name: '粘贴私钥' }).click();
    await dialog.getByLabel('私钥内容').fill('-----BEGIN');
    // Nothing importable: on its own the rule would pick the scan tab.
    await page.evaluate((c) => window.__releaseScan([c[0], c[2]]), CANDIDATES);
    await dialog.locator('[data-scanned=true]').waitFor({ state: 'attached' });
    assert.equal(await dialog.locator('[data-tab]').getAttribute('data-tab'), 'paste');
    assert.equal(await dialog.getByLabel('私钥内容').inputValue(), '-----BEGIN');
    await dialog.getByRole('radio', { name: '从 ~/.ssh 选择' }).click();
    await dialog.locator('[data-candidate=id_dsa]').waitFor();
    await dialog.getByRole('radio', { name: '粘贴私钥' }).click();
    assert.equal(await dialog.getByLabel('私钥内容').inputValue(), '-----BEGIN');
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Left alone, the same answer leaves the dialog on the scan tab with every row disabled.
    await page.getByRole('button', { name: '导入', exact: true }).click();
    await dialog.getByText('正在查找…').waitFor();
    await page.evaluate((c) => window.__releaseScan([c[0], c[2]]), CANDIDATES);
    await dialog.locator('[data-candidate=id_dsa]').waitFor();
    assert.equal(await dialog.locator('[data-tab]').getAttribute('data-tab'), 'scan');
    assert.deepEqual(await dialog.locator('[data-candidate]').evaluateAll((bs) => bs.map((x) => x.disabled)), [true, true]);
    assert.equal(await dialog.getByRole('button', { name: '导入' }).isDisabled(), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('generates only with a name and exports after its own checks', async () => {
    const { page, problems } = await openPage();
    await page.getByRole('button', { name: '生成新私钥' }).click();
    const gen = page.locator('[data-dialog=ssh-generate]');
    await gen.getByLabel('名称').fill('   ');
    await gen.getByRole('button', { name: '生成' }).click();
    await gen.getByText('名称不能为空').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_generate'), []);
    await b.checkA11y(page, 'generate dialog');
    await gen.getByLabel('名称').fill(' laptop ');
    await answer(page, 'ssh_generate', row('n3', 'laptop'));
    await gen.getByRole('button', { name: '生成' }).click();
    await toastText(page, '已生成 laptop').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_generate'), [{ name: 'laptop', comment: null, groupId: null }]);
    await gen.waitFor({ state: 'detached' });

    await page.locator('[data-row=s1] [role=button]').click();
    await page.locator('[data-detail=s1]').getByRole('button', { name: '导出到文件…' }).click();
    const exp = page.locator('[data-dialog=ssh-export]');
    await exp.getByText('导出「github-work」').waitFor();
    await exp.getByLabel('文件密码（可选）').press('Enter');
    await exp.getByText('先选择导出位置').waitFor();
    await answer(page, 'ssh_pick_export', '/tmp/out/id_ed25519_work');
    await exp.getByRole('button', { name: '选择…' }).click();
    await exp.getByTestId('export-path').getByText('/tmp/out/id_ed25519_work').waitFor();
    // Cancelling the save dialog keeps the earlier choice.
    await answer(page, 'ssh_pick_export', null);
    await exp.getByRole('button', { name: '选择…' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.filter((c) => c.command === 'ssh_pick_export').length === 2);
    assert.equal(await exp.getByTestId('export-path').innerText(), '/tmp/out/id_ed25519_work');
    await exp.getByLabel('文件密码（可选）').fill('a');
    await exp.getByLabel('再输一次').fill('b');
    await exp.getByRole('button', { name: '导出' }).click();
    await exp.getByText('两次输入的密码不一致').waitFor();
    assert.deepEqual(await callsOf(page, 'ssh_export'), []);
    await b.checkA11y(page, 'export dialog');
    await exp.getByLabel('再输一次').fill('a');
    await answer(page, 'ssh_export', null);
    await exp.getByRole('button', { name: '导出' }).click();
    await toastText(page, '已导出').waitFor();
    assert.match(await toastText(page, '已导出').innerText(), /\/tmp\/out\/id_ed25519_work（以及 \.pub 公钥）/);
    assert.deepEqual(await callsOf(page, 'ssh_export'), [{ id: 's1', path: '/tmp/out/id_ed25519_work', passphrase: 'a' }]);
    await exp.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// Layout at the smallest main window (960 × 600) and at a usual size: dialog
// widths, masked values clear of their buttons, the sidebar's last entries.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startBrowser } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const SMALLEST = { width: 960, height: 600 };
const NORMAL = { width: 1280, height: 800 };
const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();

const row = (id, type, title, over = {}) => itemRow(id, type, title, { updated_at: NOW, ...over });
const account = (id, title, over = {}) => ({
  id,
  title,
  username: `${id}.someone.with.a.long.name@example.org`,
  url: '',
  notes: '',
  updated_at: NOW,
  password_changed_at: NOW,
  ...over,
});

const ROWS = [
  row('k1', 'api_key', 'Anthropic 生产环境主账号', { provider: 'anthropic', subtitle: 'sk-ant-api03-••••••••••••abcd', group_id: 'g1' }),
  row('n2', 'note', '家里', { subtitle: '2 个账号', note: { format: 'password_list', accounts: 2 } }),
  row('n3', 'note', '旧清单', { note: { format: 'password_list', accounts: 0 } }),
];
const ITEMS = {
  k1: { id: 'k1', type: 'api_key', data: { name: 'Anthropic 生产环境主账号', provider: 'anthropic', group_id: 'g1' }, secret_fields: ['key'], updated_at: NOW },
  n2: {
    id: 'n2',
    type: 'note',
    data: { title: '家里', format: 'password_list', entries: [account('e1', 'GitHub 工作账号（组织管理员）', { url: 'https://github.com/login' }), account('e2', 'Router')] },
    secret_fields: ['passwords'],
    updated_at: NOW,
  },
  n3: { id: 'n3', type: 'note', data: { title: '旧清单', format: 'password_list' }, secret_fields: ['body'], updated_at: NOW },
};
const envVar = (env, over = {}) => ({ env, id: 'k1', name: 'Anthropic 生产环境主账号', masked: 'sk-ant-api03-••••abcd', from_group: true, by_convention: true, value: null, tool: null, ...over });
const ENV = {
  group: { id: 'g1', name: 'work' },
  vars: [
    envVar('ANTHROPIC_API_KEY'),
    envVar('ANTHROPIC_BASE_URL', { tool: 'claude_code', masked: 'https://api.anthropic.com', value: 'https://api.anthropic.com' }),
    envVar('ANTHROPIC_AUTH_TOKEN', { tool: 'claude_code', masked: '（清空）', value: '' }),
  ],
  conflicts: [],
  invalid: [],
  no_env: 0,
  candidates: [{ id: 'k1', name: 'Anthropic 生产环境主账号', detail: 'Anthropic', anthropic: true, openai: false }],
  tools: [
    { tool: 'claude_code', id: 'k1', name: 'Anthropic 生产环境主账号', endpoint: 'Anthropic · https://api.anthropic.com', error: null, note: null },
    { tool: 'openai', id: null, name: null, endpoint: null, error: null, note: null },
  ],
  shell: 'zsh / bash',
};
const CONVERT = {
  entries: [{ title: 'GitHub', username: 'me@example.org', password: 'p@ss-1', url: 'https://github.com', notes: '' }],
  skipped: ['随便写的一行'],
};

/** The main window at a size, unlocked, with the fixture rows and items. */
async function openShell(size) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status: UNLOCKED,
      list_trash: [],
      get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15, api_key_group: 'g1' },
      group_list: [{ id: 'g1', name: 'work' }],
      api_key_providers: [{ id: 'anthropic', label: 'Anthropic', env: 'ANTHROPIC_API_KEY', prefixes: ['sk-ant-api03-'], variants: [] }],
      apikey_env: ENV,
      note_entry_flags: ['e1', 'e2'],
      note_history_list: [{ index: 0, changed_at: NOW - 86_400_000 }],
      note_convert_preview: CONVERT,
      reveal_field: 'GitHub me@example.org p@ss-1\n随便写的一行',
    },
    { now: NOW },
  );
  await page.setViewportSize(size);
  await page.evaluate(
    ({ rows, items }) => {
      const { stub } = window.harness;
      stub.answers.set('list_items', (c) => (c.args.itemType ? rows.filter((r) => r.type === c.args.itemType) : rows));
      stub.answers.set('get_item', (c) => structuredClone(items[c.args.id]));
    },
    { rows: ROWS, items: ITEMS },
  );
  await page.locator('[data-screen=shell]').waitFor();
  return { page, problems };
}

/** A sidebar page with one of its items open. */
async function goTo(page, entry, id) {
  await page.locator(`[data-entry="${entry}"]`).click();
  await page.locator(`[data-row=${id}] [role=button]`).click();
  await page.locator(`[data-detail=${id}]`).waitFor();
}

/** The open dialog's box once its opening animation has finished. */
async function dialogBox(page) {
  const dialog = page.locator('[role=dialog], [role=alertdialog]');
  await dialog.waitFor();
  await dialog.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return dialog.boundingBox();
}

const accountMenu = (id, entry) => async (page) => {
  await page.locator(`[data-account=${id}]`).getByRole('button', { name: '更多' }).click();
  await page.getByRole('menuitem', { name: entry }).click();
};

// Every dialog the main window has today: where it opens, and its width.
const DIALOGS = [
  { name: 'search', at: ['API Keys', 'k1'], width: 600, open: (page) => page.keyboard.press('Control+k') },
  { name: 'environment export', at: ['API Keys', 'k1'], width: 720, open: (page) => page.getByRole('button', { name: '环境变量' }).click() },
  { name: 'API key groups', at: ['API Keys', 'k1'], width: 480, open: (page) => page.getByRole('button', { name: '管理分组' }).click() },
  { name: 'item deletion', at: ['API Keys', 'k1'], width: 384, open: (page) => page.locator('[data-detail=k1]').getByRole('button', { name: '删除' }).click() },
  {
    name: 'list conversion',
    at: ['笔记', 'n2'],
    width: 900,
    open: async (page) => {
      await page.locator('[data-row=n3] [role=button]').click();
      await page.getByRole('button', { name: '转换为账号清单' }).click();
      await page.locator('[data-convert-row="0"]').waitFor();
    },
  },
  {
    name: 'new account, generating (its tallest form)',
    at: ['笔记', 'n2'],
    width: 520,
    open: async (page) => {
      await page.locator('[data-row=n2] [role=button]').click();
      await page.getByRole('button', { name: '添加账号' }).click();
      await page.getByRole('radio', { name: '生成强密码' }).click();
    },
  },
  { name: 'password', at: ['笔记', 'n2'], width: 480, open: accountMenu('e1', '改密码…') },
  { name: 'old passwords', at: ['笔记', 'n2'], width: 520, open: accountMenu('e1', '旧密码…') },
  { name: 'account deletion', at: ['笔记', 'n2'], width: 384, open: accountMenu('e1', '删除账号') },
];

/**
 * [text, button] pairs that meet on screen: each element of `textSelector`
 * against the buttons of its enclosing `boxSelector`. A text counts where it is
 * painted: its own extent, cut by every ancestor (itself included) that clips
 * its overflow.
 */
function overlaps(page, textSelector, boxSelector) {
  return page.evaluate(
    ([textSelector, boxSelector]) => {
      const painted = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        let { left, right, top, bottom } = range.getBoundingClientRect();
        for (let n = el; n && n !== document.body; n = n.parentElement) {
          if (getComputedStyle(n).overflowX === 'visible') continue;
          const r = n.getBoundingClientRect();
          left = Math.max(left, r.left);
          right = Math.min(right, r.right);
          top = Math.max(top, r.top);
          bottom = Math.min(bottom, r.bottom);
        }
        return { left, right, top, bottom };
      };
      const found = [];
      for (const text of document.querySelectorAll(textSelector)) {
        const t = painted(text);
        for (const button of text.closest(boxSelector).querySelectorAll('button')) {
          const r = button.getBoundingClientRect();
          if (t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom) found.push([text.textContent, button.getAttribute('aria-label') ?? button.textContent]);
        }
      }
      return found;
    },
    [textSelector, boxSelector],
  );
}

describe('layout', () => {
  for (const size of [SMALLEST, NORMAL]) {
    it(`gives every dialog its own width, inside the window, at ${size.width} × ${size.height}`, async () => {
      const { page, problems } = await openShell(size);
      let at = null;
      for (const d of DIALOGS) {
        if (at !== d.at) {
          await goTo(page, ...d.at);
          at = d.at;
        }
        await d.open(page);
        const box = await dialogBox(page);
        assert.equal(Math.round(box.width), d.width, `${d.name} width`);
        assert.ok(box.x >= 16 && box.x + box.width <= size.width - 16, `${d.name} keeps a margin: ${JSON.stringify(box)}`);
        assert.ok(box.y >= 0 && box.y + box.height <= size.height, `${d.name} fits the height: ${JSON.stringify(box)}`);
        await page.keyboard.press('Escape');
        await page.locator('[role=dialog], [role=alertdialog]').waitFor({ state: 'detached' });
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('keeps masked values and variable names whole and clear of their buttons at the smallest size', async () => {
    const { page, problems } = await openShell(SMALLEST);
    await goTo(page, 'API Keys', 'k1');
    await page.locator('[data-detail=k1] [data-secret=key] .masked').waitFor();
    assert.deepEqual(await overlaps(page, '[data-secret] .masked', '[data-secret]'), []);
    assert.deepEqual(await overlaps(page, '[data-testid=row-subtitle]', '[data-row]'), []);

    await page.getByRole('button', { name: '环境变量' }).click();
    const names = page.locator('[data-dialog=env] [data-env-table] li > span:first-child');
    await names.first().waitFor();
    // A name that fits its column is not cut to an ellipsis.
    const cut = await names.evaluateAll((spans) => spans.filter((s) => s.scrollWidth > s.clientWidth).map((s) => s.textContent));
    assert.deepEqual(cut, []);
    await page.keyboard.press('Escape');

    await goTo(page, '笔记', 'n2');
    await page.locator('[data-detail=n2] [data-account=e2]').waitFor();
    // The account's two soft boxes: user name with its copy button, password with reveal and copy.
    assert.deepEqual(await overlaps(page, '[data-account] .grid > div .selectable', '[data-account] .grid > div'), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the sidebar\'s last entries and the lock card reachable at the smallest size', async () => {
    const { page, problems } = await openShell(SMALLEST);
    for (const [entry, key] of [
      ['回收站', 'trash'],
      ['同步与设备', 'sync'],
      ['设置', 'settings'],
    ]) {
      // A click scrolls the entry list when it must and lands only on an uncovered entry.
      await page.locator(`[data-entry="${entry}"]`).click({ timeout: 30_000 });
      await page.locator(`[data-screen=shell][data-page=${key}]`).waitFor();
      assert.equal(await page.locator(`[data-entry="${entry}"]`).getAttribute('aria-current'), 'page');
    }
    const card = await page.getByTestId('lock-card').boundingBox();
    assert.ok(card.y >= 0 && card.y + card.height <= SMALLEST.height, `lock card inside the window: ${JSON.stringify(card)}`);
    await page.locator('[data-entry="概览"]').click();
    await page.getByTestId('sync-line').click();
    await page.locator('[data-screen=shell][data-page=sync]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

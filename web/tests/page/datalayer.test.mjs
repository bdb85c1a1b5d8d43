// The window's query cache in the main window: what one back-end event costs
// in calls, and that locking leaves no vault data behind.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, emit, startBrowser } from './browser.mjs';
import { LOCKED, UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const row = (id, type, title, over = {}) => itemRow(id, type, title, { subtitle: '••••', ...over });
const ROWS = [row('k1', 'api_key', 'OpenAI', { provider: 'openai' }), row('k2', 'api_key', 'Claude'), row('n1', 'note', 'Diary'), row('s1', 'ssh_key', 'laptop')];
const ITEMS = {
  k1: { id: 'k1', type: 'api_key', data: { name: 'OpenAI', provider: 'openai' }, secret_fields: ['key'], updated_at: 0 },
  k2: { id: 'k2', type: 'api_key', data: { name: 'Claude' }, secret_fields: ['key'], updated_at: 0 },
  n1: { id: 'n1', type: 'note', data: { title: 'Diary', format: 'markdown' }, secret_fields: ['body'], updated_at: 0 },
};
const KEY_SECRET = 'sk-ant-api03-REVEALED-VALUE';
const NOTE_SECRET = 'NOTE-BODY-ONLY-IN-STATE';

/** The main window unlocked over a back end whose typed lists are its full list filtered. */
async function shell() {
  const { page, problems } = await b.mount('#/main', {
    status: UNLOCKED,
    get_settings: { clipboard_clear_secs: 20, auto_lock_minutes: 15 },
    list_trash: [row('t1', 'note', 'old', { deleted: true })],
    group_list: [],
    api_key_providers: [],
  });
  await page.evaluate(
    ({ rows, items, key, note }) => {
      const { stub } = window.harness;
      window.__rows = rows;
      stub.answers.set('list_items', (c) => (c.args.itemType ? window.__rows.filter((r) => r.type === c.args.itemType) : window.__rows));
      stub.answers.set('get_item', (c) => structuredClone(items[c.args.id]));
      stub.answers.set('reveal_field', (c) => (c.args.field === 'body' ? note : key));
    },
    { rows: ROWS, items: ITEMS, key: KEY_SECRET, note: NOTE_SECRET },
  );
  await page.locator('[data-screen=shell] [data-page=overview]').waitFor();
  return { page, problems };
}

const open = async (page, entry, ready) => {
  await page.getByRole('button', { name: new RegExp(`^${entry}`) }).first().click();
  await page.locator(ready).waitFor();
};

/** Emits `event` and counts, by command, the calls it sends at once. */
const callsFor = (page, event) =>
  page.evaluate((e) => {
    const { stub } = window.harness;
    const from = stub.calls.length;
    stub.emit(e, null);
    const counts = {};
    for (const c of stub.calls.slice(from)) counts[c.command] = (counts[c.command] ?? 0) + 1;
    return counts;
  }, event);

/** Every cached query's key and data, as text. */
const cacheText = (page) =>
  page.evaluate(() => JSON.stringify(window.harness.queryClient.getQueryCache().getAll().map((q) => [q.queryKey, q.state.data ?? null])));

describe('query cache', () => {
  it('costs one call per list on screen for an item change', async () => {
    const { page, problems } = await shell();
    const report = {};
    report.overview = await callsFor(page, 'items-changed');

    await open(page, 'API Keys', '[data-detail=k1]');
    // A key added elsewhere shows on the page from the shell's one list_items.
    await page.evaluate((r) => window.__rows.unshift(r), row('k3', 'api_key', 'Added'));
    const keys = await callsFor(page, 'items-changed');
    await page.locator('[data-row=k3]').waitFor();
    assert.equal(await page.evaluate(() => window.harness.stub.calls.filter((c) => c.command === 'list_items').at(-1).args.itemType), null);
    report['api keys'] = keys;

    await open(page, '笔记', '[data-detail=n1] [data-testid=markdown]');
    report.notes = await callsFor(page, 'items-changed');
    await open(page, '回收站', '[data-page=trash] [data-row=t1]');
    report.trash = await callsFor(page, 'items-changed');
    await open(page, '概览', 'main [data-page=overview]');
    report['vault-changed (overview)'] = await callsFor(page, 'vault-changed');
    console.log(`calls per event: ${JSON.stringify(report)}`);

    assert.deepEqual([keys.list_items, keys.list_trash], [1, 1]);
    for (const [where, counts] of Object.entries(report)) {
      for (const [command, n] of Object.entries(counts)) assert.ok(n === 1 || command === 'status', `${where}: ${command} × ${n}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a page search from its held list first and asks the back end after that frame', async () => {
    const { page, problems } = await shell();
    await open(page, 'API Keys', '[data-detail=k1]');
    // The back end's answer holds one row more, so its arrival shows.
    await page.evaluate((extra) => {
      const { stub } = window.harness;
      stub.answers.set('search_items', () => [...window.__rows.filter((r) => r.type === 'api_key' && r.title.includes('Cl')), extra]);
      // When the filtered rows first show, note whether the search had left.
      window.__sentWhenShown = null;
      new MutationObserver((_, o) => {
        if (document.querySelector('[data-testid=rows]')?.dataset.count !== '1') return;
        window.__sentWhenShown = stub.calls.some((c) => c.command === 'search_items');
        o.disconnect();
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    }, row('k9', 'api_key', 'Cl-from-back-end'));
    await page.getByLabel('搜索API Keys').fill('Cl');
    await page.locator('[data-row=k9]').waitFor();
    assert.equal(await page.evaluate(() => window.__sentWhenShown), false);
    const searches = await page.evaluate(() => window.harness.stub.calls.filter((c) => c.command === 'search_items').map((c) => c.args));
    assert.deepEqual(searches, [{ query: 'Cl', itemType: 'api_key', limit: null }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  // Each case shows a decrypted secret on its page, then the vault locks.
  const SECRETS = [
    {
      name: 'a revealed API key',
      show: async (page) => {
        await open(page, 'API Keys', '[data-detail=k1]');
        await page.locator('[data-detail=k1] [data-secret=key]').getByRole('button', { name: '显示' }).click();
      },
      secret: KEY_SECRET,
    },
    { name: 'a note body', show: (page) => open(page, '笔记', '[data-detail=n1] [data-testid=markdown]'), secret: NOTE_SECRET },
  ];
  for (const { name, show, secret } of SECRETS) {
    it(`drops ${name} and every cached vault list when the vault locks`, async () => {
      const { page, problems } = await shell();
      await show(page);
      await page.getByText(secret).waitFor();
      // Shown, yet never cached: only list rows are.
      const before = await cacheText(page);
      assert.ok(!before.includes(secret));
      assert.match(before, /"list_items"/);

      await answer(page, 'status', LOCKED);
      await emit(page, 'vault-changed');
      await page.getByRole('heading', { name: '解锁保险库' }).waitFor();
      assert.equal(await page.getByText(secret).count(), 0);
      assert.ok(!(await page.content()).includes(secret));
      const cached = await cacheText(page);
      assert.ok(!cached.includes(secret));
      for (const command of ['list_items', 'search_items', 'list_trash', 'group_list', 'repo_list', 'sync_info']) {
        assert.doesNotMatch(cached, new RegExp(`"${command}"`), `${command} still cached`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

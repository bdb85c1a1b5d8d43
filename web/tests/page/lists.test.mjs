// Long lists in headless Chromium over the stub transport: 10,000 rows keep
// only the rows in view in the page, their last row is reachable by keyboard
// and scrolling, and rows of different heights sit edge to edge as designed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startBrowser } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const MANY = 10_000;
/** Far fewer rows than the list holds: what a view and its overscan take. */
const BOUND = 40;

// Summaries built in the page (ten thousand of them would not fit a command line).
function installRows(count) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const k = i % 3;
    rows.push({
      id: `r${i}`,
      type: k === 2 ? 'note' : 'api_key',
      title: `row ${String(i).padStart(5, '0')}`,
      subtitle: k === 2 ? '' : `sk-••••${String(i).padStart(4, '0')}`,
      provider: null,
      expires_at: null,
      group_id: null,
      // Every third key has tags: a third line, a taller row.
      tags: k === 0 ? ['team'] : [],
      updated_at: 1_700_000_000_000 - i,
      deleted: false,
    });
  }
  window.__rows = rows;
  const { stub } = window.harness;
  stub.answers.set('list_items', (c) => (c.args.itemType ? rows.filter((r) => r.type === c.args.itemType) : rows));
  stub.answers.set('list_trash', rows);
  stub.answers.set('search_items', (c) => rows.filter((r) => r.title.includes(c.args.query.trim())));
  stub.answers.set('get_item', (c) => ({ id: c.args.id, type: 'api_key', data: { name: c.args.id }, secret_fields: [], updated_at: 0 }));
}

async function openShell(answers = {}) {
  const { page, problems } = await b.mount('#/main', {
    status: UNLOCKED,
    list_items: [],
    list_trash: [],
    get_settings: { clipboard_clear_secs: 30, auto_lock_minutes: 15 },
    group_list: [],
    api_key_providers: [],
    ...answers,
  });
  await page.evaluate(installRows, MANY);
  await page.locator('[data-screen=shell]').waitFor();
  return { page, problems };
}

/**
 * The rows (selector) in the page, in order, with where they sit against the
 * scrolling box (scroller selector): for overlaps, gaps and visibility.
 */
function layoutIn([scroller, rows]) {
  const box = document.querySelector(scroller).getBoundingClientRect();
  return [...document.querySelectorAll(rows)].map((el) => {
    const r = el.getBoundingClientRect();
    return { key: el.dataset.row ?? el.dataset.account ?? el.id, top: r.top, bottom: r.bottom, inView: r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5 };
  });
}

/**
 * The layout once the list has settled with row `key` in view and its shown
 * rows `gap` pixels apart (a scroll repaints the rows a frame later);
 * `toEnd` keeps the box scrolled to its end meanwhile, as a user would.
 */
async function settled(page, scroller, rows, { key, gap, toEnd = false }) {
  await page.evaluate(`window.__layoutIn = ${layoutIn}`);
  // The layout is read where the condition held: a later measurement may still nudge the rows.
  const found = await page
    .waitForFunction(
      ([scroller, rows, key, gap, toEnd]) => {
        if (toEnd) document.querySelector(scroller).scrollTop = 1e9;
        const shown = window.__layoutIn([scroller, rows]);
        const ok = shown.find((r) => r.key === key)?.inView && shown.every((r, i) => i === 0 || Math.abs(r.top - shown[i - 1].bottom - gap) < 1);
        return ok && shown;
      },
      [scroller, rows, key, gap, toEnd],
      { timeout: 30_000 },
    )
    .then((h) => h.jsonValue(), () => null);
  const shown = found ?? (await page.evaluate(layoutIn, [scroller, rows]));
  assert.ok(shown.find((r) => r.key === key)?.inView, `${key} is in view: ${JSON.stringify(shown.map((r) => [r.key, Math.round(r.top), r.inView]))} ${await page.locator(scroller).first().evaluate((el) => [el.getBoundingClientRect().top, el.getBoundingClientRect().bottom, el.scrollTop])}`);
  assertEdgeToEdge(shown, gap, key);
  return shown;
}

/** Consecutive rows follow each other at `gap` pixels: none overlaps, none leaves a hole. */
function assertEdgeToEdge(shown, gap, label) {
  for (let i = 1; i < shown.length; i++)
    assert.ok(Math.abs(shown[i].top - shown[i - 1].bottom - gap) < 1, `${label}: ${shown[i - 1].key} then ${shown[i].key}`);
}

describe('virtual lists with 10,000 rows', () => {
  it('the API-key list keeps few rows in the page, walks to the last one by keys and opens it', async () => {
    const { page, problems } = await openShell();
    await page.getByRole('button', { name: /^API Keys/ }).first().click();
    const list = page.locator('[data-testid=rows]');
    await list.locator('[data-row=r0]').waitFor();
    const keys = Math.ceil((MANY * 2) / 3);
    assert.equal(await list.getAttribute('data-count'), String(keys));
    const scroller = '[data-page=items] div:has(> [data-testid=rows])';
    const rows = '[data-testid=rows] > li';

    // Two-line and three-line rows alternate without overlapping.
    const first = await settled(page, scroller, rows, { key: 'r0', gap: 2 });
    assert.ok(first.length > 5 && first.length < BOUND, `${first.length} rows in the page`);

    await list.locator('[data-row=r0] [role=button]').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('li')?.dataset.row), 'r1');
    await page.keyboard.press('End');
    const last = `r${MANY - 1}`; // a key: every third row is a note, and 9999 is not one of them
    await page.waitForFunction((id) => document.activeElement?.closest('li')?.dataset.row === id, last);
    let shown = await settled(page, scroller, rows, { key: last, gap: 2 });
    assert.ok(shown.length < BOUND, `${shown.length} rows in the page at the end`);

    // Walking up keeps the focused row in view, beyond what was painted at first.
    for (let n = 0; n < 25; n++) await page.keyboard.press('ArrowUp');
    const focused = await page.evaluate(() => document.activeElement?.closest('li')?.dataset.row);
    // The keys are two of every three rows: key k is row 3·⌊k/2⌋ + k mod 2.
    const key = (k) => `r${Math.floor(k / 2) * 3 + (k % 2)}`;
    assert.equal(focused, key(keys - 1 - 25));
    await settled(page, scroller, rows, { key: focused, gap: 2 });

    await page.keyboard.press('Enter');
    await page.locator(`[data-pane=view][data-item=${focused}]`).waitFor();
    assert.equal(await list.locator(`[data-row=${focused}] [aria-current=true]`).count(), 1);

    // Home goes back to the top; keys pressed faster than rows are painted
    // (a held arrow key) each move one row.
    await page.keyboard.press('Home');
    await page.waitForFunction(() => document.activeElement?.closest('li')?.dataset.row === 'r0');
    await settled(page, scroller, rows, { key: 'r0', gap: 2 });
    await page.evaluate(() => {
      for (let n = 0; n < 30; n++) document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    await page.waitForFunction((id) => document.activeElement?.closest('li')?.dataset.row === id, key(30));
    await settled(page, scroller, rows, { key: key(30), gap: 2 });

    // Scrolling by hand reaches the end as well.
    await settled(page, scroller, rows, { key: last, gap: 2, toEnd: true });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('typing in the page filter narrows the list', async () => {
    const { page, problems } = await openShell();
    await page.getByRole('button', { name: /^API Keys/ }).first().click();
    const list = page.locator('[data-testid=rows]');
    await list.locator('[data-row=r0]').waitFor();
    await page.getByLabel('搜索API Keys').fill('row 099');
    // "row 09900" to "row 09999", keys only.
    await page.waitForFunction(() => document.querySelector('[data-testid=rows]')?.dataset.count === '67');
    await list.locator('[data-row=r9900]').waitFor();
    assert.ok((await list.locator('li').count()) < BOUND);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the search dialog shows 30 results, walks to the last by keys with the selection in view', async () => {
    const { page, problems } = await openShell();
    await page.keyboard.press('Control+k');
    const box = page.getByRole('listbox', { name: '搜索结果' });
    await box.getByRole('option').first().waitFor();
    assert.equal(await box.getByRole('option').first().getAttribute('aria-setsize'), '30');
    const options = await box.getByRole('option').count();
    assert.ok(options < 30, `${options} result rows in the page`);

    for (let n = 0; n < 35; n++) await page.keyboard.press('ArrowDown');
    const selected = box.locator('[aria-selected=true]');
    assert.equal(await selected.getAttribute('id'), 'search-row-29');
    assert.equal(await page.getByRole('combobox').getAttribute('aria-activedescendant'), 'search-row-29');
    assert.match(await selected.innerText(), /row 00029/);
    await settled(page, '#search-results', '#search-results [role=option]', { key: 'search-row-29', gap: 0 });

    // Back up to the first: each step keeps the selection in view.
    for (let n = 28; n >= 0; n--) {
      await page.keyboard.press('ArrowUp');
      await settled(page, '#search-results', '#search-results [role=option]', { key: `search-row-${n}`, gap: 0 });
    }
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('[data-pane=view][data-item=r1]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('the trash keeps few rows in the page and scrolls to its last one', async () => {
    const { page, problems } = await openShell();
    await page.getByRole('button', { name: /^回收站/ }).click();
    await page.locator('[data-page=trash] li[data-row=r0]').waitFor();
    const scroller = '[data-page=trash] section.card';
    const rows = '[data-page=trash] li[data-row]';
    let shown = await settled(page, scroller, rows, { key: 'r0', gap: 0 });
    assert.ok(shown.length < BOUND, `${shown.length} rows in the page`);
    shown = await settled(page, scroller, rows, { key: `r${MANY - 1}`, gap: 0, toEnd: true });
    assert.ok(shown.length < BOUND);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('a password list of 2,000 accounts paints the accounts in the detail pane\'s view', async () => {
    const entries = Array.from({ length: 2000 }, (_, i) => ({
      id: `e${i}`,
      title: `account ${i}`,
      username: `user${i}`,
      url: '',
      // Some accounts carry notes: taller rows.
      notes: i % 4 === 0 ? 'first line\nsecond line' : '',
      updated_at: 0,
      password_changed_at: 0,
    }));
    const { page, problems } = await openShell({ note_entry_flags: [] });
    await page.evaluate((entries) => {
      const list = { id: 'pl', type: 'note', title: 'logins', subtitle: '2000 个账号', provider: null, expires_at: null, group_id: null, tags: [], note: { format: 'password_list' }, updated_at: 1_800_000_000_000, deleted: false };
      window.__rows.unshift(list);
      window.harness.stub.answers.set('get_item', () => ({ id: 'pl', type: 'note', data: { title: 'logins', format: 'password_list', entries }, secret_fields: [], updated_at: 0 }));
    }, entries);
    await page.getByRole('button', { name: /^笔记/ }).first().click();
    const pane = page.locator('[data-detail=pl]');
    await pane.locator('[data-account=e0]').waitFor();
    const rows = '[data-detail=pl] [data-account]';
    let shown = await settled(page, '[data-detail=pl]', rows, { key: 'e0', gap: 10 });
    assert.ok(shown.length < BOUND, `${shown.length} accounts in the page`);
    shown = await settled(page, '[data-detail=pl]', rows, { key: 'e1999', gap: 10, toEnd: true });
    assert.ok(shown.length < BOUND);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

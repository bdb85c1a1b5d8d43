// The shared state hooks in a page: triggers, patches and fallbacks.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, startBrowser } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const probe = async (page) => JSON.parse(await page.locator('#probe').innerText());
const until = (page, fn, arg) => page.waitForFunction(fn, arg);

const STATUS = UNLOCKED;
const row = (id, type) => itemRow(id, type, id);
const status = (phase) => ({ phase, last_sync_at: null, message: null, last_conflicts: 0, realtime: false });

describe('state hooks', () => {
  it('fall back quietly when their commands do not exist yet', async () => {
    const { page, problems } = await b.mount('#/main', { status: STATUS }, { view: 'hooks' });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).status !== null);
    // list_items, sync_info and repo_list answer "unknown command": empty rows, no information, no list.
    assert.deepEqual(await probe(page), { status: STATUS, statusObject: 1, rows: [], rowsObject: 1, sync: null, repos: null, url: null, transfer: null, gate: null, verdicts: {} });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keep the held status object while the answer is unchanged, and refetch on focus and events', async () => {
    const { page } = await b.mount('#/main', { status: STATUS }, { view: 'hooks' });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).statusObject === 1);
    const calls = async () => (await callsOf(page, 'status')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await emit(page, 'vault-changed');
    await emit(page, 'panel-shown');
    await until(page, () => window.harness.stub.calls.filter((c) => c.command === 'status').length === 4);
    assert.equal((await probe(page)).statusObject, 1);
    await answer(page, 'status', { ...STATUS, unlocked: false });
    await emit(page, 'vault-changed');
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).statusObject === 2);
    assert.equal(await calls(), 5);
    await page.close();
  });

  it('list a type for a blank query and keep only that type of the search results', async () => {
    const answers = {
      status: STATUS,
      list_items: [row('k1', 'ssh_key')],
      search_items: [row('a', 'api_key'), row('k2', 'ssh_key')],
    };
    const blank = await b.mount('#/main', answers, { view: 'hooks', probe: { type: 'ssh_key', query: ' \u3000 ' } });
    await blank.page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).rows.length === 1);
    assert.deepEqual(await callsOf(blank.page, 'list_items'), [{ itemType: 'ssh_key' }]);
    assert.deepEqual(await callsOf(blank.page, 'search_items'), []);
    await blank.page.close();

    const search = await b.mount('#/main', answers, { view: 'hooks', probe: { type: 'ssh_key', query: ' ke ' } });
    await search.page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).rows.length === 1);
    assert.deepEqual((await probe(search.page)).rows, ['k2']);
    assert.deepEqual(await callsOf(search.page, 'search_items'), [{ query: ' ke ', itemType: 'ssh_key', limit: null }]);
    await search.page.close();
  });

  it('keep the rows given out while answers hold the same rows', async () => {
    const rows = [row('k1', 'api_key'), row('k2', 'api_key')];
    const { page } = await b.mount('#/main', { status: STATUS, list_items: rows }, { view: 'hooks', probe: { type: 'api_key' } });
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).rows.length === 2);
    const held = (await probe(page)).rowsObject;
    const listed = () => page.evaluate(() => window.harness.stub.calls.filter((c) => c.command === 'list_items').length);
    // A refetch answering equal rows (new objects) hands out the same array.
    await emit(page, 'items-changed');
    await until(page, () => window.harness.stub.calls.filter((c) => c.command === 'list_items').length === 2);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await probe(page)).rowsObject, held);
    // A changed row is a new answer.
    await answer(page, 'list_items', [{ ...rows[0], updated_at: 5 }, rows[1]]);
    await emit(page, 'items-changed');
    await until((page), (n) => JSON.parse(document.querySelector('#probe').textContent).rowsObject === n, held + 1);
    assert.equal(await listed(), 3);
    await page.close();
  });

  it('patch the sync status only once information is held, and keep a status that overtook a read', async () => {
    const { page } = await b.mount('#/main', { status: STATUS }, { view: 'hooks' });
    const phase = (want) => page.waitForFunction((w) => JSON.parse(document.querySelector('#probe').textContent).sync?.phase === w, want);
    await page.evaluate(() => {
      window.harness.stub.answers.set('sync_info', () => new Promise((r) => (window.__sync = r)));
    });
    await emit(page, 'vault-changed');
    await until(page, () => window.__sync !== undefined);
    await emit(page, 'sync-status', status('syncing'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await probe(page)).sync, null);
    // The answer was made before the event reached the window: the event's status is the newer.
    await page.evaluate((s) => window.__sync({ default_server: 'x', remote: null, status: s }), status('idle'));
    await phase('syncing');
    await emit(page, 'sync-status', status('offline'));
    await phase('offline');
    // A read that no event overtook shows its own status.
    await page.evaluate(() => (window.__sync = undefined));
    await emit(page, 'vault-changed');
    await until(page, () => window.__sync !== undefined);
    await page.evaluate((s) => window.__sync({ default_server: 'x', remote: null, status: s }), status('idle'));
    await phase('idle');
    await page.close();
  });

  it('merge repository progress into a known row only, and refresh git status at most every 10 s of focus', async () => {
    const list = { repos: [{ id: 'r1', hidden: false, status: null }], groups: [], git_version: null, git_error: null, last_fetch_at: null, root: '/', home: '/', batch: null };
    const { page } = await b.mount('#/main', { status: STATUS, repo_list: list, repo_refresh: null }, { view: 'hooks', clock: true, probe: { refresh: true } });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).repos !== null);
    await emit(page, 'repo-progress', { id: 'nope', status: { behind: 4 } });
    await emit(page, 'repo-progress', { id: 'r1', status: { behind: 2 } });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).repos[0][1] === 2);
    assert.deepEqual((await probe(page)).repos, [['r1', 2]]);

    assert.deepEqual(await callsOf(page, 'repo_refresh'), [{ ids: null }]);
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    // The page's clock stands still from here, so a slow machine cannot age
    // the last refresh behind the test's back. (The pause lies ahead by a
    // margin: the clock still runs until the pause reaches the page.)
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5_000));
    await page.clock.runFor(10_000);
    await focus();
    assert.equal((await callsOf(page, 'repo_refresh')).length, 2);
    await page.clock.runFor(9_000);
    await focus();
    assert.equal((await callsOf(page, 'repo_refresh')).length, 2);
    await page.clock.runFor(2_000);
    await focus();
    assert.equal((await callsOf(page, 'repo_refresh')).length, 3);
    await page.close();
  });

  it('hold a web-app address only for the web app shown', async () => {
    const { page } = await b.mount('#/main', { status: STATUS, webapp_url: 'https://a.example/start' }, { view: 'hooks', probe: { appId: 'a' } });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).url === 'https://a.example/start');
    await emit(page, 'webapp-url', { id: 'b', url: 'https://b.example/' });
    await emit(page, 'webapp-url', { id: 'a', url: 'https://a.example/next' });
    await page.waitForFunction(() => JSON.parse(document.querySelector('#probe').textContent).url === 'https://a.example/next');
    await page.close();
  });

  it('ignore a web-app address for another web app', async () => {
    const { page } = await b.mount('#/main', { status: STATUS, webapp_url: 'https://a.example/start', webapp_active: 'a' }, { view: 'hooks', probe: { appId: 'a' } });
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).url === 'https://a.example/start');
    await until(page, () => document.querySelector('#active').textContent === '"a"');
    // The active-app event after it shows once both have been handled.
    await emit(page, 'webapp-url', { id: 'b', url: 'https://b.example/' });
    await emit(page, 'webapp-active', 'b');
    await until(page, () => document.querySelector('#active').textContent === '"b"');
    assert.equal((await probe(page)).url, 'https://a.example/start');
    await page.close();
  });

  it('follow the active web app from its command and then every webapp-active event', async () => {
    const { page } = await b.mount('#/main', { status: STATUS, webapp_active: 'w1' }, { view: 'hooks' });
    const active = () => page.locator('#active').innerText();
    await until(page, () => document.querySelector('#active').textContent === '"w1"');
    await emit(page, 'webapp-active', 'w2');
    await until(page, () => document.querySelector('#active').textContent === '"w2"');
    await emit(page, 'webapp-active', null);
    await until(page, () => document.querySelector('#active').textContent === 'null');
    assert.equal(await active(), 'null');
    assert.equal((await callsOf(page, 'webapp_active')).length, 1);
    await page.close();
  });

  it('take the transfer snapshot once and then every files-transfer event', async () => {
    const snapshot = (n, name) => ({ paused: false, active: name ? { item_id: 'i', name, direction: 'upload', done_bytes: 1, total_bytes: 2 } : null, pending_files: n, pending_bytes: 0, error: null });
    const { page } = await b.mount('#/main', { status: STATUS, file_transfer: snapshot(2, null) }, { view: 'hooks' });
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).transfer?.[0] === 2);
    await emit(page, 'files-transfer', snapshot(1, 'a.pdf'));
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).transfer?.[1] === 'a.pdf');
    assert.equal((await callsOf(page, 'file_transfer')).length, 1);
    await page.close();
  });

  it('pass a verified session at once, and answer a superseded verification request with false', async () => {
    const { page } = await b.mount('#/main', { status: STATUS, file_verified: true }, { view: 'hooks' });
    await page.click('#ensure-a');
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).verdicts['a.pdf'] === true);
    assert.equal((await probe(page)).gate, null);

    await answer(page, 'file_verified', false);
    await page.click('#ensure-a');
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).gate === 'a.pdf');
    await page.click('#ensure-b');
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).gate === 'b.jpg');
    // The first request was answered false, the pending one waits for the dialog.
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).verdicts['a.pdf'] === false);
    assert.equal((await probe(page)).verdicts['b.jpg'], undefined);
    await page.click('#verified');
    await until(page, () => JSON.parse(document.querySelector('#probe').textContent).verdicts['b.jpg'] === true);
    assert.equal((await probe(page)).gate, null);
    await page.close();
  });
});

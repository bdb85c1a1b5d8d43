// The "文件保险箱" page and the import dialog in headless Chromium, over the stub transport.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { UNLOCKED } from './statuses.mjs';
import { itemRow } from './rows.mjs';

let b;
before(async () => (b = await startBrowser()));
after(async () => b?.close());

const NOW = new Date(2025, 5, 30, 12, 0, 0).getTime();
const DAY = 86_400_000;

const fileRow = (id, title, file, over = {}) =>
  itemRow(id, 'file', title, {
    updated_at: NOW - 60_000,
    ...over,
    file: { mime: 'image/jpeg', size: 2048, category: 'photo', sensitive: false, width: 800, height: 600, has_thumb: true, has_preview: false, ...file },
  });

const ROWS = [
  fileRow('p1', '海边.jpg', {}, { tags: ['旅行'] }),
  fileRow('id1', '护照.jpg', { category: 'id_document', sensitive: true }, { updated_at: NOW - 2 * DAY }),
  fileRow('d1', '合同#2.pdf', { mime: 'application/pdf', category: 'document', has_thumb: false, width: null, height: null, size: 1_048_576 }, { updated_at: NOW - 40 * DAY, tags: ['工作', '2025'] }),
  fileRow('d2', '体检报告.pdf', { mime: 'application/pdf', category: 'document', has_thumb: false, sensitive: true, width: null, height: null }, { updated_at: NOW - 3 * 3_600_000 }),
];

const detailOf = (r, over = {}) => ({
  id: r.id,
  filename: r.title,
  mime: r.file.mime,
  kind: r.file.mime === 'application/pdf' ? 'pdf' : 'web_image',
  size: r.file.size,
  category: r.file.category,
  sensitive: r.file.sensitive,
  width: r.file.width,
  height: r.file.height,
  tags: r.tags,
  notes: '',
  imported_at: NOW - DAY,
  updated_at: r.updated_at,
  taken_at: null,
  metadata_removed: false,
  has_thumb: r.file.has_thumb,
  has_preview: false,
  local: true,
  offline: false,
  uploading: false,
  deleted: false,
  ...over,
});

const SYNC_STATUS = { phase: 'idle', last_sync_at: null, message: null, last_conflicts: 0, realtime: false };
const SYNC_OFF = { default_server: '', remote: null, status: { ...SYNC_STATUS, phase: 'off' } };
const SYNC_ON = {
  default_server: '',
  remote: { server_url: 'https://s', email: 'u@example.com', device_id: 'dev', role: 'member', last_seen_revision: 1, last_sync_at: null },
  status: SYNC_STATUS,
};

/** Waits until the page listens to an event, so an emission is not lost. */
const listening = (page, event) => page.waitForFunction((e) => window.harness.stub.listenerCount(e) > 0, event);

const IDLE = { paused: false, active: null, pending_files: 0, pending_bytes: 0, error: null };

/** Opens the main window on the files page, with the rows, details and a thumbnail JPEG made in the page. */
async function openFiles({ rows = ROWS, status = UNLOCKED, extra = {}, clock = false } = {}) {
  const { page, problems } = await b.mount(
    '#/main',
    {
      status,
      list_trash: [],
      get_settings: { auto_lock_minutes: 15, file_strip_metadata: true },
      sync_info: SYNC_OFF,
      file_transfer: IDLE,
      file_verified: false,
      ...extra,
    },
    { now: clock ? undefined : NOW, clock },
  );
  if (clock) await page.clock.setFixedTime(NOW);
  await page.evaluate(
    async ({ rows, details }) => {
      const { stub } = window.harness;
      window.__rows = rows;
      window.__details = details;
      const canvas = document.createElement('canvas');
      canvas.width = 8;
      canvas.height = 6;
      canvas.getContext('2d').fillRect(0, 0, 8, 6);
      const blob = await new Promise((r) => canvas.toBlob(r, 'image/jpeg'));
      window.__jpeg = new Uint8Array(await blob.arrayBuffer());
      stub.answers.set('list_items', (c) => (c.args.itemType ? window.__rows.filter((r) => r.type === c.args.itemType) : window.__rows));
      stub.answers.set('file_thumb', () => window.__jpeg);
      stub.answers.set('file_get', (c) => {
        const d = window.__details[c.args.id];
        if (!d) throw { code: 'not_found', message: '条目不存在' };
        return structuredClone(d);
      });
    },
    { rows, details: Object.fromEntries(rows.map((r) => [r.id, detailOf(r)])) },
  );
  await page.locator('[data-screen=shell]').waitFor();
  await page.getByRole('button', { name: /^文件保险箱/ }).first().click();
  await page.locator('[data-page=files]:not([data-screen])').waitFor();
  return { page, problems };
}

const texts = (loc) => loc.allInnerTexts();
const thumbCalls = async (page) => (await callsOf(page, 'file_thumb')).map((c) => c.id);

describe('files page', () => {
  it('lists files by category with thumbnails, filters and searches them', async () => {
    const { page, problems } = await openFiles();
    await page.getByText('本机加密后分块同步，预览只在内存中解密，不写临时文件').waitFor();
    assert.deepEqual(await texts(page.locator('[data-testid=file-filters] button')), ['全部 4', '证件 1', '照片 1', '文档 2', '其他 0']);
    assert.deepEqual(await texts(page.locator('[data-testid=file-lines] h3')), ['证件\n1', '照片\n1', '文档\n2']);

    // Tiles show the decrypted JPEG from an object URL; the sensitive one carries the lock.
    const img = page.locator('[data-testid=file-tile][data-item=p1] img');
    await page.waitForFunction(() => document.querySelector('[data-item=p1] img')?.naturalWidth > 0);
    assert.match(await img.getAttribute('src'), /^blob:/);
    assert.equal(await page.locator('[data-testid=file-tile][data-item=p1]').getAttribute('title'), '海边.jpg（双击预览）');
    assert.match(await page.locator('[data-testid=file-tile][data-item=p1]').innerText(), /海边\.jpg\n2\.0 KB · 800×600/);
    assert.equal(await page.locator('[data-item=id1] [data-testid=sensitive-marker]').count(), 1);
    // Rows: no thumbnail, so the text badge; tags with "#"; the old row dated in full.
    assert.match(await page.locator('[data-testid=file-row][data-item=d2]').innerText(), /体检报告\.pdf\n高敏感[\s\S]*3 小时前/);
    assert.match(await page.locator('[data-testid=file-row][data-item=d1]').innerText(), /#工作 #2025[\s\S]*PDF 文档[\s\S]*1\.0 MB[\s\S]*2025 年 5 月 21 日/);
    // Only items with thumbnails are asked, once each.
    assert.deepEqual((await thumbCalls(page)).sort(), ['id1', 'p1']);

    const chips = page.locator('[data-testid=file-filters]');
    await chips.getByRole('button', { name: '文档 2' }).click();
    assert.equal(await page.locator('[data-testid=file-lines] h3').count(), 0);
    assert.equal(await page.locator('[data-testid=file-row]').count(), 2);
    await chips.getByRole('button', { name: '其他 0' }).click();
    await page.getByText('还没有其他').waitFor();
    await page.getByPlaceholder('搜索文件名、标签').fill('#2');
    await page.getByText('没有匹配的文件').waitFor();
    await chips.getByRole('button', { name: '全部 1' }).click();
    assert.deepEqual(await page.locator('[data-testid=file-row]').evaluateAll((es) => es.map((e) => e.dataset.item)), ['d1']);
    await page.getByPlaceholder('搜索文件名、标签').fill('#工作');
    await page.getByText('没有匹配的文件').waitFor();
    await b.checkA11y(page, 'files list');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the empty page, picks files and folders, and opens the import dialog', async () => {
    const { page, problems } = await openFiles({ rows: [], extra: { file_scan: [] } });
    await page.getByText('还没有文件').waitFor();
    await page.getByText('证件照、私人照片、PDF 和隐私文本放在这里。文件在本机加密后分块同步，服务器只保存密文。也可以直接把文件拖进来。').waitFor();
    assert.equal(await page.getByPlaceholder('搜索文件名、标签').count(), 0);
    await answer(page, 'file_pick', []);
    await page.getByRole('button', { name: '选择文件夹' }).click();
    await answer(page, 'file_pick', ['/home/u/.hidden']);
    await page.getByRole('button', { name: '选择文件', exact: true }).click();
    await page.getByText('没有可以导入的文件（隐藏文件已跳过）。').waitFor();
    assert.deepEqual(await callsOf(page, 'file_pick'), [{ folder: true }, { folder: false }]);
    assert.deepEqual(await callsOf(page, 'file_scan'), [{ paths: ['/home/u/.hidden'] }]);
    assert.equal(await page.getByRole('button', { name: '导入' }).isDisabled(), true);
    await b.checkA11y(page, 'empty files page and dialog');
    await page.getByRole('button', { name: '取消' }).click();
    await page.locator('[data-testid=import-dialog]').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the drop overlay from the shell\'s drop events and imports the dropped paths', async () => {
    const { page, problems } = await openFiles({ extra: { file_scan: [] } });
    await listening(page, 'file-drop-enter');
    await emit(page, 'file-drop-enter', { paths: [] });
    await emit(page, 'file-drop-enter', { paths: ['/tmp/a.jpg'] });
    await page.getByText('松开以加密导入').waitFor();
    await page.getByText('文件在本机加密后才写入磁盘，明文不落盘').first().waitFor();
    await emit(page, 'file-drop-leave');
    await page.locator('[data-testid=drop-overlay]').waitFor({ state: 'detached' });
    await emit(page, 'file-drop-enter', { paths: ['/tmp/a.jpg'] });
    await emit(page, 'file-drop', { paths: ['/tmp/a.jpg', '/tmp/dir'] });
    await page.locator('[data-testid=drop-overlay]').waitFor({ state: 'detached' });
    await page.locator('[data-testid=import-dialog]').waitFor();
    assert.deepEqual(await callsOf(page, 'file_scan'), [{ paths: ['/tmp/a.jpg', '/tmp/dir'] }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('edits in the detail pane optimistically, reloads on failure, and retries a failed first load', async () => {
    const { page, problems } = await openFiles({ extra: { sync_info: SYNC_ON, file_update: null, file_set_offline: null } });
    await fail(page, 'file_get', { code: 'locked', message: '保险库已锁定' });
    await page.locator('[data-testid=file-tile][data-item=p1]').click();
    await page.locator('[data-testid=detail-error]').getByText('保险库已锁定').waitFor();
    await unfail(page, 'file_get');
    await page.getByRole('button', { name: '重试' }).click();
    const pane = page.locator('[data-testid=file-detail][data-item=p1]');
    await pane.waitFor();
    assert.equal(await pane.locator('[data-testid=detail-sync]').innerText(), '已同步，原文件在本机');
    assert.match(await pane.locator('[data-testid=detail-facts]').innerText(), /JPEG 图片[\s\S]*2\.0 KB[\s\S]*800 × 600/);

    // Uploading this file: the percentage from the transfer snapshot.
    await page.evaluate(() => (window.__details.p1.uploading = true));
    await emit(page, 'files-transfer', { ...{ paused: false, pending_files: 1, pending_bytes: 10, error: null }, active: { item_id: 'p1', name: '海边.jpg', direction: 'upload', done_bytes: 1, total_bytes: 4 } });
    await emit(page, 'files-changed');
    await pane.locator('[data-testid=detail-sync]').getByText('上传中 25%').waitFor();
    await page.getByText('正在上传 海边.jpg · 1 / 4 B').waitFor();

    // A rename the back end refuses: toasted, the stored name comes back.
    await fail(page, 'file_update', { code: 'bad_request', message: '文件名不能为空，也不能包含 / 和 \\' });
    const name = pane.getByLabel('文件名');
    await name.fill('a/b.jpg');
    await name.press('Enter');
    await page.getByText('文件名不能为空，也不能包含 / 和 \\').waitFor();
    await page.waitForFunction(() => document.querySelector('[aria-label=文件名]')?.value === '海边.jpg');
    await unfail(page, 'file_update');
    await name.fill('  ');
    await name.press('Enter');
    await pane.getByRole('radio', { name: '证件' }).click();
    await pane.getByRole('radio', { name: '证件', checked: true }).waitFor();
    assert.deepEqual(await callsOf(page, 'file_update'), [{ id: 'p1', patch: { filename: 'a/b.jpg' } }, { id: 'p1', patch: { category: 'id_document' } }]);
    await pane.getByRole('switch', { name: '离线可用' }).click();
    await page.getByText('已设为离线可用').waitFor();
    await b.checkA11y(page, 'detail pane');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('import dialog', () => {
  const ENTRIES = [
    { path: '/d/a.jpg', name: 'a.jpg', size: 1024, mime: 'image/jpeg', kind: 'web_image', default_category: 'photo', too_large: false },
    { path: '/d/b.pdf', name: 'b.pdf', size: 2048, mime: 'application/pdf', kind: 'pdf', default_category: 'document', too_large: false },
    { path: '/d/c.txt', name: 'c.txt', size: 1024, mime: 'text/plain', kind: 'text', default_category: 'document', too_large: false },
    { path: '/d/big.mov', name: 'big.mov', size: 300 * 1048576, mime: 'video/quicktime', kind: 'other', default_category: 'other', too_large: true },
  ];

  it('imports with options and progress, then shreds the originals', async () => {
    const { page, problems } = await openFiles({ extra: { file_scan: ENTRIES, file_pick: ['/d'] } });
    // The progress events go out as the import starts; the answer waits for the test.
    await page.evaluate(() =>
      window.harness.stub.answers.set('file_import', (c) => {
        window.__listeners = window.harness.stub.listenerCount('file-import-progress');
        c.args.paths.forEach((p, index) => window.harness.stub.emit('file-import-progress', { index, total: 3, name: p.split('/').pop() }));
        return new Promise((r) => (window.__finish = r));
      }),
    );
    await page.getByRole('button', { name: '添加文件' }).click();
    await page.getByRole('menuitem', { name: '选择文件夹' }).click();
    const dialog = page.locator('[data-testid=import-dialog]');
    await dialog.getByText('超过 200 MB，不导入').waitFor();
    assert.equal(await dialog.locator('[data-testid=import-summary]').innerText(), '共 3 个文件 · 4.0 KB');
    assert.equal(await dialog.getByRole('switch', { name: '高敏感' }).getAttribute('aria-checked'), 'false');
    // Only the master password guards a sensitive file on this Linux machine.
    await dialog.getByText('缩略图模糊显示，打开前要验证主密码；证件默认打开').waitFor();
    assert.equal(await dialog.getByText(/指纹|生物识别/u).count(), 0);
    await dialog.getByRole('radio', { name: '证件' }).click();
    assert.equal(await dialog.getByRole('switch', { name: '高敏感' }).getAttribute('aria-checked'), 'true');
    await dialog.getByRole('switch', { name: '高敏感' }).click();
    await dialog.getByRole('radio', { name: '证件' }).click();
    assert.equal(await dialog.getByRole('switch', { name: '高敏感' }).getAttribute('aria-checked'), 'true');
    await dialog.getByRole('radio', { name: '自动' }).click();
    await dialog.getByRole('switch', { name: '压缩大图' }).click();
    await dialog.locator('#file-import-tags').fill('x，y');
    await dialog.locator('#file-import-tags').press('Enter');
    await b.checkA11y(page, 'import options');

    await dialog.getByRole('button', { name: '导入 3 个文件' }).click();
    await dialog.getByText('3 / 3').waitFor();
    await dialog.getByText('导入期间请不要关闭窗口').waitFor();
    assert.equal(await page.evaluate(() => window.__listeners), 1);
    // No way out while importing.
    await page.keyboard.press('Escape');
    assert.equal(await dialog.getByRole('button', { name: 'Close' }).count(), 0);
    assert.equal(await dialog.count(), 1);
    assert.deepEqual(await callsOf(page, 'file_import'), [
      { paths: ['/d/a.jpg', '/d/b.pdf', '/d/c.txt'], options: { category: null, sensitive: false, strip_metadata: true, compress: true, tags: ['x', 'y'] } },
    ]);

    await answer(page, 'file_shred', [{ path: '/d/a.jpg', error: null }, { path: '/d/b.pdf', error: '不是普通文件' }]);
    await page.evaluate(() =>
      window.__finish([
        { path: '/d/a.jpg', name: 'a.jpg', id: 'n1', error: null, metadata_removed: true, metadata_kept: false },
        { path: '/d/b.pdf', name: 'b.pdf', id: 'n2', error: null, metadata_removed: false, metadata_kept: false },
        { path: '/d/c.txt', name: 'c.txt', id: null, error: '读写文件失败：x', metadata_removed: false, metadata_kept: false },
      ]),
    );
    await dialog.getByText('导入完成').waitFor();
    assert.equal(await dialog.locator('[data-testid=result-title]').innerText(), '已加密导入 2 个文件');
    assert.equal(await dialog.locator('[data-testid=result-line]').innerText(), '1 个失败 · 1 个超过 200 MB 没有导入 · 1 个去除了位置和设备信息');
    assert.match(await dialog.locator('[data-testid=shred-offer]').innerText(), /LUKS/);
    await dialog.locator('[data-testid=compress-note]').waitFor();
    assert.equal(await page.evaluate(() => window.harness.stub.listenerCount('file-import-progress')), 0);
    await b.checkA11y(page, 'import result');
    await dialog.getByRole('button', { name: '删除 2 个原文件' }).click();
    await dialog.getByText('已删除 1 个原文件，1 个没删掉').waitFor();
    assert.deepEqual(await callsOf(page, 'file_shred'), [{ paths: ['/d/a.jpg', '/d/b.pdf'] }]);
    await dialog.getByText('保险箱里的是加密副本，原文件已处理').waitFor();
    await dialog.getByRole('button', { name: '完成' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('says where a scan stopped at 2,000 files', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => ({ ...ENTRIES[1], path: `/d/${i}.pdf`, name: `${i}.pdf` }));
    const { page, problems } = await openFiles({ extra: { file_scan: many } });
    await listening(page, 'file-drop');
    await emit(page, 'file-drop', { paths: ['/d'] });
    await page.locator('[data-testid=scan-limit]').waitFor();
    assert.equal(await page.getByRole('switch', { name: '压缩大图' }).count(), 0);
    // Only the rows in view are in the page, and the last one scrolls in.
    const list = page.locator('[data-testid=scan-list]');
    assert.ok((await list.locator('li').count()) < 40);
    await list.evaluate((ul) => ul.parentElement.scrollTo(0, ul.scrollHeight));
    await list.getByText('1999.pdf', { exact: true }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('sensitive files', () => {
  const BIO = { ...UNLOCKED, biometric_supported: true, biometric_available: true, biometric_enabled: true };

  it('asks for the master password alone where biometrics is not offered', async () => {
    const { page, problems } = await openFiles({ extra: { file_open_preview: null } });
    await fail(page, 'file_verify_password', { code: 'wrong_credentials', message: '主密码不正确' });
    await page.locator('[data-testid=file-tile][data-item=id1]').dblclick();
    const dialog = page.locator('[data-testid=verify-dialog]');
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('data-mode'), 'password');
    await dialog.getByText('「护照.jpg」标记为高敏感。验证通过后 5 分钟内不用重复验证，锁定后失效。').waitFor();
    assert.equal(await dialog.getByRole('button', { name: /^改用/ }).count(), 0);
    assert.equal(await page.getByText(/没有开启.*解锁/).count(), 0);
    await b.checkA11y(page, 'verify password');
    await dialog.getByLabel('主密码').fill('wrong');
    await dialog.getByRole('button', { name: '验证' }).click();
    await dialog.getByText('主密码不正确').waitFor();
    await page.waitForFunction(() => {
      const f = document.querySelector('[aria-label=主密码]');
      return f.selectionStart === 0 && f.selectionEnd === 5;
    });
    await unfail(page, 'file_verify_password');
    await answer(page, 'file_verify_password', null);
    await dialog.getByLabel('主密码').fill('right');
    await dialog.getByRole('button', { name: '验证' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'file_open_preview'));
    assert.deepEqual(await callsOf(page, 'file_open_preview'), [{ id: 'id1' }]);
    assert.deepEqual(await callsOf(page, 'file_verify'), []);

    // Taking the mark off asks first; dismissing the check keeps it.
    await page.locator('[data-testid=file-tile][data-item=id1]').click();
    await page.getByRole('switch', { name: '高敏感' }).click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await callsOf(page, 'file_update'), []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('switches to the password on biometric_unavailable and stays on cancelled', async () => {
    const { page, problems } = await openFiles({ status: BIO });
    await fail(page, 'file_verify', { code: 'cancelled', message: '用户取消了验证' });
    await page.locator('[data-testid=file-row][data-item=d2]').dblclick();
    const dialog = page.locator('[data-testid=verify-dialog][data-mode=biometric]');
    await dialog.getByRole('button', { name: '使用 生物识别' }).waitFor();
    assert.equal((await callsOf(page, 'file_verify')).length, 1);
    assert.equal(await page.locator('[data-testid=form-error]').count(), 0);
    await b.checkA11y(page, 'verify biometric');

    await fail(page, 'file_verify', { code: 'biometric_unavailable', message: '没有开启 Touch ID 解锁，请输入主密码' });
    await dialog.getByRole('button', { name: '使用 生物识别' }).click();
    const pw = page.locator('[data-testid=verify-dialog][data-mode=password]');
    await pw.getByText('没有开启 Touch ID 解锁，请输入主密码').waitFor();
    assert.equal(await pw.getByRole('button', { name: /^改用/ }).count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '主密码');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reloads thumbnails on verification and again when the window has run out', async () => {
    const { page, problems } = await openFiles({ clock: true });
    await page.waitForFunction(() => document.querySelector('[data-item=id1] img'));
    const before = (await thumbCalls(page)).length;
    await emit(page, 'file-verified', true);
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'file_thumb').length === n + 2, before);
    await page.clock.runFor(299_000);
    assert.equal((await thumbCalls(page)).length, before + 2);
    await page.clock.runFor(3_000);
    await page.waitForFunction((n) => window.harness.stub.calls.filter((c) => c.command === 'file_thumb').length === n + 4, before);
    // The shown image never went away in between.
    assert.match(await page.locator('[data-item=id1] img').getAttribute('src'), /^blob:/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

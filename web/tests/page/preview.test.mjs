// The preview window in headless Chromium, over the stub transport: every
// state of its content, the wipe of what it decrypted, the PDF view on real
// documents and the watermarked export.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { answer, callsOf, emit, fail, startBrowser, unfail } from './browser.mjs';
import { LOCKED, UNLOCKED } from './statuses.mjs';
import { A4, A4_LANDSCAPE, makePdf } from '../support/pdfFixture.mjs';
import { installFiles } from './previewFiles.mjs';

let b;
let pdf3;
let lockedPdf;
before(async () => {
  b = await startBrowser();
  pdf3 = makePdf([A4, A4, A4_LANDSCAPE]);
  const dir = await mkdtemp(join(tmpdir(), 'torvanel-pdf-'));
  try {
    await writeFile(join(dir, 'in.pdf'), pdf3);
    const q = spawnSync('qpdf', ['--encrypt', 'user-pw', 'owner-pw', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    assert.equal(q.status, 0, String(q.stderr));
    lockedPdf = await readFile(join(dir, 'out.pdf'));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
after(async () => b?.close());

const detail = (id, filename, mime, kind, over = {}) => ({
  id,
  filename,
  mime,
  kind,
  size: 2048,
  category: kind === 'pdf' || kind === 'text' ? 'document' : 'photo',
  sensitive: false,
  width: null,
  height: null,
  tags: [],
  notes: '',
  imported_at: 0,
  updated_at: 0,
  taken_at: null,
  metadata_removed: false,
  has_thumb: false,
  has_preview: false,
  local: true,
  offline: false,
  uploading: false,
  deleted: false,
  ...over,
});

async function openPreview(id, files, { hold, failures, extra = {}, scheme } = {}) {
  return b.mount(`#/preview?id=${id}&`, { status: UNLOCKED, ...extra }, { init: { fn: installFiles, arg: { files, hold, failures } }, scheme });
}

const stateText = (page) => page.locator('[data-testid=preview-state]').innerText();
const handed = (page, id) => page.evaluate((i) => window.__handed.filter((h) => h.id === i).map((h) => ({ length: h.bytes.length, zero: h.bytes.every((x) => x === 0) })), id);
const bytesOf = (text) => [...Buffer.from(text, 'utf8')];

const PHOTO = { detail: detail('p1', '海边.jpg', 'image/jpeg', 'web_image', { width: 200, height: 100 }), jpeg: { w: 200, h: 100 } };
const NOTE = { detail: detail('t1', '说明.txt', 'text/plain', 'text'), bytes: [0xef, 0xbb, 0xbf, ...bytesOf('第一行\n<b>不是标记</b>')] };

describe('preview content', () => {
  it('decrypts a picture into an object URL and fits it without enlarging', async () => {
    const { page, problems } = await openPreview('p1', { p1: PHOTO });
    const img = page.locator('[data-testid=preview-image]');
    await img.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=preview-image]').complete);
    const shown = await img.evaluate((el) => ({ src: el.src.slice(0, 5), natural: el.naturalWidth, width: el.getBoundingClientRect().width, draggable: el.draggable }));
    assert.deepEqual(shown, { src: 'blob:', natural: 200, width: 200, draggable: false });
    assert.equal(await page.locator('[data-testid=preview-name]').innerText(), '海边.jpg');
    assert.match(await page.locator('header').innerText(), /JPEG 图片 · 2\.0 KB · 200 × 100/);
    // Subscribed before asking, and only then the detail and the content.
    assert.deepEqual(await page.evaluate(() => window.harness.stub.calls.map((c) => c.command).filter((c) => c.startsWith('file_'))), ['file_get', 'file_content']);

    assert.equal(await page.getByRole('button', { name: '适应窗口' }).getAttribute('aria-pressed'), 'true');
    await img.dblclick();
    assert.equal(await page.getByRole('button', { name: '实际大小' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: '适应窗口' }).click();
    assert.equal(await page.getByRole('button', { name: '适应窗口' }).getAttribute('aria-pressed'), 'true');

    // No context menu, no drag, no selection.
    const blocked = await img.evaluate((el) => ({
      menu: !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
      drag: !el.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true })),
      select: getComputedStyle(document.querySelector('[data-window=preview]')).userSelect,
    }));
    assert.deepEqual(blocked, { menu: true, drag: true, select: 'none' });
    await b.checkA11y(page, 'picture');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows text as text: BOM dropped, markup inert, long files cut with the note', async () => {
    const big = { detail: detail('t2', 'big.log', 'text/plain', 'text', { size: 3_000_000 }), fill: [0x61, 3_000_000] };
    const { page, problems } = await openPreview('t1', { t1: NOTE, t2: big });
    const text = page.locator('[data-testid=preview-text]');
    await text.waitFor();
    assert.equal(await text.evaluate((el) => el.textContent), '第一行\n<b>不是标记</b>');
    assert.equal(await text.locator('b').count(), 0);
    assert.equal(await page.locator('[data-testid=text-cut]').count(), 0);

    await emit(page, 'preview-open', { id: 't2' });
    await page.locator('[data-testid=text-cut]').waitFor();
    assert.equal(await page.locator('[data-testid=text-cut]').innerText(), '文件较大，只显示前 100 万个字符；完整内容请导出后查看。');
    assert.equal(await text.evaluate((el) => el.textContent.length), 1_000_000);
    // The first file's buffer was wiped when the view moved on.
    assert.deepEqual(await handed(page, 't1'), [{ length: NOTE.bytes.length, zero: true }]);
    await b.checkA11y(page, 'text');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('offers export for what it cannot show; no id shows its own text', async () => {
    const tiff = { detail: detail('f1', '扫描.tiff', 'image/tiff', 'image'), fill: [1, 16] };
    const { page, problems } = await openPreview('f1', { f1: tiff }, { extra: { file_export: '/home/me/扫描.tiff' } });
    await page.getByText('无法在应用内预览').waitFor();
    assert.match(await stateText(page), /TIFF 图片需要导出后用其他程序打开。导出的是解密后的原文件，用完注意删除。/);
    // Not an image view: no watermark offer.
    assert.equal(await page.getByRole('button', { name: '加水印导出' }).count(), 0);
    await page.locator('main').getByRole('button', { name: '导出', exact: true }).click();
    await page.getByText('/home/me/扫描.tiff').waitFor();
    assert.deepEqual(await callsOf(page, 'file_export'), [{ id: 'f1' }]);
    await b.checkA11y(page, 'other kind');
    await page.close();
    assert.deepEqual(problems, []);

    const none = await b.mount('#/preview', { status: UNLOCKED });
    await none.page.getByText('没有选择文件').waitFor();
    await none.page.close();
  });

  it('asks for the password inline for a sensitive file, then loads it again', async () => {
    const verify = { code: 'verify_required', message: '这是高敏感文件，打开前需要验证身份' };
    const { page, problems } = await openPreview('p1', { p1: PHOTO }, { failures: { file_content: verify }, extra: { file_verify_password: null } });
    const card = page.locator('[data-testid=verify-dialog]');
    await card.waitFor();
    assert.match(await card.innerText(), /「海边.jpg」标记为高敏感/);
    await b.checkA11y(page, 'verify card');
    await unfail(page, 'file_content');
    await page.getByLabel('主密码').fill('correct horse');
    await page.getByRole('button', { name: '验证', exact: true }).click();
    await page.locator('[data-testid=preview-image]').waitFor();
    assert.deepEqual(await callsOf(page, 'file_verify_password'), [{ password: 'correct horse' }]);
    assert.equal((await callsOf(page, 'file_content')).length, 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows a failure with retry, and the download progress of its own file only', async () => {
    const missing = { code: 'not_local', message: '文件内容不在本机，连接同步服务后才能下载' };
    const { page, problems } = await openPreview('t1', { t1: NOTE }, { failures: { file_content: missing }, hold: ['t1'] });
    await page.getByText('打不开这个文件').waitFor();
    assert.match(await stateText(page), /文件内容不在本机，连接同步服务后才能下载/);
    await b.checkA11y(page, 'failure');
    await unfail(page, 'file_content');
    await page.getByRole('button', { name: '重试' }).click();
    await page.getByText('正在解密…').waitFor();
    await page.waitForFunction(() => typeof window.__release.t1 === 'function');
    await emit(page, 'file-download-progress', { item_id: 'other', done: 1, total: 4 });
    await emit(page, 'file-download-progress', { item_id: 't1', done: 0, total: 0 });
    assert.match(await stateText(page), /正在解密…/);
    await emit(page, 'file-download-progress', { item_id: 't1', done: 1_572_864, total: 4_194_304 });
    await page.getByText('正在下载原文件 1.5 / 4.0 MB').waitFor();
    await b.checkA11y(page, 'downloading');
    await page.evaluate(() => window.__release.t1());
    await page.locator('[data-testid=preview-text]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('drops a download that preview-open replaced, and zeroes its late buffer', async () => {
    const { page, problems } = await openPreview('t1', { t1: NOTE, p1: PHOTO }, { hold: ['t1'] });
    await page.waitForFunction(() => typeof window.__release.t1 === 'function');
    await emit(page, 'file-download-progress', { item_id: 't1', done: 1, total: 3 });
    await page.getByText(/正在下载原文件/).waitFor();
    await emit(page, 'preview-open', { id: 'p1' });
    await page.locator('[data-testid=preview-image]').waitFor();
    // The old file's progress no longer counts, even when it comes again.
    await emit(page, 'file-download-progress', { item_id: 't1', done: 2, total: 3 });
    assert.equal(await page.getByText(/正在下载原文件/).count(), 0);
    await page.evaluate(() => window.__release.t1());
    await page.waitForFunction(() => window.__handed.some((h) => h.id === 't1'));
    assert.deepEqual(await handed(page, 't1'), [{ length: NOTE.bytes.length, zero: true }]);
    assert.deepEqual(await handed(page, 'p1').then((l) => l.map((h) => h.zero)), [false]);
    assert.equal(await page.locator('[data-testid=preview-image]').count(), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('wipes the view on lock and loads again after unlocking', async () => {
    const { page, problems } = await openPreview('p1', { p1: PHOTO });
    const img = page.locator('[data-testid=preview-image]');
    await img.waitFor();
    const url = await img.getAttribute('src');
    const loads = (u) =>
      page.evaluate(
        (u) =>
          new Promise((resolve) => {
            const probe = new Image();
            probe.onload = () => resolve('loaded');
            probe.onerror = () => resolve('refused');
            probe.src = u;
          }),
        u,
      );
    assert.equal(await loads(url), 'loaded');

    await answer(page, 'status', LOCKED);
    await emit(page, 'vault-changed');
    await page.getByText('保险库已锁定，预览内容已清除。解锁后会重新加载。').waitFor();
    assert.equal(await img.count(), 0);
    assert.deepEqual(await handed(page, 'p1'), [{ length: await page.evaluate(() => window.__files.p1.bytes.length), zero: true }]);
    // The revoked address loads nothing any more.
    assert.equal(await loads(url), 'refused');
    await b.checkA11y(page, 'locked');

    await answer(page, 'status', UNLOCKED);
    await emit(page, 'vault-changed');
    await img.waitFor();
    assert.equal((await callsOf(page, 'file_content')).length, 2);
    // The page's errors here are the revoked address refused above.
    assert.deepEqual(problems.filter((p) => !p.includes('blob:')), []);
    await page.close();
  });
});

describe('PDF view', () => {
  const PDF = () => ({ detail: detail('d1', '合同.pdf', 'application/pdf', 'pdf'), bytes: [...pdf3] });

  it('draws a real document page by page, zooms, and keeps the preview buffer whole', async () => {
    const { page, problems } = await openPreview('t1', { t1: NOTE, d1: PDF() });
    await page.locator('[data-testid=preview-text]').waitFor();
    const pdfAssets = () => page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /PdfView-|pdf\.worker/.test(n)));
    // Nothing of the renderer before the first PDF.
    assert.deepEqual(await pdfAssets(), []);

    await emit(page, 'preview-open', { id: 'd1' });
    await page.getByText('共 3 页').waitFor();
    // At 125 % the third page starts beyond 800 px under the view: it holds no pixels yet.
    const drawn = () => page.evaluate(() => [...document.querySelectorAll('[data-page] canvas')].map((c) => c.width > 0 && c.height > 0));
    await page.waitForFunction(() => document.querySelector('[data-page="2"] canvas').width > 0);
    assert.deepEqual(await drawn(), [true, true, false]);
    // The pixels of page 1 are drawn (the blue box), not just sized.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-page="1"] canvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 150 && d[i] < 100) return true;
      return false;
    });
    // Scrolled to the end, the first page lets its pixels go and the third draws.
    await page.locator('[data-testid=pdf-scroller]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction(() => document.querySelector('[data-page="3"] canvas').width > 0);
    await page.waitForFunction(() => document.querySelector('[data-page="1"] canvas').width === 0);
    await page.locator('[data-testid=pdf-scroller]').evaluate((el) => el.scrollTo(0, 0));
    const loaded = await pdfAssets();
    assert.equal(loaded.filter((n) => /PdfView-/.test(n)).length, 1, loaded.join());
    assert.equal(loaded.filter((n) => /pdf\.worker/.test(n)).length, 1, loaded.join());
    // Every resource comes from the page's own origin.
    const origins = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).origin));
    assert.deepEqual([...new Set(origins)], [b.origin]);
    // The renderer got a copy: the preview's buffer is whole and unwiped.
    assert.deepEqual(await handed(page, 'd1'), [{ length: pdf3.length, zero: false }]);

    // The landscape page is the widest: fit = (1280 − 48) / 842 → 146 %; auto stops at 125 %.
    const scale = page.locator('[data-testid=pdf-scale]');
    assert.equal(await scale.innerText(), '125%');
    const width = (n) => page.locator(`[data-page="${n}"]`).evaluate((el) => el.getBoundingClientRect().width);
    assert.deepEqual([await width(1), await width(3)], [Math.floor(595 * 1.25), Math.floor(842 * 1.25)]);
    await page.getByRole('button', { name: '缩小' }).click();
    assert.equal(await scale.innerText(), '100%');
    await page.getByRole('button', { name: '放大' }).click();
    await page.getByRole('button', { name: '放大' }).click();
    assert.equal(await scale.innerText(), '150%');
    await page.getByRole('button', { name: '适应宽度' }).click();
    assert.equal(await scale.innerText(), '146%');
    assert.equal(await page.getByRole('button', { name: '适应宽度' }).getAttribute('aria-pressed'), 'true');
    // Ctrl with "-", "=" and "0": the web view's own zoom never sees them.
    const press = (key) => page.evaluate((k) => !window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, cancelable: true })), key);
    assert.equal(await press('-'), true);
    assert.equal(await scale.innerText(), '125%');
    assert.equal(await press('='), true);
    assert.equal(await scale.innerText(), '150%');
    assert.equal(await press('0'), true);
    assert.equal(await scale.innerText(), '125%');
    assert.equal(await press('p'), false);
    await b.checkA11y(page, 'pdf');

    // Moving on wipes the buffer.
    await emit(page, 'preview-open', { id: 't1' });
    await page.locator('[data-testid=preview-text]').waitFor();
    assert.deepEqual(await handed(page, 'd1'), [{ length: pdf3.length, zero: true }]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('tells a password-protected or damaged document apart', async () => {
    const files = {
      d2: { detail: detail('d2', '加密.pdf', 'application/pdf', 'pdf'), bytes: [...lockedPdf] },
      d3: { detail: detail('d3', '坏.pdf', 'application/pdf', 'pdf'), bytes: bytesOf('not a pdf at all') },
    };
    const { page } = await openPreview('d2', files);
    const error = page.locator('[data-testid=pdf-error]');
    await error.waitFor();
    assert.equal(await error.innerText(), '这个 PDF 有打开密码，应用内无法预览，请导出后用其他程序打开。');
    await emit(page, 'preview-open', { id: 'd3' });
    await page.waitForFunction(() => document.querySelector('[data-testid=pdf-error]')?.textContent.startsWith('PDF 解析失败：'));
    await page.close();
  });
});

describe('watermarked export', () => {
  const saved = (page) =>
    page.evaluate(() =>
      window.harness.stub.calls
        .filter((c) => c.command === 'file_save_copy')
        .map((c) => ({ head: [...c.bytes.slice(0, 3)], name: c.headers['x-zq-name'], json: c.args === undefined })),
    );

  it('exports a full-size JPEG copy under the watermark name; a cancelled save keeps the dialog', async () => {
    const passport = { detail: detail('p2', '护照.final.jpg', 'image/jpeg', 'web_image', { width: 4000, height: 3000 }), jpeg: { w: 4000, h: 3000 } };
    const { page, problems } = await openPreview('p2', { p2: passport }, { extra: { file_save_copy: null } });
    await page.getByRole('button', { name: '加水印导出' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('[data-testid=watermark-preview]').waitFor();
    assert.equal(await dialog.locator('[data-testid=slider-字号]').innerText(), '135 像素');
    assert.equal(await dialog.locator('[data-testid=slider-透明度]').innerText(), '30%');
    const field = dialog.getByRole('textbox', { name: '水印文字' });
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.fill('   ');
    assert.equal(await dialog.getByRole('button', { name: '导出副本' }).isDisabled(), true);
    await field.fill('仅供 XX 银行 办理 开户 使用，他用无效');
    await b.checkA11y(page, 'watermark dialog');

    // Cancelled in the save dialog: nothing said, the dialog stays with its text.
    await dialog.getByRole('button', { name: '导出副本' }).click();
    await page.waitForFunction(() => window.harness.stub.calls.some((c) => c.command === 'file_save_copy'));
    await page.waitForFunction(() => !document.querySelector('[role=dialog] button:disabled'));
    assert.equal(await field.inputValue(), '仅供 XX 银行 办理 开户 使用，他用无效');
    const released = () => page.evaluate(() => [window.__canvases.at(-1).width, window.__canvases.at(-1).height]);
    assert.deepEqual(await released(), [0, 0]);

    await answer(page, 'file_save_copy', '/home/me/护照.final-水印.jpg');
    await dialog.getByRole('button', { name: '导出副本' }).click();
    await page.getByText('已保存加水印的副本').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const sent = await saved(page);
    assert.equal(sent.length, 2);
    for (const s of sent) assert.deepEqual(s, { head: [0xff, 0xd8, 0xff], name: encodeURIComponent('护照.final-水印.jpg'), json: true });
    // The copy is the picture's full size, and differs from the original.
    const size = await page.evaluate(async () => {
      const call = window.harness.stub.calls.filter((c) => c.command === 'file_save_copy').at(-1);
      const bitmap = await createImageBitmap(new Blob([call.bytes], { type: 'image/jpeg' }));
      return [bitmap.width, bitmap.height];
    });
    assert.deepEqual(size, [4000, 3000]);
    assert.deepEqual(await released(), [0, 0]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('exports an EXIF-rotated photo upright', async () => {
    // Stored 200 × 100, red over blue; orientation 6 shows it turned right: 100 × 200, blue left of red.
    const turned = { detail: detail('p3', 'turned.jpg', 'image/jpeg', 'web_image'), jpeg: { w: 200, h: 100, orientation: 6 } };
    const { page, problems } = await openPreview('p3', { p3: turned }, { extra: { file_save_copy: '/home/me/turned-水印.jpg' } });
    await page.getByRole('button', { name: '加水印导出' }).click();
    await page.getByRole('dialog').locator('[data-testid=watermark-preview]').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: '导出副本' }).click();
    await page.getByText('已保存加水印的副本').waitFor();
    const look = await page.evaluate(async () => {
      const call = window.harness.stub.calls.find((c) => c.command === 'file_save_copy');
      const bitmap = await createImageBitmap(new Blob([call.bytes], { type: 'image/jpeg' }), { imageOrientation: 'none' });
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
      return { size: [bitmap.width, bitmap.height], left: at(10, 100), right: at(90, 100) };
    });
    assert.deepEqual(look.size, [100, 200]);
    assert.ok(look.left[2] > look.left[0], `left is blue: ${look.left}`);
    assert.ok(look.right[0] > look.right[2], `right is red: ${look.right}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

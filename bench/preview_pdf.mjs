// A 300-page PDF (about 20 MB: a line of text and a 256 × 256 grey picture
// per page) in the preview window, in headless Chromium (build the pages and
// the page-test harness first, as for preview_watermark.mjs; run from web/).
// Measures: the content answer to the first page drawn (target under 1.5 s);
// while scrolling to the end, the most canvases holding pixels at once
// (never above 6) and how often one lies farther than 800 px from the view
// once the page has settled after a step;
// the p95 time of the frame after each 600 px scroll step (target under 50 ms); the page's JS
// heap after scrolling back, against the heap at the first page (within 1.5×).
// One "PDFVIEW {...}" line.
import { startBrowser } from '../web/tests/page/browser.mjs';
import { installFiles } from '../web/tests/page/previewFiles.mjs';

const PAGES = 300;
const SIDE = 256;

function bigPdf() {
  const parts = [];
  const objects = [];
  const add = (head, stream) => objects.push({ head, stream }) && objects.length;
  const catalog = add('');
  const pagesRef = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  for (let i = 0; i < PAGES; i++) {
    const pixels = Buffer.alloc(SIDE * SIDE);
    for (let p = 0; p < pixels.length; p++) pixels[p] = (p * (i + 7) + (p >> 8) * 13) & 0xff;
    const image = add(`<< /Type /XObject /Subtype /Image /Width ${SIDE} /Height ${SIDE} /ColorSpace /DeviceGray /BitsPerComponent 8 /Length ${pixels.length} >>`, pixels);
    const text = Buffer.from(`BT /F1 28 Tf 60 760 Td (Page ${i + 1} of ${PAGES}) Tj ET q 300 0 0 300 148 300 cm /Im0 Do Q`, 'latin1');
    const content = add(`<< /Length ${text.length} >>`, text);
    kids.push(add(`<< /Type /Page /Parent ${pagesRef} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> /XObject << /Im0 ${image} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1].head = `<< /Type /Catalog /Pages ${pagesRef} 0 R >>`;
  objects[pagesRef - 1].head = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let length = 0;
  const push = (b) => {
    parts.push(b);
    length += b.length;
  };
  push(Buffer.from('%PDF-1.4\n', 'latin1'));
  const offsets = objects.map(({ head, stream }, i) => {
    const at = length;
    push(Buffer.from(`${i + 1} 0 obj\n${head}\n`, 'latin1'));
    if (stream) {
      push(Buffer.from('stream\n', 'latin1'));
      push(stream);
      push(Buffer.from('\nendstream\n', 'latin1'));
    }
    push(Buffer.from('endobj\n', 'latin1'));
    return at;
  });
  const xref = length;
  push(Buffer.from(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join(''), 'latin1'));
  push(Buffer.from(`trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

const pdf = bigPdf();
const detail = { id: 'big', filename: '长文档.pdf', mime: 'application/pdf', kind: 'pdf', size: pdf.length, category: 'document', width: null, height: null, has_preview: false };
const b = await startBrowser();
try {
  const opened = await b.mount('#/preview?id=big&', { status: { unlocked: true } }, {
    init: { fn: installFiles, arg: { files: { big: { detail, base64: pdf.toString('base64') } }, hold: ['big'] } },
  });
  const p = opened.page;
  await p.waitForFunction(() => typeof window.__release?.big === 'function');
  // From the answer leaving the back end to the first page's pixels.
  const firstMs = await p.evaluate(async () => {
    const start = performance.now();
    window.__release.big();
    for (;;) {
      const c = document.querySelector('[data-page="1"] canvas');
      if (c && c.width > 0) {
        const d = c.getContext('2d').getImageData(0, Math.floor(c.height * 0.5), c.width, 1).data;
        if (d.some((v, i) => i % 4 !== 3 && v < 250)) return performance.now() - start;
      }
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const heap = () => p.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  await p.waitForTimeout(500);
  const heapFirst = await heap();

  const scroll = await p.evaluate(async () => {
    const scroller = document.querySelector('[data-testid=pdf-scroller]');
    const frames = [];
    let most = 0;
    let far = 0;
    let last = performance.now();
    while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2) {
      scroller.scrollTop += 600;
      await new Promise((r) => requestAnimationFrame(r));
      frames.push(performance.now() - last);
      // The visibility observer answers after the frame: let it settle, then look.
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(r));
      last = performance.now();
      const view = scroller.getBoundingClientRect();
      const held = [...scroller.querySelectorAll('[data-page] canvas')].filter((c) => c.width > 0);
      most = Math.max(most, held.length);
      for (const c of held) {
        const r = c.parentElement.getBoundingClientRect();
        if (r.bottom < view.top - 800 || r.top > view.bottom + 800) far++;
      }
    }
    frames.sort((x, y) => x - y);
    return { frames: frames.length, p95: frames[Math.floor(frames.length * 0.95)], most, far };
  });
  await p.locator('[data-testid=pdf-scroller]').evaluate((el) => el.scrollTo(0, 0));
  await p.waitForTimeout(1500);
  const heapBack = await heap();
  console.log(
    'PDFVIEW ' +
      JSON.stringify({
        pages: 300,
        mb: +(pdf.length / 1048576).toFixed(1),
        first_page_ms: Math.round(firstMs),
        scroll_frames: scroll.frames,
        frame_p95_ms: +scroll.p95.toFixed(1),
        most_canvases_with_pixels: scroll.most,
        canvases_beyond_800px: scroll.far,
        heap_first_mb: +(heapFirst / 1048576).toFixed(1),
        heap_back_mb: +(heapBack / 1048576).toFixed(1),
      }),
  );
} finally {
  await b.close();
}

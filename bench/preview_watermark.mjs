// Watermarked export in headless Chromium (run by hand after building the
// pages and the page-test harness: `npx vite build && npx vite build -c
// tests/page/vite.harness.config.ts`, then `node ../bench/preview_watermark.mjs`
// from web/). A 6000 × 4000 JPEG: the time from "导出副本" to the bytes
// handed to file_save_copy (target under 3 s), and the time from a slider
// move to the redrawn preview (target under 50 ms), drawn in the page and on
// the next frame. One "WATERMARK {...}" line.
import { startBrowser } from '../web/tests/page/browser.mjs';
import { installFiles } from '../web/tests/page/previewFiles.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const detail = { id: 'big', filename: '大图.jpg', mime: 'image/jpeg', kind: 'web_image', size: 0, category: 'photo', width: 6000, height: 4000, has_preview: false };
const b = await startBrowser();
try {
  const { page } = await b.mount('#/preview?id=big&', { status: { unlocked: true }, file_save_copy: null }, {
    init: { fn: installFiles, arg: { files: { big: { detail, jpeg: { w: 6000, h: 4000 } } } } },
  });
  await page.getByRole('button', { name: '加水印导出' }).click();
  await page.locator('[data-testid=watermark-preview]').waitFor();

  const exports = [];
  for (let i = 0; i < RUNS; i++) {
    const ms = await page.evaluate(async () => {
      const calls = () => window.harness.stub.calls.filter((c) => c.command === 'file_save_copy').length;
      const before = calls();
      const button = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === '导出副本');
      const start = performance.now();
      button.click();
      while (calls() === before) await new Promise((r) => setTimeout(r, 5));
      return performance.now() - start;
    });
    exports.push(ms);
    await page.waitForFunction(() => ![...document.querySelectorAll('[role=dialog] button')].some((x) => x.disabled));
  }

  const slides = [];
  for (let i = 0; i < RUNS * 4; i++) {
    const ms = await page.evaluate(async (step) => {
      const slider = document.querySelectorAll('[role=dialog] input[type=range]')[1];
      const canvas = document.querySelector('[data-testid=watermark-preview]');
      // drawWatermark ends with restore(): that is the redraw done in the page.
      const drawn = new Promise((resolve) => {
        const ctx = canvas.getContext('2d');
        const original = ctx.restore;
        ctx.restore = function () {
          ctx.restore = original;
          original.call(this);
          resolve(performance.now());
        };
      });
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const start = performance.now();
      setter.call(slider, String(0.02 + (step % 16) * 0.005));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      const end = await drawn;
      // And on screen: the next frame, which also repaints the dialog's blurred backdrop.
      await new Promise((r) => requestAnimationFrame(() => r()));
      return [end - start, performance.now() - start];
    }, i + 1);
    slides.push(ms);
  }
  const p = (list, q) => [...list].sort((x, y) => x - y)[Math.min(list.length - 1, Math.floor(q * list.length))];
  const drawn = slides.map(([d]) => d);
  const frame = slides.map(([, f]) => f);
  console.log(
    'WATERMARK ' +
      JSON.stringify({
        size: '6000x4000',
        export_ms: { median: p(exports, 0.5), max: Math.max(...exports) },
        slider_drawn_ms: { median: p(drawn, 0.5), p95: p(drawn, 0.95) },
        slider_frame_ms: { median: p(frame, 0.5), p95: p(frame, 0.95) },
      }),
  );
} finally {
  await b.close();
}

// Draws the application's pictures (icon and backgrounds) with the canvas of a
// local headless Chromium and writes them to public/. Run by hand when a
// picture changes: node tools/pictures.mjs
import { writeFile, mkdir } from 'node:fs/promises';
import { chromium } from 'playwright-core';

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
const page = await browser.newPage();

async function draw(width, height, type, fn) {
  const url = await page.evaluate(
    ([w, h, t, src]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      new Function('ctx', 'w', 'h', src)(c.getContext('2d'), w, h);
      return c.toDataURL(t, 0.86);
    },
    [width, height, type, `(${fn})(ctx, w, h)`],
  );
  return Buffer.from(url.split(',')[1], 'base64');
}

const icon = await draw(256, 256, 'image/png', (ctx, w) => {
  const g = ctx.createLinearGradient(0, 0, 0, w);
  g.addColorStop(0, '#f47b2e');
  g.addColorStop(1, '#e2580c');
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.roundRect(8, 8, w - 16, w - 16, 58);
  ctx.fill();
  // A shield with a keyhole.
  ctx.fillStyle = '#fff';
  ctx.beginPath();
  ctx.moveTo(128, 52);
  ctx.lineTo(190, 76);
  ctx.quadraticCurveTo(192, 170, 128, 206);
  ctx.quadraticCurveTo(64, 170, 66, 76);
  ctx.closePath();
  ctx.fill();
  ctx.fillStyle = '#e65c0e';
  ctx.beginPath();
  ctx.arc(128, 118, 20, 0, Math.PI * 2);
  ctx.fill();
  ctx.beginPath();
  ctx.moveTo(120, 126);
  ctx.lineTo(136, 126);
  ctx.lineTo(141, 166);
  ctx.lineTo(115, 166);
  ctx.closePath();
  ctx.fill();
});

const pageBg = await draw(1600, 1000, 'image/webp', (ctx, w, h) => {
  ctx.fillStyle = '#f6f4f1';
  ctx.fillRect(0, 0, w, h);
  const blob = (x, y, r, color) => {
    const g = ctx.createRadialGradient(x, y, 0, x, y, r);
    g.addColorStop(0, color);
    g.addColorStop(1, 'rgba(246,244,241,0)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  };
  blob(w * 0.12, h * 0.08, 700, 'rgba(255,214,180,0.55)');
  blob(w * 0.9, h * 0.25, 620, 'rgba(232,226,200,0.5)');
  blob(w * 0.55, h * 1.0, 760, 'rgba(240,208,200,0.45)');
});

const mountains = await draw(800, 210, 'image/webp', (ctx, w, h) => {
  const ridge = (base, amp, seed, color) => {
    ctx.fillStyle = color;
    ctx.beginPath();
    ctx.moveTo(0, h);
    for (let x = 0; x <= w; x += 4) {
      const y =
        base -
        amp * (0.55 * Math.sin(x / 97 + seed) + 0.3 * Math.sin(x / 41 + seed * 2) + 0.15 * Math.sin(x / 17 + seed * 3));
      ctx.lineTo(x, y);
    }
    ctx.lineTo(w, h);
    ctx.closePath();
    ctx.fill();
  };
  ridge(110, 50, 1.3, 'rgba(214,196,178,0.55)');
  ridge(145, 40, 2.9, 'rgba(196,172,150,0.65)');
  ridge(180, 26, 4.1, 'rgba(176,148,124,0.75)');
});

await mkdir('public/bg', { recursive: true });
await writeFile('public/icon.png', icon);
await writeFile('public/bg/page.webp', pageBg);
await writeFile('public/bg/mountains.webp', mountains);
await browser.close();

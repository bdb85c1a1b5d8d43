// Raw, gzip and Brotli sizes of every built chunk (web/dist/assets), with
// whether the first page load fetches it and whether it holds CodeMirror,
// markdown-it or the PDF renderer (recognised by strings their code always
// carries). One "BUNDLE {...}" line per file.
//
// Run on its own (`node ../bench/bundle.mjs` from web/ after `npx vite
// build`), it also prints the first load's Brotli total, which must stay
// under 150 KB, and fails when the PDF renderer or its worker is part of it.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const INITIAL_LIMIT_KB = 150;

export function bundle(web) {
  const assets = join(web, 'dist', 'assets');
  const html = readFileSync(join(web, 'dist', 'index.html'), 'utf8');
  const rows = [];
  for (const name of readdirSync(assets).sort()) {
    if (!/\.(js|mjs|css)$/.test(name)) continue;
    const raw = readFileSync(join(assets, name));
    const text = raw.toString('utf8');
    const gz = gzipSync(raw, { level: 9 }).length;
    const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length } }).length;
    const initial = html.includes(`/assets/${name}`);
    const holds = [
      text.includes('cm-scroller') && 'codemirror',
      text.includes('html_inline') && 'markdown-it',
      text.includes('GlobalWorkerOptions') && 'pdf.js',
      name.startsWith('pdf.worker') && 'pdf.js worker',
    ].filter(Boolean);
    const row = { name, initial, raw: raw.length / 1024, gzip: gz / 1024, brotli: br / 1024, holds };
    rows.push(row);
    console.log('BUNDLE ' + JSON.stringify(row));
  }
  return rows;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const rows = bundle(fileURLToPath(new URL('../web', import.meta.url)));
  const first = rows.filter((r) => r.initial);
  const total = first.reduce((sum, r) => sum + r.brotli, 0);
  const pdfFirst = first.filter((r) => r.holds.some((h) => h.startsWith('pdf.js')));
  for (const r of rows.filter((r) => r.holds.some((h) => h.startsWith('pdf.js')))) {
    console.log(`PDF ${r.name}: ${r.raw.toFixed(1)} KB raw, ${r.brotli.toFixed(1)} KB Brotli`);
  }
  console.log(`INITIAL ${total.toFixed(1)} KB Brotli (limit ${INITIAL_LIMIT_KB} KB)`);
  if (total >= INITIAL_LIMIT_KB || pdfFirst.length > 0) {
    console.error(pdfFirst.length > 0 ? `the first load holds the PDF renderer: ${pdfFirst.map((r) => r.name)}` : 'the first load is too large');
    process.exit(1);
  }
}

// Raw, gzip and Brotli sizes of every built chunk (web/dist/assets), with
// whether the first page load fetches it and whether it holds CodeMirror or
// markdown-it (recognised by strings their code always carries). One
// "BUNDLE {...}" line per file.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

export function bundle(web) {
  const assets = join(web, 'dist', 'assets');
  const html = readFileSync(join(web, 'dist', 'index.html'), 'utf8');
  for (const name of readdirSync(assets).sort()) {
    if (!/\.(js|css)$/.test(name)) continue;
    const raw = readFileSync(join(assets, name));
    const text = raw.toString('utf8');
    const gz = gzipSync(raw, { level: 9 }).length;
    const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length } }).length;
    const initial = html.includes(`/assets/${name}`);
    const holds = [text.includes('cm-scroller') && 'codemirror', text.includes('html_inline') && 'markdown-it'].filter(Boolean);
    console.log('BUNDLE ' + JSON.stringify({ name, initial, raw: raw.length / 1024, gzip: gz / 1024, brotli: br / 1024, holds }));
  }
}

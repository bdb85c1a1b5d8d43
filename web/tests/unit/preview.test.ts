import { describe, expect, it } from 'vitest';
import { encodeFileName } from '../../src/bridge/api';
import { fetchAsset, PDF_ASSETS, type AssetTable } from '../../src/pages/preview/pdf/assets';
import {
  effectiveScale,
  fitScale,
  pdfFailureText,
  percent,
  widestPage,
  zoomForKey,
  zoomIn,
  zoomOut,
  type ZoomMode,
} from '../../src/pages/preview/pdf/pdfModel';
import { imageType, isImagePreview, previewText, TEXT_LIMIT } from '../../src/pages/preview/previewModel';
import {
  drawWatermark,
  opacityText,
  sizeText,
  watermarkFileName,
  type WatermarkContext,
} from '../../src/pages/preview/watermark';

// A context that records what the watermark draws; text is 0.6 em per character.
function recorder() {
  const rec = {
    font: '',
    textAlign: '' as CanvasTextAlign,
    textBaseline: '' as CanvasTextBaseline,
    lineJoin: '' as CanvasLineJoin,
    lineWidth: 0,
    fillStyle: '' as string | CanvasGradient | CanvasPattern,
    strokeStyle: '' as string | CanvasGradient | CanvasPattern,
    ops: [] as string[],
    strokes: [] as [number, number][],
    fills: [] as [number, number][],
    save() {
      rec.ops.push('save');
    },
    restore() {
      rec.ops.push('restore');
    },
    translate(x: number, y: number) {
      rec.ops.push(`translate ${x} ${y}`);
    },
    rotate(a: number) {
      rec.ops.push(`rotate ${a}`);
    },
    measureText(t: string) {
      const px = Number(/(\d+(?:\.\d+)?)px/.exec(rec.font)?.[1]);
      return { width: t.length * px * 0.6 } as TextMetrics;
    },
    strokeText(_t: string, x: number, y: number) {
      rec.strokes.push([x, y]);
    },
    fillText(_t: string, x: number, y: number) {
      rec.fills.push([x, y]);
    },
  };
  return rec;
}

describe('drawWatermark', () => {
  const text = '仅供 XX 银行 办理 开户 使用，他用无效';

  it.each([
    // w, h, size → font size in px (the 8 px floor for small or thin pictures)
    [4000, 3000, 0.045, 135],
    [100, 100, 0.02, 8],
    [1, 4000, 0.045, 8],
  ])('%i × %i at size %f draws at %i px and covers every corner', (w, h, size, f) => {
    const ctx = recorder();
    drawWatermark(ctx as unknown as WatermarkContext, w, h, `  ${text} `, 0.3, size);

    expect(ctx.font).toBe(`600 ${f}px "Geist Variable", "Noto Sans CJK SC", sans-serif`);
    expect(ctx.lineWidth).toBe(Math.max(1, f / 12));
    expect(ctx.fillStyle).toBe('rgba(72, 72, 72, 0.3)');
    expect(ctx.strokeStyle).toBe(`rgba(255, 255, 255, ${0.3 * 0.75})`);
    expect([ctx.textAlign, ctx.textBaseline, ctx.lineJoin]).toEqual(['center', 'middle', 'round']);
    expect(ctx.ops).toEqual(['save', `translate ${w / 2} ${h / 2}`, `rotate ${-Math.PI / 6}`, 'restore']);
    // Every repeat is outlined, then filled, at the same place.
    expect(ctx.fills).toEqual(ctx.strokes);

    const c = text.length * f * 0.6 + 2.5 * f;
    const r = 3.6 * f;
    const reach = Math.hypot(w, h) / 2 + c;
    const rows = [...new Set(ctx.fills.map(([, y]) => y))];
    expect(rows[0]).toBeCloseTo(-reach);
    expect(rows[1]! - rows[0]!).toBeCloseTo(r);
    expect(rows.at(-1)!).toBeLessThanOrEqual(reach + 1e-6);
    const firstX = (y: number) => Math.min(...ctx.fills.filter(([, fy]) => fy === y).map(([x]) => x));
    expect(firstX(rows[0]!)).toBeCloseTo(-reach);
    expect(firstX(rows[1]!)).toBeCloseTo(-reach + c / 2);

    // Each corner of the picture, seen in the rotated frame, has a repeat
    // within one cell and one row of it.
    const cos = Math.cos(Math.PI / 6);
    const sin = Math.sin(Math.PI / 6);
    for (const [px, py] of [
      [0, 0],
      [w, 0],
      [0, h],
      [w, h],
    ] as const) {
      const dx = px - w / 2;
      const dy = py - h / 2;
      // The inverse of rotate(−π/6).
      const u = dx * cos - dy * sin;
      const v = dx * sin + dy * cos;
      expect(ctx.fills.some(([x, y]) => Math.abs(x - u) <= c && Math.abs(y - v) <= r), `corner ${px},${py}`).toBe(true);
    }
  });

  it('draws nothing for a blank text', () => {
    const ctx = recorder();
    drawWatermark(ctx as unknown as WatermarkContext, 400, 300, ' \t ', 0.3, 0.045);
    expect(ctx.ops).toEqual([]);
    expect(ctx.fills).toEqual([]);
  });
});

describe('watermark dialog texts', () => {
  it.each([
    ['护照.final.png', '护照.final-水印.jpg'],
    ['.hidden', '.hidden-水印.jpg'],
    ['scan', 'scan-水印.jpg'],
    ['id.card.JPEG', 'id.card-水印.jpg'],
  ])('%s is offered as %s', (name, copy) => {
    expect(watermarkFileName(name)).toBe(copy);
  });

  it('sends the copy name percent-encoded, byte by byte', () => {
    expect(encodeFileName('护照.final-水印.jpg')).toBe('%E6%8A%A4%E7%85%A7.final-%E6%B0%B4%E5%8D%B0.jpg');
  });

  it.each([
    [0.3, '30%'],
    [0.1, '10%'],
    [0.45, '45%'],
    [0.8, '80%'],
  ])('opacity %f reads %s', (opacity, shown) => {
    expect(opacityText(opacity)).toBe(shown);
  });

  it.each([
    [0.045, { width: 4000, height: 3000 }, '135 像素'],
    // Before the 8 px floor.
    [0.02, { width: 100, height: 100 }, '2 像素'],
    [0.1, { width: 3000, height: 5 }, '1 像素'],
    [0.045, null, ''],
  ])('size %f of %o reads "%s"', (size, natural, shown) => {
    expect(sizeText(size, natural)).toBe(shown);
  });
});

describe('PDF zoom', () => {
  const A4 = 595;

  it('a 400 px view of A4: auto 59 %, in to 67 %, out to 50 %, then no further', () => {
    const fit = fitScale(400, A4);
    const auto = effectiveScale('auto', fit);
    expect(percent(auto)).toBe('59%');
    expect(zoomIn(auto)).toBe(0.67);
    expect(zoomOut(auto)).toBe(0.5);
    expect(zoomOut(0.5)).toBeNull();
    expect(zoomIn(4)).toBeNull();
  });

  it('a wide view: auto stops at 125 %, fit at 300 %', () => {
    const fit = fitScale(5000, A4);
    expect(effectiveScale('auto', fit)).toBe(1.25);
    expect(effectiveScale('fit', fit)).toBe(3);
    expect(fitScale(60, A4)).toBe(0.25);
  });

  it('fits the widest page of a mixed document', () => {
    expect(widestPage([595, 842, 595])).toBe(842);
    expect(widestPage([])).toBe(1);
    expect(fitScale(890, widestPage([595, 842]))).toBe(1);
  });

  it('steps past a scale within the tolerance', () => {
    // 0.995 is "at" 1: in goes to 1.25, out to 0.8.
    expect(zoomIn(0.995)).toBe(1.25);
    expect(zoomOut(1.005)).toBe(0.8);
  });

  it.each<[string, number, ZoomMode | null | undefined]>([
    ['=', 1, 1.25],
    ['+', 1, 1.25],
    ['-', 1, 0.8],
    ['0', 2, 'auto'],
    ['-', 0.5, null],
    ['p', 1, undefined],
  ])('Ctrl %s at %f asks for %s', (key, scale, mode) => {
    expect(zoomForKey(key, scale)).toBe(mode);
  });

  it.each([
    [Object.assign(new Error('No password given'), { name: 'PasswordException' }), '这个 PDF 有打开密码，应用内无法预览，请导出后用其他程序打开。'],
    [Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }), 'PDF 解析失败：Invalid PDF structure.'],
    ['broken', 'PDF 解析失败：broken'],
  ])('failure %o reads %s', (failure, text) => {
    expect(pdfFailureText(failure)).toBe(text);
  });
});

describe('PDF asset table', () => {
  it('holds every character map, standard font and image decoder by file name', () => {
    expect(PDF_ASSETS.cMapUrl.size).toBe(168);
    expect(PDF_ASSETS.cMapUrl.has('Adobe-GB1-UCS2.bcmap')).toBe(true);
    expect([...PDF_ASSETS.standardFontDataUrl.keys()].filter((n) => n.endsWith('.pfb'))).toHaveLength(10);
    expect(PDF_ASSETS.standardFontDataUrl.has('LiberationSans-Regular.ttf')).toBe(true);
    expect([...PDF_ASSETS.wasmUrl.keys()].sort()).toEqual(['jbig2.wasm', 'openjpeg.wasm']);
  });

  const table: AssetTable = {
    cMapUrl: new Map([['UniGB-UCS2-H.bcmap', '/assets/UniGB-UCS2-H-x.bcmap']]),
    standardFontDataUrl: new Map(),
    wasmUrl: new Map([['openjpeg.wasm', '/assets/openjpeg-x.wasm']]),
  };
  const read = async (url: string) => {
    if (url.includes('openjpeg')) throw new Error('404');
    return new Uint8Array([1, 2, 3]);
  };

  it('answers the bytes of a known file', async () => {
    expect(await fetchAsset(table, 'cMapUrl', 'UniGB-UCS2-H.bcmap', read)).toEqual(new Uint8Array([1, 2, 3]));
  });

  it.each([
    ['cMapUrl', 'Nope-H.bcmap', '没有内置 Nope-H.bcmap'],
    // A name of another kind is not found under this one.
    ['standardFontDataUrl', 'UniGB-UCS2-H.bcmap', '没有内置 UniGB-UCS2-H.bcmap'],
    ['iccUrl', 'x.icc', '没有内置 x.icc'],
    ['wasmUrl', 'openjpeg.wasm', '读取 openjpeg.wasm 失败'],
  ])('%s %s fails with "%s"', async (kind, name, message) => {
    await expect(fetchAsset(table, kind, name, read)).rejects.toThrow(message);
  });
});

describe('preview content', () => {
  it.each([
    ['web_image', 'image/png', false, true, 'image/png'],
    ['heic', 'image/heic', true, true, 'image/jpeg'],
    ['heic', 'image/heic', false, false, null],
    ['image', 'image/tiff', true, true, 'image/jpeg'],
    ['image', 'image/tiff', false, false, null],
    ['pdf', 'application/pdf', true, false, null],
  ])('%s (%s, preview %s): image %s', (kind, mime, has_preview, image, type) => {
    expect(isImagePreview({ kind, has_preview })).toBe(image);
    if (type) expect(imageType({ kind, mime })).toBe(type);
  });

  const utf8 = (s: string) => new TextEncoder().encode(s);

  it.each([
    ['a leading BOM is dropped', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('你好')]), '你好'],
    ['a later BOM stays', utf8('a\ufeffb'), 'a\ufeffb'],
    ['invalid bytes become replacement characters', new Uint8Array([0x61, 0xff, 0x62, 0xe4, 0xbd]), 'a\ufffdb\ufffd'],
    ['markup is plain text', utf8('<img src=x onerror=alert(1)>'), '<img src=x onerror=alert(1)>'],
  ])('%s', (_label, bytes, text) => {
    expect(previewText(bytes)).toEqual({ text, cut: false });
  });

  it('cuts at one million UTF-16 units', () => {
    const exact = previewText(utf8('a'.repeat(TEXT_LIMIT)));
    expect(exact.cut).toBe(false);
    const long = previewText(utf8('a'.repeat(3_000_000)));
    expect(long).toMatchObject({ cut: true });
    expect(long.text.length).toBe(TEXT_LIMIT);
  });

  it('never splits a surrogate pair at the cut', () => {
    // An emoji (two UTF-16 units) straddling the limit is left out whole.
    const straddling = previewText(utf8('a'.repeat(TEXT_LIMIT - 1) + '😀' + 'b'));
    expect(straddling.cut).toBe(true);
    expect(straddling.text.length).toBe(TEXT_LIMIT - 1);
    // One that ends exactly at the limit stays.
    const ending = previewText(utf8('a'.repeat(TEXT_LIMIT - 2) + '😀' + 'b'));
    expect(ending.text.endsWith('😀')).toBe(true);
    expect(ending.text.length).toBe(TEXT_LIMIT);
  });
});

// The diagonal watermark of an exported copy, drawn the same way on the
// dialog's preview and on the full-size export.

import { baseName } from '@/lib/files';

export const DEFAULT_WATERMARK = '仅供 ____ 办理 ____ 使用，他用无效';
export const DEFAULT_OPACITY = 0.3;
export const DEFAULT_SIZE = 0.045;
export const OPACITY_RANGE = { min: 0.1, max: 0.8, step: 0.05 } as const;
export const SIZE_RANGE = { min: 0.02, max: 0.1, step: 0.005 } as const;
export const MIN_FONT_PX = 8;
export const JPEG_QUALITY = 0.92;

// PingFang SC and Microsoft YaHei are not found on Linux; Noto Sans CJK SC is
// the Chinese face Debian desktops carry.
export const WATERMARK_FAMILIES = '"Geist Variable", "Noto Sans CJK SC", sans-serif';

/** The part of a 2D context the watermark uses. */
export type WatermarkContext = Pick<
  CanvasRenderingContext2D,
  | 'save'
  | 'restore'
  | 'translate'
  | 'rotate'
  | 'measureText'
  | 'strokeText'
  | 'fillText'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
  | 'lineJoin'
  | 'lineWidth'
  | 'fillStyle'
  | 'strokeStyle'
>;

/** Font size in pixels for a picture of w × h: a share of the shorter side, at least 8. */
export function watermarkFontSize(w: number, h: number, size: number): number {
  return Math.max(MIN_FONT_PX, size * Math.min(w, h));
}

export function watermarkFont(px: number): string {
  return `600 ${px}px ${WATERMARK_FAMILIES}`;
}

/**
 * Repeats `text` in a brick pattern rotated by −30° over the whole w × h
 * picture: the reach covers the rotated picture's corners at any size.
 */
export function drawWatermark(ctx: WatermarkContext, w: number, h: number, text: string, opacity: number, size: number) {
  const t = text.trim();
  if (t === '') return;
  const f = watermarkFontSize(w, h, size);
  ctx.save();
  ctx.translate(w / 2, h / 2);
  ctx.rotate(-Math.PI / 6);
  ctx.font = watermarkFont(f);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.lineJoin = 'round';
  ctx.lineWidth = Math.max(1, f / 12);
  ctx.fillStyle = `rgba(72, 72, 72, ${opacity})`;
  ctx.strokeStyle = `rgba(255, 255, 255, ${opacity * 0.75})`;
  const c = ctx.measureText(t).width + 2.5 * f;
  const r = 3.6 * f;
  const reach = Math.sqrt(w * w + h * h) / 2 + c;
  for (let k = 0, y = -reach; y <= reach; k++, y = -reach + k * r) {
    for (let x = -reach + (k % 2 === 1 ? c / 2 : 0); x <= reach; x += c) {
      ctx.strokeText(t, x, y);
      ctx.fillText(t, x, y);
    }
  }
  ctx.restore();
}

/** "{base name}-水印.jpg"; a leading dot is no extension. */
export function watermarkFileName(filename: string): string {
  return `${baseName(filename)}-水印.jpg`;
}

export function opacityText(opacity: number): string {
  return `${Math.round(opacity * 100)}%`;
}

/** The slider's font size: before the 8 px floor, empty until the picture's size is known. */
export function sizeText(size: number, natural: { width: number; height: number } | null): string {
  return natural ? `${Math.round(size * Math.min(natural.width, natural.height))} 像素` : '';
}

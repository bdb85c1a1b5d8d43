// The PDF view's zoom: fixed steps, fit to the widest page, and the automatic
// scale that fits but never enlarges past 125 %.

export const ZOOM_STEPS = [0.5, 0.67, 0.8, 1, 1.25, 1.5, 2, 3, 4] as const;
const ALLOWANCE = 48;
const FIT_MIN = 0.25;
const FIT_MAX = 3;
const AUTO_MAX = 1.25;
const TOLERANCE = 0.01;

export type ZoomMode = 'auto' | 'fit' | number;

/** The widest page at scale 1 (1 before the pages are known). */
export function widestPage(widths: readonly number[]): number {
  return widths.length === 0 ? 1 : Math.max(...widths);
}

export function fitScale(containerWidth: number, widest: number): number {
  return Math.min(FIT_MAX, Math.max(FIT_MIN, (containerWidth - ALLOWANCE) / widest));
}

export function effectiveScale(mode: ZoomMode, fit: number): number {
  if (mode === 'fit') return fit;
  if (mode === 'auto') return Math.min(fit, AUTO_MAX);
  return mode;
}

/** The next step above the scale, or null at the top. */
export function zoomIn(scale: number): number | null {
  return ZOOM_STEPS.find((s) => s > scale + TOLERANCE) ?? null;
}

/** The next step below the scale, or null at the bottom. */
export function zoomOut(scale: number): number | null {
  return [...ZOOM_STEPS].reverse().find((s) => s < scale - TOLERANCE) ?? null;
}

/** The zoom mode a key press with Ctrl/Command asks for; undefined for other keys. */
export function zoomForKey(key: string, scale: number): ZoomMode | null | undefined {
  if (key === '=' || key === '+') return zoomIn(scale);
  if (key === '-') return zoomOut(scale);
  if (key === '0') return 'auto';
  return undefined;
}

export function percent(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

export const PDF_PASSWORD_TEXT = '这个 PDF 有打开密码，应用内无法预览，请导出后用其他程序打开。';

/** What the view says when a document cannot be opened. */
export function pdfFailureText(failure: unknown): string {
  const name = failure !== null && typeof failure === 'object' ? (failure as { name?: unknown }).name : undefined;
  if (name === 'PasswordException') return PDF_PASSWORD_TEXT;
  const message = failure instanceof Error || (failure !== null && typeof failure === 'object') ? (failure as { message?: unknown }).message : undefined;
  return `PDF 解析失败：${message !== undefined && message !== '' ? String(message) : String(failure)}`;
}

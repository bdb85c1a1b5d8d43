// What the preview window makes of a file's detail and bytes: which view shows
// it, the image type of its object URL, and the text it shows.

/** The fields of `file_get` that the preview reads. */
export interface PreviewDetail {
  id: string;
  filename: string;
  mime: string;
  kind: string;
  size: number;
  category: string;
  width: number | null;
  height: number | null;
  has_preview: boolean;
}

/** Payload of `file-download-progress`. */
export interface DownloadProgress {
  item_id: string;
  done: number;
  total: number;
}

/**
 * Shown as an image: web images as stored, TIFF and HEIC only when the back
 * end answers their stored JPEG preview.
 */
export function isImagePreview(d: Pick<PreviewDetail, 'kind' | 'has_preview'>): boolean {
  return d.kind === 'web_image' || ((d.kind === 'image' || d.kind === 'heic') && d.has_preview);
}

/** The type of the image's object URL: the stored type, or JPEG for a preview. */
export function imageType(d: Pick<PreviewDetail, 'kind' | 'mime'>): string {
  return d.kind === 'web_image' ? d.mime : 'image/jpeg';
}

/** Longest text shown, in UTF-16 code units. */
export const TEXT_LIMIT = 1_000_000;

export const TEXT_CUT_NOTE = '文件较大，只显示前 100 万个字符；完整内容请导出后查看。';

/**
 * The bytes as UTF-8 text (invalid sequences as U+FFFD, a leading BOM
 * dropped), cut at TEXT_LIMIT code units. A cut that would leave the first
 * half of a surrogate pair ends before it, so no half character shows.
 */
export function previewText(bytes: Uint8Array): { text: string; cut: boolean } {
  const text = new TextDecoder('utf-8').decode(bytes);
  if (text.length <= TEXT_LIMIT) return { text, cut: false };
  const last = text.charCodeAt(TEXT_LIMIT - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? TEXT_LIMIT - 1 : TEXT_LIMIT;
  return { text: text.slice(0, end), cut: true };
}

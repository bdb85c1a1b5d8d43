// The file vocabulary shared by the screens: categories, kinds, type labels
// and glyphs, sizes, dates and paths.

import type { Tone } from './tones';

export type FileCategoryKey = 'id_document' | 'photo' | 'document' | 'other';
export type FileGlyph = 'id_card' | 'image' | 'text' | 'file';

/** The four categories, always in this order. */
export const FILE_CATEGORIES: readonly { key: FileCategoryKey; label: string; glyph: FileGlyph; tone: Tone }[] = [
  { key: 'id_document', label: '证件', glyph: 'id_card', tone: 'amber' },
  { key: 'photo', label: '照片', glyph: 'image', tone: 'blue' },
  { key: 'document', label: '文档', glyph: 'text', tone: 'violet' },
  { key: 'other', label: '其他', glyph: 'file', tone: 'gray' },
];

export function fileCategory(key: string | null | undefined) {
  return FILE_CATEGORIES.find((c) => c.key === key);
}

/** The category's label; an unknown category reads as "其他". */
export function categoryLabel(key: string | null | undefined): string {
  return (fileCategory(key) ?? FILE_CATEGORIES[3]!).label;
}

export const FILE_KIND_LABELS: Record<string, string> = {
  web_image: '图片',
  image: '图片',
  heic: '照片',
  pdf: 'PDF',
  text: '文本',
  other: '其他',
};

const IMAGE_KINDS = new Set(['web_image', 'image', 'heic']);

export function isImageKind(kind: string | null | undefined): boolean {
  return !!kind && IMAGE_KINDS.has(kind);
}

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** The unit formatSize picks for a byte count, and its divisor. */
function sizeUnit(bytes: number): { unit: string; div: number } {
  if (!Number.isFinite(bytes) || bytes < 1024) return { unit: 'B', div: 1 };
  let value = bytes / 1024;
  let i = 0;
  while (value >= 1024 && i < UNITS.length - 1) {
    value /= 1024;
    i++;
  }
  return { unit: UNITS[i]!, div: 1024 ** (i + 1) };
}

/** "0 B", "1023 B", "1.5 KB", "150 KB", "5120 TB". */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < 1024) return `${bytes} B`;
  const { unit, div } = sizeUnit(bytes);
  const value = bytes / div;
  return `${value >= 100 ? Math.round(value) : value.toFixed(1)} ${unit}`;
}

/** "3.2 / 12.0 MB" in the unit of the total; done is capped at the total. */
export function formatProgress(done: number, total: number): string {
  const { unit, div } = sizeUnit(total > 0 ? total : 0);
  const capped = Math.min(done, total);
  if (unit === 'B') return `${Math.round(capped)} / ${Math.round(total)} B`;
  return `${(capped / div).toFixed(1)} / ${(total / div).toFixed(1)} ${unit}`;
}

/** The name before its last ".", unless that dot begins the name. */
export function baseName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The lower-cased text after the last "."; empty without one or for a leading dot. */
export function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const MIME_LABELS: Record<string, string> = {
  'image/jpeg': 'JPEG 图片',
  'image/png': 'PNG 图片',
  'image/webp': 'WebP 图片',
  'image/gif': 'GIF 图片',
  'image/heic': 'HEIC 照片',
  'image/heif': 'HEIF 照片',
  'image/tiff': 'TIFF 图片',
  'image/bmp': 'BMP 图片',
  'image/svg+xml': 'SVG 图片',
  'application/pdf': 'PDF 文档',
  'text/plain': '文本',
  'text/markdown': 'Markdown',
  'application/zip': 'ZIP 压缩包',
  'application/msword': 'Word 文档',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'Word 文档',
  'application/vnd.ms-excel': 'Excel 表格',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'Excel 表格',
  'application/vnd.ms-powerpoint': 'PowerPoint 演示文稿',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'PowerPoint 演示文稿',
};

const FAMILY_WORDS: [prefix: string, word: string][] = [
  ['image/', '图片'],
  ['video/', '视频'],
  ['audio/', '音频'],
  ['text/', '文本'],
];

/** A label such as "PNG 图片", "PSD 图片" or "文件". */
export function fileTypeLabel(mime: string | null | undefined, name?: string | null): string {
  const type = mime ?? '';
  const fixed = MIME_LABELS[type];
  if (fixed) return fixed;
  const ext = name ? extension(name).toUpperCase() : '';
  const word = FAMILY_WORDS.find(([prefix]) => type.startsWith(prefix))?.[1] ?? '文件';
  return ext ? `${ext} ${word}` : word;
}

export type FileTypeGlyph =
  | 'image'
  | 'video'
  | 'audio'
  | 'spreadsheet'
  | 'text'
  | 'presentation'
  | 'archive'
  | 'code'
  | 'file';

/** The glyph of a MIME type; the order of the tests matters (text/csv is a spreadsheet). */
export function fileTypeIcon(mime: string | null | undefined): FileTypeGlyph {
  const m = mime ?? '';
  const has = (...parts: string[]) => parts.some((p) => m.includes(p));
  if (m.startsWith('image/')) return 'image';
  if (m.startsWith('video/')) return 'video';
  if (m.startsWith('audio/')) return 'audio';
  if (has('spreadsheetml') || m === 'application/vnd.ms-excel' || m === 'text/csv') return 'spreadsheet';
  if (m === 'application/pdf' || m.startsWith('text/') || has('wordprocessingml') || m === 'application/msword') {
    return 'text';
  }
  if (has('presentationml') || m === 'application/vnd.ms-powerpoint') return 'presentation';
  if (has('zip', 'x-7z', 'x-rar', 'x-tar', 'gzip')) return 'archive';
  if (has('json', 'javascript', 'xml', 'x-sh', 'x-python')) return 'code';
  return 'file';
}

/** A capture time such as the EXIF "2023:07:01 14:05:33" as "2023-07-01 14:05"; else unchanged. */
export function formatTakenAt(text: string): string {
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2})/.exec(text);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}` : text;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Local time as YYYY-MM-DD HH:MM. */
export function formatTimestamp(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** "2025-03-07" as "2025 年 3 月 7 日". */
export function formatChineseDate(date: string): string {
  const m = /^(\d+)-(\d+)-(\d+)/.exec(date);
  if (!m) return date;
  return `${Number(m[1])} 年 ${Number(m[2])} 月 ${Number(m[3])} 日`;
}

/** A path under the home folder written from "~"; any other path unchanged. */
export function homeRelative(path: string, home: string | null | undefined): string {
  if (!path) return '';
  if (!home) return path;
  if (path === home) return '~';
  if (path.startsWith(home + '/') || path.startsWith(home + '\\')) return '~' + path.slice(home.length);
  return path;
}

/**
 * A base folder joined with name parts, with the base's own separator. Empty,
 * "." and ".." parts are dropped, not resolved: a name never climbs out.
 */
export function joinPath(base: string, ...names: string[]): string {
  const sep = base.includes('\\') ? '\\' : '/';
  const parts = names
    .flatMap((n) => n.split(/[\\/]/))
    .filter((p) => p !== '' && p !== '.' && p !== '..');
  const head = base.replace(/[\\/]+$/, '');
  return [head, ...parts].join(sep);
}

// The rules of the files page and the import dialog as plain functions:
// which files show and how they group, the texts of a row, the sync line,
// the transfer panel, and the import dialog's choices and results.

import type { FileSummary, ItemSummary, Transfer } from '@/bridge';
import { splitTags } from '@/components/items/schemas';
import { FILE_CATEGORIES, formatChineseDate, formatProgress, formatSize, type FileCategoryKey } from '@/lib/files';
import type { Tone } from '@/lib/tones';

export type FileRow = ItemSummary & { file: FileSummary };
export type Filter = 'all' | FileCategoryKey;

/** The category an item sits in; an unknown one reads as "other". */
export function categoryOf(row: FileRow): FileCategoryKey {
  const c = row.file.category;
  return FILE_CATEGORIES.some((x) => x.key === c) ? (c as FileCategoryKey) : 'other';
}

/** The file items, newest change first; equal times keep the list's order. */
export function fileRows(items: readonly ItemSummary[]): FileRow[] {
  return items
    .filter((r): r is FileRow => r.type === 'file' && !!r.file)
    .map((r, i) => [r, i] as const)
    .sort(([a, i], [b, j]) => b.updated_at - a.updated_at || i - j)
    .map(([r]) => r);
}

/** Rows whose title or a tag contains the trimmed, lower-cased query. */
export function searchFiles(rows: readonly FileRow[], query: string): FileRow[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...rows];
  return rows.filter((r) => r.title.toLowerCase().includes(q) || r.tags.some((t) => t.toLowerCase().includes(q)));
}

/** The number of matches in all and per category. */
export function filterCounts(matches: readonly FileRow[]): { all: number } & Record<FileCategoryKey, number> {
  const counts = { all: matches.length, id_document: 0, photo: 0, document: 0, other: 0 };
  for (const r of matches) counts[categoryOf(r)]++;
  return counts;
}

export interface Section {
  category: FileCategoryKey;
  rows: FileRow[];
  /** Tiles (identity documents and photos) or rows. */
  grid: boolean;
}

const GRID: ReadonlySet<FileCategoryKey> = new Set(['id_document', 'photo']);

/** "all": a section per category that has matches, in category order; else the one category. */
export function sections(matches: readonly FileRow[], filter: Filter): Section[] {
  const keys = filter === 'all' ? FILE_CATEGORIES.map((c) => c.key) : [filter];
  return keys
    .map((category) => ({ category, rows: matches.filter((r) => categoryOf(r) === category), grid: GRID.has(category) }))
    .filter((s) => filter !== 'all' || s.rows.length > 0);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "刚刚", "{n} 分钟前", "{n} 小时前", "{n} 天前", else "2025 年 3 月 7 日" in local time. */
export function fileAge(ms: number, now: number = Date.now()): string {
  const minutes = Math.round(Math.max(0, now - ms) / 60_000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.round(hours / 24);
  if (days < 30) return `${days} 天前`;
  const d = new Date(ms);
  return formatChineseDate(`${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`);
}

/** "{size}" and " · {w}×{h}" when both dimensions are known. */
export function tileCaption(file: FileSummary): string {
  const dims = file.width != null && file.height != null ? ` · ${file.width}×${file.height}` : '';
  return formatSize(file.size) + dims;
}

/** round(done / total × 100), 0 for an empty total. */
export function percent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

export interface SyncFacts {
  id: string;
  uploading: boolean;
  local: boolean;
}

/** The detail's "同步" line. */
export function syncText(detail: SyncFacts, transfer: Transfer | null, syncOn: boolean): { text: string; tone?: Tone } {
  if (!syncOn) return { text: '仅在本机（没有开启同步）' };
  if (detail.uploading) {
    const a = transfer?.active;
    if (a && a.item_id === detail.id && a.direction === 'upload') {
      return { text: `上传中 ${percent(a.done_bytes, a.total_bytes)}%` };
    }
    return { text: '仅在本机，还没上传完', tone: 'amber' };
  }
  return { text: detail.local ? '已同步，原文件在本机' : '已同步，打开时下载原文件' };
}

// ---- Transfer panel ----------------------------------------------------------------

export interface TransferView {
  /** The first row; null when nothing waits or runs. */
  row: null | {
    glyph: 'pause' | 'upload' | 'download';
    running: boolean;
    /** Running: the verb, the name and the rest; else the whole text in `rest`. */
    verb: string | null;
    name: string | null;
    rest: string;
    percent: number | null;
    button: null | { label: '继续' | '暂停'; paused: boolean };
  };
  error: string | null;
}

/** What the transfer panel draws, or null for nothing. */
export function transferView(t: Transfer | null, syncOn: boolean): TransferView | null {
  if (!t) return null;
  const pendingFiles = syncOn ? t.pending_files : 0;
  const pendingBytes = syncOn ? t.pending_bytes : 0;
  const a = t.active;
  const busy = a !== null || pendingFiles > 0;
  if (!busy && !t.error) return null;
  if (!busy) return { row: null, error: t.error };

  const upload = a?.direction === 'upload';
  const running = a !== null && !(upload && t.paused);
  const others = a !== null && upload && !t.paused ? Math.max(0, pendingFiles - 1) : pendingFiles;
  const glyph = t.paused && !running ? 'pause' : a?.direction === 'download' ? 'download' : 'upload';
  const button = pendingFiles > 0 ? { label: t.paused ? ('继续' as const) : ('暂停' as const), paused: t.paused } : null;
  const waiting = `还有 ${pendingFiles} 个文件待上传（${formatSize(pendingBytes)}）`;
  if (running && a) {
    return {
      row: {
        glyph,
        running,
        verb: `正在${upload ? '上传' : '下载'} `,
        name: a.name,
        rest: ` · ${formatProgress(a.done_bytes, a.total_bytes)}${others > 0 ? ` · 还有 ${others} 个文件待上传` : ''}`,
        percent: percent(a.done_bytes, a.total_bytes),
        button,
      },
      error: t.error,
    };
  }
  return {
    row: { glyph, running: false, verb: null, name: null, rest: t.paused ? `上传已暂停 · ${waiting}` : waiting, percent: null, button },
    error: t.error,
  };
}

// ---- Import dialog -----------------------------------------------------------------

export interface ScanEntry {
  path: string;
  name: string;
  size: number;
  mime: string;
  kind: string;
  default_category: string;
  too_large: boolean;
}

export interface ImportOutcome {
  path: string;
  name: string;
  id: string | null;
  error: string | null;
  metadata_removed: boolean;
  metadata_kept: boolean;
}

export interface ShredResult {
  path: string;
  error: string | null;
}

export interface ImportProgress {
  index: number;
  total: number;
  name: string;
}

/** The most entries one scan lists; beyond it the back end stops walking. */
export const SCAN_LIMIT = 2000;

/** The explicit choice, else on for "证件", or for "自动" when every importable entry is one. */
export function sensitiveValue(
  explicit: boolean | null,
  category: FileCategoryKey | null,
  importable: readonly Pick<ScanEntry, 'default_category'>[],
): boolean {
  if (explicit !== null) return explicit;
  if (category === 'id_document') return true;
  return category === null && importable.length > 0 && importable.every((e) => e.default_category === 'id_document');
}

/** The tag text as sent: split at "," and "，", trimmed, empty parts dropped. */
export const importTags = splitTags;

/** "{i} / {total}" of the last progress, never past the total. */
export function progressText(p: ImportProgress): string {
  return `${Math.min(p.index + 1, p.total)} / ${p.total}`;
}

/** The bar's width in percent: 4 before the first payload. */
export function progressWidth(p: ImportProgress | null): number {
  return p ? Math.round(((p.index + 1) / Math.max(p.total, 1)) * 100) : 4;
}

/** "共 {n} 个文件 · {size}". */
export function importSummary(entries: readonly Pick<ScanEntry, 'size'>[]): string {
  return `共 ${entries.length} 个文件 · ${formatSize(entries.reduce((s, e) => s + e.size, 0))}`;
}

/** The summary line under "已加密导入 …": the parts above zero, or "全部成功". */
export function resultLine(outcomes: readonly ImportOutcome[], refused: number): string {
  const failed = outcomes.filter((o) => o.id === null).length;
  const stripped = outcomes.filter((o) => o.id !== null && o.metadata_removed).length;
  const parts = [
    failed > 0 ? `${failed} 个失败` : null,
    refused > 0 ? `${refused} 个超过 200 MB 没有导入` : null,
    stripped > 0 ? `${stripped} 个去除了位置和设备信息` : null,
  ].filter((p): p is string => p !== null);
  return parts.length > 0 ? parts.join(' · ') : '全部成功';
}

/** The headline of the shred results and whether some path resisted. */
export function shredView(results: readonly ShredResult[]): { text: string; warn: boolean; failed: ShredResult[] } {
  const failed = results.filter((r) => r.error !== null);
  const done = results.length - failed.length;
  const head = done > 0 ? `已删除 ${done} 个原文件` : '原文件没有删除';
  return { text: failed.length > 0 ? `${head}，${failed.length} 个没删掉` : head, warn: failed.length > 0, failed };
}

/** What the shred offer promises on this system, and the compress caveat when it applies. */
export function shredNotes(compressed: boolean): { text: string; compressNote: string | null } {
  return {
    text:
      '会先用随机数据覆写一遍再删除。SSD、写时复制的文件系统（btrfs、ZFS）、快照和备份里仍可能留有副本，建议同时开启 LUKS 等全盘加密。',
    compressNote: compressed ? '已勾选“压缩大图”：超过 4096 像素的照片在保险箱里只有压缩后的 JPEG，删除原文件后原图就没有了。' : null,
  };
}

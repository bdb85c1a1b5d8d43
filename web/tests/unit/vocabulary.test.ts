import { describe, expect, it } from 'vitest';
import {
  baseName,
  categoryLabel,
  extension,
  fileTypeIcon,
  fileTypeLabel,
  formatChineseDate,
  formatProgress,
  formatSize,
  formatTakenAt,
  formatTimestamp,
  homeRelative,
  joinPath,
} from '../../src/lib/files';
import { syncPhaseLabels } from '../../src/lib/sync';

describe('sizes and progress', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [99.94 * 1024, '99.9 KB'],
    [150 * 1024, '150 KB'],
    [120 * 1024 ** 2, '120 MB'],
    [5 * 1024 ** 5, '5120 TB'],
  ])('formatSize(%s) = %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each<[number, number, string]>([
    [2048, 1024, '1.0 / 1.0 KB'],
    [10, 500, '10 / 500 B'],
    [3.2 * 1024 ** 2, 12 * 1024 ** 2, '3.2 / 12.0 MB'],
  ])('formatProgress(%s, %s) = %s', (done, total, text) => expect(formatProgress(done, total)).toBe(text));
});

describe('file names and types', () => {
  it.each<[string, string, string]>([
    ['report.final.PDF', 'report.final', 'pdf'],
    ['.env', '.env', ''],
    ['Makefile', 'Makefile', ''],
  ])('%s has base %s and extension %s', (name, base, ext) => {
    expect(baseName(name)).toBe(base);
    expect(extension(name)).toBe(ext);
  });

  it.each<[string | null, string | null, string]>([
    ['image/png', 'x.jpg', 'PNG 图片'],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', null, 'Excel 表格'],
    ['image/x-photoshop', 'scan.PSD', 'PSD 图片'],
    ['image/x-photoshop', null, '图片'],
    ['video/mp4', 'clip.mov', 'MOV 视频'],
    ['audio/ogg', 'a', '音频'],
    ['text/csv', 'a.csv', 'CSV 文本'],
    ['application/octet-stream', '.env', '文件'],
    [null, 'x.bin', 'BIN 文件'],
  ])('fileTypeLabel(%s, %s) = %s', (mime, name, label) => expect(fileTypeLabel(mime, name)).toBe(label));

  it.each<[string | null, string]>([
    ['image/heic', 'image'],
    ['video/mp4', 'video'],
    ['audio/mpeg', 'audio'],
    ['text/csv', 'spreadsheet'],
    ['application/vnd.ms-excel', 'spreadsheet'],
    ['text/xml', 'text'],
    ['application/pdf', 'text'],
    ['application/msword', 'text'],
    ['application/vnd.ms-powerpoint', 'presentation'],
    ['application/x-7z-compressed', 'archive'],
    ['application/gzip', 'archive'],
    ['application/xml', 'code'],
    ['application/x-python', 'code'],
    ['application/octet-stream', 'file'],
    [null, 'file'],
  ])('fileTypeIcon(%s) = %s', (mime, glyph) => expect(fileTypeIcon(mime)).toBe(glyph));

  it('reads unknown categories as 其他', () => {
    expect(['id_document', 'photo', 'document', 'other', 'weird', null].map(categoryLabel)).toEqual([
      '证件',
      '照片',
      '文档',
      '其他',
      '其他',
      '其他',
    ]);
  });
});

describe('dates', () => {
  it.each<[string, string]>([
    ['2023:07:01 14:05:33', '2023-07-01 14:05'],
    ['2023-07-01T14:05:33Z', '2023-07-01 14:05'],
    ['2023:07:01', '2023:07:01'],
    ['yesterday', 'yesterday'],
  ])('formatTakenAt(%s) = %s', (text, shown) => expect(formatTakenAt(text)).toBe(shown));

  it('formats local timestamps and Chinese dates with and without padding', () => {
    expect(formatTimestamp(new Date(2025, 2, 7, 9, 5).getTime())).toBe('2025-03-07 09:05');
    expect(formatChineseDate('2025-03-07')).toBe('2025 年 3 月 7 日');
  });
});

describe('paths', () => {
  it.each<[string, string, string]>([
    ['/Users/me/code/x', '/Users/me', '~/code/x'],
    ['/Users/me', '/Users/me', '~'],
    ['/Users/meow/x', '/Users/me', '/Users/meow/x'],
    ['C:\\Users\\me\\code', 'C:\\Users\\me', '~\\code'],
    ['', '/Users/me', ''],
  ])('homeRelative(%s, %s) = %s', (path, home, text) => expect(homeRelative(path, home)).toBe(text));

  it.each<[string, string[], string]>([
    ['D:\\code\\', ['web'], 'D:\\code\\web'],
    ['/Users/me/code', ['a/../b'], '/Users/me/code/a/b'],
    ['/srv/', ['./x', 'y\\z'], '/srv/x/y/z'],
  ])('joinPath(%s, %j) = %s', (base, names, path) => expect(joinPath(base, ...names)).toBe(path));
});

describe('sync phases', () => {
  it('labels and tones every phase', () => {
    expect(Object.fromEntries(Object.entries(syncPhaseLabels).map(([k, v]) => [k, `${v.label}/${v.tone}`]))).toEqual({
      off: '未连接/gray',
      idle: '已同步/green',
      syncing: '同步中/brand',
      offline: '服务器不可达/amber',
      error: '需要处理/red',
    });
  });
});

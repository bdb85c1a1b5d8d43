import { describe, expect, it } from 'vitest';
import type { ItemSummary, Transfer } from '../../src/bridge';
import {
  fileAge,
  fileRows,
  filterCounts,
  importSummary,
  importTags,
  progressText,
  progressWidth,
  resultLine,
  searchFiles,
  sections,
  sensitiveValue,
  shredNotes,
  shredView,
  syncText,
  tileCaption,
  transferView,
  type ImportOutcome,
} from '../../src/pages/files/fileModel';
import { ThumbnailCache } from '../../src/pages/files/thumbnailCache';

function file(id: string, over: Partial<ItemSummary> & { category?: string; updated?: number } = {}): ItemSummary {
  return {
    id,
    type: 'file',
    title: over.title ?? `${id}.jpg`,
    subtitle: '',
    provider: null,
    expires_at: null,
    group_id: null,
    tags: over.tags ?? [],
    updated_at: over.updated ?? 0,
    deleted: false,
    file: {
      mime: 'image/jpeg',
      size: 2048,
      category: over.category ?? 'photo',
      sensitive: false,
      width: 4,
      height: 3,
      has_thumb: true,
      has_preview: false,
    },
  };
}

describe('the file list', () => {
  const rows = fileRows([
    file('a', { updated: 5, category: 'photo', tags: ['旅行'] }),
    { ...file('note'), type: 'note', file: undefined },
    { ...file('nofile'), file: undefined },
    file('b', { updated: 9, category: 'document', title: '合同#2.pdf' }),
    file('c', { updated: 5, category: 'weird' }),
    file('d', { updated: 1, category: 'id_document', tags: ['护照'] }),
  ]);

  it('keeps file items with a file part, newest first, ties in list order', () => {
    expect(rows.map((r) => r.id)).toEqual(['b', 'a', 'c', 'd']);
  });

  it.each<[string, string[]]>([
    ['', ['b', 'a', 'c', 'd']],
    ['  A.JPG ', ['a']],
    ['护', ['d']],
    // Tags are stored without "#": only a title holding "#" matches.
    ['#2', ['b']],
    ['#护照', []],
  ])('search %j', (q, ids) => {
    expect(searchFiles(rows, q).map((r) => r.id)).toEqual(ids);
  });

  it('counts matches per category, an unknown category as other', () => {
    expect(filterCounts(rows)).toEqual({ all: 4, id_document: 1, photo: 1, document: 1, other: 1 });
    expect(filterCounts(searchFiles(rows, '.jpg'))).toEqual({ all: 3, id_document: 1, photo: 1, document: 0, other: 1 });
  });

  it('makes sections in category order; one category keeps its empty section', () => {
    const matches = searchFiles(rows, '.jpg');
    expect(sections(matches, 'all').map((s) => [s.category, s.grid, s.rows.length])).toEqual([
      ['id_document', true, 1],
      ['photo', true, 1],
      ['other', false, 1],
    ]);
    expect(sections(matches, 'document')).toEqual([{ category: 'document', rows: [], grid: false }]);
  });

  it('captions a tile with the size and the dimensions when both are known', () => {
    expect(tileCaption(rows[1]!.file)).toBe('2.0 KB · 4×3');
    expect(tileCaption({ ...rows[1]!.file, height: null })).toBe('2.0 KB');
  });
});

describe('row age', () => {
  const now = new Date(2025, 5, 30, 12, 0).getTime();
  it.each<[number, string]>([
    [29_000, '刚刚'],
    [-5_000, '刚刚'],
    [90_000, '2 分钟前'],
    [59 * 60_000, '59 分钟前'],
    [60 * 60_000, '1 小时前'],
    [23 * 3_600_000, '23 小时前'],
    [29 * 86_400_000, '29 天前'],
  ])('%d ms ago is %s', (ago, text) => {
    expect(fileAge(now - ago, now)).toBe(text);
  });

  it('writes older dates as the Chinese date, not the short one', () => {
    expect(fileAge(new Date(2025, 2, 7, 9, 30).getTime(), now)).toBe('2025 年 3 月 7 日');
  });
});

describe('sync line', () => {
  const snap = (active: Transfer['active']): Transfer => ({
    paused: false,
    active,
    pending_files: 1,
    pending_bytes: 10,
    error: null,
  });
  const up = { item_id: 'x', name: 'x.jpg', direction: 'upload' as const, done_bytes: 1, total_bytes: 3 };
  it.each<[string, { uploading: boolean; local: boolean }, Transfer | null, boolean, string, string | undefined]>([
    ['sync off', { uploading: true, local: true }, snap(up), false, '仅在本机（没有开启同步）', undefined],
    ['uploading this one', { uploading: true, local: true }, snap(up), true, '上传中 33%', undefined],
    ['an empty total', { uploading: true, local: true }, snap({ ...up, total_bytes: 0 }), true, '上传中 0%', undefined],
    ['another item active', { uploading: true, local: true }, snap({ ...up, item_id: 'y' }), true, '仅在本机，还没上传完', 'amber'],
    ['this one downloading', { uploading: true, local: true }, snap({ ...up, direction: 'download' }), true, '仅在本机，还没上传完', 'amber'],
    ['no snapshot yet', { uploading: true, local: true }, null, true, '仅在本机，还没上传完', 'amber'],
    ['synced and here', { uploading: false, local: true }, null, true, '已同步，原文件在本机', undefined],
    ['synced elsewhere', { uploading: false, local: false }, null, true, '已同步，打开时下载原文件', undefined],
  ])('%s', (_n, facts, t, on, text, tone) => {
    expect(syncText({ id: 'x', ...facts }, t, on)).toEqual(tone ? { text, tone } : { text });
  });
});

describe('transfer panel', () => {
  const base: Transfer = { paused: false, active: null, pending_files: 0, pending_bytes: 0, error: null };
  const upload = { item_id: 'x', name: 'a.pdf', direction: 'upload' as const, done_bytes: 1_572_864, total_bytes: 3_145_728 };
  const download = { ...upload, direction: 'download' as const };

  it('draws nothing when idle, or with sync off and only pending files', () => {
    expect(transferView(null, true)).toBeNull();
    expect(transferView(base, true)).toBeNull();
    expect(transferView({ ...base, pending_files: 3, pending_bytes: 10 }, false)).toBeNull();
    expect(transferView({ ...base, pending_files: 3, error: '服务器不可达，恢复后自动继续' }, false)).toEqual({
      row: null,
      error: '服务器不可达，恢复后自动继续',
    });
  });

  it.each<[string, Transfer, string, 'pause' | 'upload' | 'download', number | null, string | null]>([
    ['one of two uploading', { ...base, active: upload, pending_files: 2, pending_bytes: 5_000_000 },
      '正在上传 a.pdf · 1.5 / 3.0 MB · 还有 1 个文件待上传', 'upload', 50, '暂停'],
    ['the last one uploading', { ...base, active: upload, pending_files: 1, pending_bytes: 3_145_728 },
      '正在上传 a.pdf · 1.5 / 3.0 MB', 'upload', 50, '暂停'],
    ['paused during an upload', { ...base, paused: true, active: upload, pending_files: 2, pending_bytes: 5_242_880 },
      '上传已暂停 · 还有 2 个文件待上传（5.0 MB）', 'pause', null, '继续'],
    ['a download while uploads pause', { ...base, paused: true, active: download, pending_files: 2, pending_bytes: 1024 },
      '正在下载 a.pdf · 1.5 / 3.0 MB · 还有 2 个文件待上传', 'download', 50, '继续'],
    ['waiting', { ...base, pending_files: 4, pending_bytes: 2048 }, '还有 4 个文件待上传（2.0 KB）', 'upload', null, '暂停'],
    ['a download with nothing pending', { ...base, active: download }, '正在下载 a.pdf · 1.5 / 3.0 MB', 'download', 50, null],
  ])('%s', (_n, t, text, glyph, pct, button) => {
    const row = transferView(t, true)!.row!;
    expect(`${row.verb ?? ''}${row.name ?? ''}${row.rest}`).toBe(text);
    expect(row.glyph).toBe(glyph);
    expect(row.percent).toBe(pct);
    expect(row.button?.label ?? null).toBe(button);
  });
});

describe('import choices', () => {
  const id = { default_category: 'id_document' };
  const photo = { default_category: 'photo' };
  it.each<[string, boolean | null, 'id_document' | 'photo' | null, { default_category: string }[], boolean]>([
    ['证件 chosen', null, 'id_document', [photo], true],
    ['automatic, all identity documents', null, null, [id, id], true],
    ['automatic, a mix', null, null, [id, photo], false],
    ['automatic, nothing importable', null, null, [], false],
    ['another category', null, 'photo', [id], false],
    ['an explicit choice wins', false, 'id_document', [id], false],
    ['an explicit on', true, 'photo', [photo], true],
  ])('sensitive: %s', (_n, explicit, category, entries, value) => {
    expect(sensitiveValue(explicit, category, entries)).toBe(value);
  });

  it('splits tags at both commas, trimmed, blanks dropped', () => {
    expect(importTags('a，b, ,c')).toEqual(['a', 'b', 'c']);
    expect(importTags('')).toEqual([]);
  });

  it('counts progress from one and never past the total', () => {
    expect(progressText({ index: 2, total: 3, name: 'c' })).toBe('3 / 3');
    expect(progressText({ index: 3, total: 3, name: 'c' })).toBe('3 / 3');
    expect(progressWidth(null)).toBe(4);
    expect(progressWidth({ index: 0, total: 3, name: 'a' })).toBe(33);
    expect(progressWidth({ index: 0, total: 0, name: 'a' })).toBe(100);
  });

  it('sums the importable entries', () => {
    expect(importSummary([{ size: 1024 }, { size: 2048 }])).toBe('共 2 个文件 · 3.0 KB');
  });
});

describe('import result', () => {
  const ok = (name: string, removed = false): ImportOutcome => ({
    path: `/p/${name}`, name, id: name, error: null, metadata_removed: removed, metadata_kept: false,
  });
  const bad: ImportOutcome = { path: '/p/x', name: 'x', id: null, error: '不是文件', metadata_removed: false, metadata_kept: false };
  it.each<[string, ImportOutcome[], number, string]>([
    ['all well', [ok('a')], 0, '全部成功'],
    ['the parts in order', [bad, ok('a', true), ok('b', true)], 2, '1 个失败 · 2 个超过 200 MB 没有导入 · 2 个去除了位置和设备信息'],
    ['refused only', [ok('a')], 2, '2 个超过 200 MB 没有导入'],
    ['a failed file never counts as stripped', [{ ...bad, metadata_removed: true }], 0, '1 个失败'],
  ])('%s', (_n, outcomes, refused, line) => {
    expect(resultLine(outcomes, refused)).toBe(line);
  });

  it.each<[string, { path: string; error: string | null }[], string, boolean]>([
    ['all deleted', [{ path: 'a', error: null }], '已删除 1 个原文件', false],
    ['one resisted', [{ path: 'a', error: null }, { path: 'b', error: '不是普通文件' }], '已删除 1 个原文件，1 个没删掉', true],
    ['none deleted', [{ path: 'b', error: 'x' }], '原文件没有删除，1 个没删掉', true],
  ])('shred: %s', (_n, results, text, warn) => {
    const v = shredView(results);
    expect([v.text, v.warn, v.failed.map((f) => f.path)]).toEqual([text, warn, results.filter((r) => r.error).map((r) => r.path)]);
  });

  it('promises on Linux only what an overwrite can, and warns about compressed originals', () => {
    const plain = shredNotes(false);
    expect(plain.text).not.toMatch(/FileVault|BitLocker/);
    expect(plain.text).toMatch(/btrfs、ZFS/);
    expect(plain.text).toMatch(/LUKS/);
    expect(plain.compressNote).toBeNull();
    expect(shredNotes(true).compressNote).toMatch(/4096/);
  });
});

describe('thumbnail cache', () => {
  function harness() {
    const made: string[] = [];
    const revoked: string[] = [];
    const calls: { id: string; resolve: (b: Uint8Array) => void; reject: (e: unknown) => void }[] = [];
    let n = 0;
    const cache = new ThumbnailCache(
      (id) => new Promise((resolve, reject) => calls.push({ id, resolve, reject })),
      {
        create: () => {
          const url = `blob:${++n}`;
          made.push(url);
          return url;
        },
        revoke: (url) => revoked.push(url),
      },
    );
    const flush = () => new Promise((r) => setTimeout(r, 0));
    return { cache, made, revoked, calls, flush };
  }
  const jpeg = new Uint8Array([0xff, 0xd8]);

  it('asks once per key and generation; an empty answer means no thumbnail', async () => {
    const { cache, calls, flush } = harness();
    expect(cache.peek('a')).toBeUndefined();
    cache.ensure('a', '1');
    cache.ensure('a', '1');
    expect(calls).toHaveLength(1);
    calls[0]!.resolve(new Uint8Array());
    await flush();
    expect(cache.peek('a')).toBeNull();
    cache.ensure('a', '1');
    expect(calls).toHaveLength(1);
    cache.ensure('b', '1');
    calls[1]!.reject({ code: 'not_found' });
    await flush();
    expect(cache.peek('b')).toBeNull();
  });

  it('counts only the newest answer and revokes a late one at once', async () => {
    const { cache, made, revoked, calls, flush } = harness();
    const seen: number[] = [];
    cache.subscribe(() => seen.push(cache.generation));
    cache.ensure('a', '1');
    cache.invalidate();
    cache.ensure('a', '1');
    expect(calls).toHaveLength(2);
    // The newer answer first, then the old one.
    calls[1]!.resolve(jpeg);
    await flush();
    expect(cache.peek('a')).toBe('blob:1');
    calls[0]!.resolve(jpeg);
    await flush();
    expect(cache.peek('a')).toBe('blob:1');
    expect(revoked).toEqual(['blob:2']);
    expect(made).toHaveLength(2);
    expect(seen).toEqual([1, 1]);
  });

  it('keeps the old image until the new one arrives, then revokes it', async () => {
    const { cache, revoked, calls, flush } = harness();
    cache.ensure('a', '1');
    calls[0]!.resolve(jpeg);
    await flush();
    cache.invalidate();
    cache.ensure('a', '1');
    expect(cache.peek('a')).toBe('blob:1');
    calls[1]!.resolve(jpeg);
    await flush();
    expect(cache.peek('a')).toBe('blob:2');
    expect(revoked).toEqual(['blob:1']);
  });

  it('retains and clears, revoking every URL it made', async () => {
    const { cache, made, revoked, calls, flush } = harness();
    for (const id of ['a', 'b', 'c']) cache.ensure(id, '1');
    calls.forEach((c) => c.resolve(jpeg));
    await flush();
    cache.ensure('d', '1');
    cache.retain(new Set(['a', 'd']));
    // Dropped while pending: its answer's URL goes at once.
    cache.retain(new Set(['a']));
    calls[3]!.resolve(jpeg);
    await flush();
    expect(cache.peek('d')).toBeUndefined();
    const before = cache.generation;
    cache.clear();
    expect(cache.generation).toBe(before + 1);
    expect(cache.peek('a')).toBeUndefined();
    expect([...revoked].sort()).toEqual([...made].sort());
  });
});

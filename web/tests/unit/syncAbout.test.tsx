import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../../src/bridge/types';
import { ReleaseNotesView } from '../../src/components/updates/ReleaseNotesView';
import { UpdateSummaryRow } from '../../src/components/updates/UpdateSummaryRow';
import { canVoid, diskLevel, freeShare, inviteBadge, inviteNote, inviteRecipient } from '../../src/lib/admin';
import { formatSize } from '../../src/lib/files';
import { parseReleaseNotes } from '../../src/lib/releaseNotes';
import { canConnect, canSwitch, inviteCodeArg, switchDoneText } from '../../src/lib/syncForms';
import {
  canDeleteAccount,
  canWipe,
  downloadShare,
  platformText,
  releaseDate,
  updateStatusText,
  versionCopyText,
  withoutScheme,
} from '../../src/lib/updates';

const NOW = new Date(2025, 2, 27, 12, 0, 0).getTime();
const DAY = 86_400_000;

describe('server disk levels', () => {
  it.each<[number, string]>([
    [0.019999, 'full'],
    [0.02, 'warn'],
    [0.099, 'warn'],
    [0.1, 'normal'],
    [1, 'normal'],
  ])('free share %s is %s', (f, level) => expect(diskLevel(f)).toBe(level));

  it('counts an unknown or empty disk as all free', () => {
    expect(freeShare(null)).toBe(1);
    expect(freeShare({ disk_total_bytes: 0, disk_free_bytes: 0 })).toBe(1);
    expect(diskLevel(freeShare({ disk_total_bytes: 0, disk_free_bytes: 0 }))).toBe('normal');
    expect(freeShare({ disk_total_bytes: 1000, disk_free_bytes: 15 })).toBe(0.015);
  });
});

describe('byte sizes', () => {
  it.each<[number, string]>([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [150 * 1024, '150 KB'],
    [5 * 1024 ** 5, '5120 TB'],
    [0, '0 B'],
  ])('%s bytes read %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('invite badges', () => {
  const inv = (over: object) => ({ used_at: null, used_by_email: null, expires_at: NOW + DAY, ...over });
  it.each<[string, object, string, string, boolean]>([
    ['used after it expired', { used_at: NOW - DAY, used_by_email: 'dad@x.cn', expires_at: NOW - 2 * DAY }, '已被 dad@x.cn 使用', 'green', false],
    ['expired', { expires_at: NOW - 1 }, '已过期', 'gray', true],
    ['1 ms left', { expires_at: NOW + 1 }, '1 天后过期', 'amber', true],
    ['due right now', { expires_at: NOW }, '1 天后过期', 'amber', true],
    ['one day and 1 ms left', { expires_at: NOW + 86_400_001 }, '2 天后过期', 'amber', true],
    ['exactly 7 days left', { expires_at: NOW + 7 * DAY }, '7 天后过期', 'amber', true],
  ])('%s', (_, over, text, tone, voidable) => {
    expect(inviteBadge(inv(over), NOW)).toEqual({ text, tone });
    expect(canVoid(inv(over))).toBe(voidable);
  });

  it('sends a blank note as none and names the recipient', () => {
    expect(inviteNote('   ')).toBeNull();
    expect(inviteNote('  给爸爸 ')).toBe('给爸爸');
    expect(inviteRecipient(null)).toBe('对方');
    expect(inviteRecipient('给爸爸')).toBe('「给爸爸」');
  });
});

describe('updateStatusText', () => {
  const base: UpdateInfo = {
    current: '0.5.0',
    disabled: null,
    install_blocked: null,
    phase: 'idle',
    checked_at: null,
    available: null,
    downloaded: 0,
    total: null,
    error: null,
  };
  const avail = { version: '0.6.0', date: null, notes: [] };
  it.each<[string, Partial<UpdateInfo>, string, string | null]>([
    ['disabled wins over everything', { disabled: '开发构建不检查更新', phase: 'checking', available: avail }, '开发构建不检查更新', null],
    ['checking', { phase: 'checking', error: 'x' }, '正在检查更新…', null],
    ['downloading', { phase: 'downloading', available: avail }, '正在下载 v0.6.0', 'blue'],
    ['installing without a known update', { phase: 'installing' }, '正在安装 v', 'blue'],
    ['available', { available: avail, error: 'x' }, '有新版本 v0.6.0', 'blue'],
    ['failed', { error: '连不上', checked_at: NOW - 60_000 }, '检查更新失败：连不上', 'red'],
    ['checked', { checked_at: NOW - 5 * 60_000 }, '已是最新版本 · 5 分钟前检查过', null],
    ['never checked', {}, '还没有检查过更新', null],
  ])('%s', (_, over, text, tone) => expect(updateStatusText({ ...base, ...over }, NOW)).toEqual({ text, tone }));

  it('caps the download bar and leaves it open without a total', () => {
    expect(downloadShare({ downloaded: 50, total: 200 })).toBe(25);
    expect(downloadShare({ downloaded: 300, total: 200 })).toBe(100);
    expect(downloadShare({ downloaded: 300, total: null })).toBeNull();
  });
});

describe('about page texts', () => {
  it('writes release dates without leading zeros', () => {
    expect(releaseDate('2025-03-07')).toBe('2025 年 3 月 7 日');
    expect(releaseDate('2025-12-31')).toBe('2025 年 12 月 31 日');
    expect(releaseDate('soon')).toBe('soon');
  });

  it('names the build and the platform', () => {
    const info = { version: '0.5.0', commit: 'abc1234', debug: true, os: 'linux', arch: 'x86_64', data_dir: '/d', log_dir: null, isolated: false, server: 'https://s' };
    expect(platformText(info)).toBe('Linux · x86_64');
    expect(platformText({ os: 'haiku', arch: 'arm' })).toBe('haiku · arm');
    expect(versionCopyText(info)).toBe('Torvanel 0.5.0 (abc1234) · 开发构建 · Linux · x86_64');
    expect(versionCopyText({ ...info, commit: '', debug: false })).toBe('Torvanel 0.5.0 · 发布构建 · Linux · x86_64');
    expect(withoutScheme('https://sync.example.com:8443')).toBe('sync.example.com:8443');
    expect(withoutScheme('http://127.0.0.1:9')).toBe('127.0.0.1:9');
  });
});

describe('ReleaseNotesView', () => {
  it('reads the subset line by line', () => {
    expect(parseReleaseNotes('### 新功能\n- 第一条\n  接着写\n* 第二条\n\n## 不是标题\n一段\n两行\n\n#### 也是标题')).toEqual([
      { kind: 'heading', text: '新功能' },
      { kind: 'list', items: ['第一条接着写', '第二条'] },
      { kind: 'paragraph', text: '## 不是标题一段两行' },
      { kind: 'heading', text: '也是标题' },
    ]);
    // A list closes at an unindented line; trailing blanks are dropped.
    expect(parseReleaseNotes('- a  \nb\n-no blank')).toEqual([
      { kind: 'list', items: ['a'] },
      { kind: 'paragraph', text: 'b-no blank' },
    ]);
  });

  it('builds elements: markup in notes stays text and links are not links', () => {
    const html = renderToStaticMarkup(
      <ReleaseNotesView notes={'- 修复 `sync` **崩溃**\n<img src=x onerror=alert(1)>\n看 [说明](javascript:alert(1))'} />,
    );
    expect(html).toContain('<code');
    expect(html).toContain('<strong class="font-semibold">崩溃</strong>');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).not.toContain('<img');
    expect(html).not.toContain('<a');
    expect(html).not.toContain('javascript:');
    expect(html).toContain('看 说明');
  });
});

describe('dialog rules', () => {
  it.each<[string, string, boolean, boolean, boolean]>([
    ['the word', '清除', true, false, true],
    ['the word and a trailing blank', '清除 ', true, false, true],
    ['a blank inside', '清 除', true, false, false],
    ['before the preview', '清除', false, false, false],
    ['while busy', '清除', true, true, false],
  ])('wipe with %s', (_, confirm, previewLoaded, busy, ok) => expect(canWipe({ confirm, previewLoaded, busy })).toBe(ok));

  it.each<[string, string, string, boolean, boolean]>([
    ['word and password', '注销', 'pw', true, true],
    ['no password', '注销', '', true, false],
    ['before the preview', '注销', 'pw', false, false],
    ['the wipe word', '清除', 'pw', true, false],
  ])('delete with %s', (_, confirm, password, previewLoaded, ok) =>
    expect(canDeleteAccount({ confirm, password, previewLoaded, busy: false })).toBe(ok),
  );

  it('connect and switch need their fields and no running call', () => {
    expect(canConnect({ email: 'a@b.c', password: 'p', busy: false })).toBe(true);
    expect(canConnect({ email: '', password: 'p', busy: false })).toBe(false);
    expect(canConnect({ email: 'a@b.c', password: '', busy: false })).toBe(false);
    expect(canConnect({ email: 'a@b.c', password: 'p', busy: true })).toBe(false);
    expect(canSwitch({ password: 'p', secretKey: 'ZQ1', busy: false })).toBe(true);
    expect(canSwitch({ password: 'p', secretKey: '', busy: false })).toBe(false);
    expect(canSwitch({ password: '', secretKey: 'ZQ1', busy: false })).toBe(false);
    expect(canSwitch({ password: 'p', secretKey: 'ZQ1', busy: true })).toBe(false);
  });

  it('trims a pasted invite code and sends an empty one as null', () => {
    expect(inviteCodeArg(' ABCD-EFGH \n')).toBe('ABCD-EFGH');
    expect(inviteCodeArg('   ')).toBeNull();
    expect(inviteCodeArg('')).toBeNull();
  });

  it('words the switch toast', () => {
    expect(switchDoneText(true, { imported: 12, skipped_files: 2, backup_dir: '/b' })).toEqual({
      title: '已改用这个账号，并入 12 个条目',
      description: '2 个文件的原文件不在本机，没有并入。原来的保险库已备份到 /b',
    });
    expect(switchDoneText(false, { imported: 0, skipped_files: 0, backup_dir: '/b' })).toEqual({
      title: '已改用这个账号',
      description: '原来的保险库已备份到 /b',
    });
  });
});

describe('UpdateSummaryRow', () => {
  const info: UpdateInfo = {
    current: '0.5.0',
    disabled: null,
    install_blocked: null,
    phase: 'idle',
    checked_at: null,
    available: null,
    downloaded: 0,
    total: null,
    error: null,
  };
  const row = (over: Partial<UpdateInfo>) => renderToStaticMarkup(<UpdateSummaryRow info={{ ...info, ...over }} onOpenAbout={() => {}} />);

  it('offers a check, the update, or nothing when updates are off', () => {
    expect(row({})).toMatch(/当前版本 <span class="font-mono">v0.5.0<\/span>/u);
    expect(row({})).toContain('检查更新');
    expect(row({ phase: 'checking' })).toMatch(/<button[^>]*disabled=""[^>]*>.*检查更新/u);
    expect(row({ available: { version: '0.6.0', date: null, notes: [] } })).toContain('查看更新');
    expect(row({ available: { version: '0.6.0', date: null, notes: [] } })).toContain('data-tone="blue"');
    expect(row({ error: '连不上' })).toContain('检查更新失败：连不上');
    expect(row({ disabled: '开发构建不检查更新' })).not.toContain('<button');
  });
});

describe('ReleaseNotesView on arbitrary text', () => {
  it('never throws and never builds an element the notes did not ask for', () => {
    const alphabet = ['<', '>', '/', '"', "'", '=', '[', ']', '(', ')', '`', '*', '#', '-', ' ', '\n', '\t', '&', 'a', 'img', 'script', 'javascript:', '文'];
    let seed = 46;
    const next = () => (seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31);
    for (let round = 0; round < 1500; round++) {
      const length = next() % 60;
      let notes = '';
      for (let i = 0; i < length; i++) notes += alphabet[next() % alphabet.length];
      const html = renderToStaticMarkup(<ReleaseNotesView notes={notes} />);
      const tags = new Set([...html.matchAll(/<([a-z]+)/gu)].map((m) => m[1]));
      for (const tag of tags) expect(['div', 'p', 'ul', 'li', 'code', 'strong']).toContain(tag);
    }
  });
});

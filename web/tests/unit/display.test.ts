import { describe, expect, it } from 'vitest';
import { expiryBadge, relativeTime } from '../../src/lib/dates';
import { biometricIssueText, biometricWord, fileBrowserWord, isMac } from '../../src/lib/platform';
import { markTone, providerLabel, providerMark, stringHash } from '../../src/lib/providers';
import { acceleratorText, modKeyText, withShortcut } from '../../src/lib/shortcuts';
import { versionLabel } from '../../src/lib/version';
import { windowForHash, previewIdFromHash } from '../../src/router';

describe('platform wording', () => {
  it('tells macOS by "Mac" in the user agent', () => {
    expect(isMac('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15')).toBe(true);
    expect(isMac('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)')).toBe(false);
  });

  it('uses Linux words off macOS', () => {
    expect(biometricWord(true)).toBe('Touch ID');
    expect(biometricWord(false)).toBe('生物识别');
    expect(fileBrowserWord(true)).toBe('访达');
    expect(fileBrowserWord(false)).toBe('文件管理器');
  });

  it.each<[string | null, boolean, string]>([
    ['not_enrolled', true, '还没有录入指纹'],
    ['offline', true, 'Touch ID 暂时不可用（合盖或键盘未连接）'],
    ['lockout', true, 'Touch ID 已被锁定'],
    [null, true, 'Touch ID 当前不可用'],
    ['something_new', true, 'Touch ID 当前不可用'],
    ['lockout', false, '生物识别 已被锁定'],
    [null, false, '生物识别 当前不可用'],
  ])('biometricIssueText(%j, mac=%s) = %s', (issue, mac, text) => {
    expect(biometricIssueText(issue, mac)).toBe(text);
  });
});

describe('shortcut texts', () => {
  it.each<[string, string, string]>([
    ['CommandOrControl+Shift+Space', '⇧⌘Space', 'Ctrl+Shift+Space'],
    ['CommandOrControl+Alt+K', '⌥⌘K', 'Ctrl+Alt+K'],
    ['Control+Shift+Numpad5', '⌃⇧Num 5', 'Ctrl+Shift+Num 5'],
    // Modifiers take the fixed order on macOS whatever their order in the text.
    ['Shift+Cmd+Option+Ctrl+A', '⌃⌥⇧⌘A', 'Shift+Cmd+Option+Ctrl+A'],
    ['Super+ArrowUp', '⌘↑', 'Super+↑'],
    ['CmdOrCtrl+Delete', '⌘⌦', 'Ctrl+Del'],
    ['Alt+Insert', '⌥Insert', 'Alt+Ins'],
    ['Command+Enter', '⌘↩', 'Command+Enter'],
    ['Ctrl+Backspace', '⌃⌫', 'Ctrl+Backspace'],
    ['Shift+Tab', '⇧⇥', 'Shift+Tab'],
    ['Alt+Escape', '⌥Esc', 'Alt+Esc'],
    ['CommandOrControl+PageUp', '⌘PgUp', 'Ctrl+PgUp'],
    ['CommandOrControl+PageDown', '⌘PgDn', 'Ctrl+PgDn'],
    ['Ctrl+Minus', '⌃-', 'Ctrl+-'],
    ['Ctrl+Equal', '⌃=', 'Ctrl+='],
    ['Ctrl+BracketLeft', '⌃[', 'Ctrl+['],
    ['Ctrl+BracketRight', '⌃]', 'Ctrl+]'],
    ['Ctrl+Backslash', '⌃\\', 'Ctrl+\\'],
    ['Ctrl+Semicolon', '⌃;', 'Ctrl+;'],
    ['Ctrl+Quote', "⌃'", "Ctrl+'"],
    ['Ctrl+Comma', '⌃,', 'Ctrl+,'],
    ['Ctrl+Period', '⌃.', 'Ctrl+.'],
    ['Ctrl+Slash', '⌃/', 'Ctrl+/'],
    ['Ctrl+Backquote', '⌃`', 'Ctrl+`'],
    ['Alt+ArrowDown', '⌥↓', 'Alt+↓'],
    ['Alt+ArrowLeft', '⌥←', 'Alt+←'],
    ['Alt+ArrowRight', '⌥→', 'Alt+→'],
    ['F5', 'F5', 'F5'],
  ])('%s reads %s on macOS and %s elsewhere', (accel, mac, other) => {
    expect(acceleratorText(accel, true)).toBe(mac);
    expect(acceleratorText(accel, false)).toBe(other);
  });

  it('builds the primary-modifier texts', () => {
    expect(modKeyText('K', true)).toBe('⌘K');
    expect(modKeyText('K', false)).toBe('Ctrl+K');
    expect(modKeyText('Shift+C', true)).toBe('⇧⌘C');
    expect(modKeyText('Shift+C', false)).toBe('Ctrl+Shift+C');
  });

  it('appends a shortcut in full-width parentheses, or nothing without one', () => {
    expect(withShortcut('锁定', 'CommandOrControl+Shift+L', true)).toBe('锁定（⇧⌘L）');
    expect(withShortcut('锁定', 'CommandOrControl+Shift+L', false)).toBe('锁定（Ctrl+Shift+L）');
    expect(withShortcut('锁定', '', false)).toBe('锁定');
    expect(withShortcut('锁定', null, false)).toBe('锁定');
    expect(withShortcut('锁定', undefined, true)).toBe('锁定');
  });
});

describe('expiryBadge', () => {
  // Calendar days count, not 24-hour spans: the hour of "now" must not matter.
  const morning = new Date(2026, 2, 10, 0, 5);
  const night = new Date(2026, 2, 10, 23, 55);

  it.each<[string, string, string]>([
    ['2026-03-10', '今天过期', 'amber'],
    ['2026-03-09', '已过期', 'red'],
    ['2025-12-31', '已过期', 'red'],
    ['2026-03-11', '1 天后过期', 'amber'],
    ['2026-03-17', '7 天后过期', 'amber'],
    ['2026-03-18', '2026-03-18 过期', 'gray'],
    ['2027-01-01', '2027-01-01 过期', 'gray'],
  ])('%s reads %s (%s) at any hour', (date, text, tone) => {
    expect(expiryBadge(date, morning)).toEqual({ text, tone });
    expect(expiryBadge(date, night)).toEqual({ text, tone });
  });

  it('counts across a month end and a daylight-saving change', () => {
    // The unit tests run in Europe/Berlin, where clocks move on 2026-03-29.
    expect(expiryBadge('2026-04-02', new Date(2026, 2, 30, 12))).toEqual({ text: '3 天后过期', tone: 'amber' });
    expect(expiryBadge('2026-03-30', new Date(2026, 2, 28, 23, 30))).toEqual({ text: '2 天后过期', tone: 'amber' });
    expect(expiryBadge('2026-10-26', new Date(2026, 9, 24, 0, 30))).toEqual({ text: '2 天后过期', tone: 'amber' });
  });

  it.each(['', '   ', 'soon', '2026-13-01', '2026-02-30', '2026/03/10', '20260310'])(
    'shows nothing for %j',
    (date) => {
      expect(expiryBadge(date, morning)).toBeNull();
    },
  );

  it('shows nothing without a date', () => {
    expect(expiryBadge(null, morning)).toBeNull();
    expect(expiryBadge(undefined, morning)).toBeNull();
  });
});

describe('relativeTime', () => {
  const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
  const ago = (ms: number) => relativeTime(now - ms, now);
  const s = 1000;
  const m = 60 * s;
  const h = 60 * m;
  const d = 24 * h;

  it.each<[string, number, string]>([
    ['now', 0, '刚刚'],
    ['29 s', 29 * s, '刚刚'],
    ['30 s rounds to a minute', 30 * s, '1 分钟前'],
    ['59 min', 59 * m, '59 分钟前'],
    ['59 min 40 s rounds to an hour', 59 * m + 40 * s, '1 小时前'],
    ['23 h', 23 * h, '23 小时前'],
    ['23 h 40 min rounds to a day', 23 * h + 40 * m, '1 天前'],
    ['29 days', 29 * d, '29 天前'],
    ['in the future', -5 * m, '刚刚'],
  ])('%s', (_name, diff, text) => {
    expect(ago(diff)).toBe(text);
  });

  it('shows the local short date from 30 days on', () => {
    const then = new Date(2025, 2, 7, 9, 30).getTime();
    expect(relativeTime(then, now)).toBe('2025/3/7');
  });
});

describe('providers', () => {
  it('labels listed keys in any letter case and passes others through', () => {
    expect(providerLabel('DeepSeek')).toBe('DeepSeek');
    expect(providerLabel('KIMI')).toBe('Kimi（月之暗面）');
    expect(providerLabel('zhipu')).toMatch(/^GLM（智谱 \/ .+）$/);
    expect(providerLabel('MyProvider')).toBe('MyProvider');
    expect(providerLabel('')).toBe('');
    expect(providerLabel(null)).toBe('');
  });

  it('marks deepseek in any case with a blue D', () => {
    for (const p of ['deepseek', 'DeepSeek', 'DEEPSEEK']) {
      expect(providerMark(p, 'whatever')).toEqual({ key: 'deepseek', tone: 'blue', letter: 'D' });
    }
  });

  it('hashes a name with h = h * 31 + code, modulo 2^32', () => {
    expect(stringHash('')).toBe(0);
    expect(stringHash('ab')).toBe(97 * 31 + 98);
    // Long texts wrap at 2^32 like the reference arithmetic.
    let ref = 0n;
    const text = 'a-rather-long-provider-name-that-overflows-🙂';
    for (const ch of text) ref = (ref * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(stringHash(text)).toBe(Number(ref));
  });

  it('picks an unlisted key tone by hash, the same every time', () => {
    const tones = ['brand', 'green', 'blue', 'violet', 'amber', 'teal'];
    expect(markTone('my-api')).toBe(tones[stringHash('my-api') % 6]);
    expect(providerMark(null, 'My API')).toEqual({ key: 'my api', tone: markTone('my api'), letter: 'M' });
  });

  it('takes the letter from the label, then the fallback, then "?"', () => {
    expect(providerMark('zhipu', null).letter).toBe('G');
    expect(providerMark('qwen', null).letter).toBe('通');
    expect(providerMark('custom', null)).toMatchObject({ key: 'custom', letter: 'C' });
    expect(providerMark(null, '  notes ')).toMatchObject({ letter: 'N' });
    expect(providerMark(null, null)).toMatchObject({ key: '?', letter: '?' });
    expect(providerMark('', '')).toMatchObject({ key: '?', letter: '?' });
  });
});

describe('versionLabel', () => {
  it('adds the commit when there is one', () => {
    expect(versionLabel({ version: '0.5.0', commit: 'abc1234' })).toBe('0.5.0 (abc1234)');
    expect(versionLabel({ version: '0.5.0', commit: '' })).toBe('0.5.0');
  });
});

describe('window routing', () => {
  it.each<[string, string]>([
    ['#/main', 'main'],
    ['', 'main'],
    ['#/', 'main'],
    ['#/unknown', 'main'],
    ['#/panel', 'panel'],
    ['#/panelx?y=1', 'panel'],
    ['#/confirm', 'confirm'],
    ['#/preview?id=abc', 'preview'],
    ['#/webapp', 'webapp'],
    ['#panel', 'main'],
  ])('%j shows the %s window', (hash, kind) => {
    expect(windowForHash(hash)).toBe(kind);
  });

  it('reads the preview item id', () => {
    expect(previewIdFromHash('#/preview?id=0190-ab')).toBe('0190-ab');
    expect(previewIdFromHash('#/preview')).toBeNull();
    expect(previewIdFromHash('#/preview?id=')).toBeNull();
  });
});

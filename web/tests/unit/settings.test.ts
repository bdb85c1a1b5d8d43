import { describe, expect, it } from 'vitest';
import {
  cacheBarWidths,
  cacheSizeLabel,
  choiceValues,
  codePointLength,
  newPasswordProblem,
  patternsToSend,
  secondsLeft,
  splitPatterns,
} from '../../src/pages/settings/model';
import { shortcutFromKeyEvent, type KeyPress } from '../../src/pages/settings/shortcutKeys';

const press = (code: string, mods: string = ''): KeyPress => ({
  code,
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
  metaKey: mods.includes('m'),
});

describe('shortcutFromKeyEvent', () => {
  it.each([
    // code, held (c=Control a=Alt/Option s=Shift m=Meta/Command), mac, modifiers, key, modifier-only
    ['KeyK', 'ms', true, ['CommandOrControl', 'Shift'], 'K', false],
    ['Digit1', 'ca', false, ['CommandOrControl', 'Alt'], '1', false],
    ['Semicolon', 'as', true, ['Alt', 'Shift'], 'Semicolon', false],
    ['KeyP', 'cam', false, ['CommandOrControl', 'Alt', 'Super'], 'P', false],
    ['KeyQ', 'cm', true, ['CommandOrControl', 'Control'], 'Q', false],
    ['Space', 'cs', false, ['CommandOrControl', 'Shift'], 'Space', false],
    ['Escape', 's', false, ['Shift'], 'Escape', false],
    ['F13', '', false, [], 'F13', false],
    ['F24', '', true, [], 'F24', false],
    ['Numpad7', 'c', false, ['CommandOrControl'], 'Numpad7', false],
    ['NumpadEnter', 'c', false, ['CommandOrControl'], 'NumpadEnter', false],
    ['MetaLeft', 'm', true, ['CommandOrControl'], null, true],
    ['ControlRight', 'c', false, ['CommandOrControl'], null, true],
    ['OSLeft', 'm', false, ['Super'], null, true],
    ['ShiftLeft', 's', false, ['Shift'], null, true],
    ['CapsLock', '', false, [], null, true],
    ['Fn', '', true, [], null, true],
    ['FnLock', '', false, [], null, true],
    ['IntlBackslash', 'c', false, ['CommandOrControl'], null, false],
    ['MediaPlayPause', '', false, [], null, false],
    ['F25', 'c', false, ['CommandOrControl'], null, false],
    ['Key', 'c', false, ['CommandOrControl'], null, false],
  ] as const)('%s held %j (mac=%s)', (code, mods, mac, modifiers, key, modifierOnly) => {
    expect(shortcutFromKeyEvent(press(code, mods), mac)).toEqual({ modifiers, key, modifierOnly });
  });
});

describe('setting choices', () => {
  it.each([
    [[1, 5, 15, 30, 60], 10, [1, 5, 10, 15, 30, 60]],
    [[15, 30, 60, 120], 45, [15, 30, 45, 60, 120]],
    [[15, 30, 60, 120], 30, [15, 30, 60, 120]],
    [[0, 15, 30, 60], 240, [0, 15, 30, 60, 240]],
    [[512, 1024, 2048, 5120, 10240], 100, [100, 512, 1024, 2048, 5120, 10240]],
  ])('offered %j with %d', (offered, current, shown) => {
    expect(choiceValues(offered, current)).toEqual(shown);
  });

  it.each([
    [512, '512MB'],
    [1024, '1GB'],
    [1536, '1.5GB'],
    [2048, '2GB'],
    [5120, '5GB'],
    [10240, '10GB'],
    [1100, '1.1GB'],
    [102400, '100GB'],
  ])('cache limit %d MB reads %s', (mb, text) => {
    const { value, unit } = cacheSizeLabel(mb);
    expect(value + unit).toBe(text);
  });
});

describe('cache bar', () => {
  const MB = 1_048_576;
  it.each([
    ['empty', { cached_bytes: 0, pending_bytes: 0, derived_bytes: 0, limit_bytes: 1024 * MB }, 1024, [0, 0, 0]],
    ['parts of the limit', { cached_bytes: 512 * MB, pending_bytes: 256 * MB, derived_bytes: 10.24 * MB, limit_bytes: 1024 * MB }, 1024, [50, 25, 1]],
    ['over the limit', { cached_bytes: 3000 * MB, pending_bytes: 0, derived_bytes: 0, limit_bytes: 1024 * MB }, 1024, [100, 0, 0]],
    ['limit 0 uses the setting', { cached_bytes: 256 * MB, pending_bytes: 0, derived_bytes: 0, limit_bytes: 0 }, 512, [50, 0, 0]],
    ['limit missing uses the setting', { cached_bytes: 256 * MB, pending_bytes: 0, derived_bytes: 0 }, 2048, [12.5, 0, 0]],
  ])('%s', (_name, usage, mb, widths) => {
    expect(cacheBarWidths(usage, mb).map((w) => Math.round(w * 1000) / 1000)).toEqual(widths);
  });
});

describe('secret-file patterns', () => {
  const STORED = ['.env', '.env.*', '*.pem'];
  it.each([
    ['.env，*.pem\ncredentials.json', ['.env', '*.pem', 'credentials.json']],
    [' a ,, b ,\r\n\n c ', ['a', 'b', 'c']],
    ['', []],
    ['，,\n', []],
  ])('%j splits into %j', (text, list) => {
    expect(splitPatterns(text)).toEqual(list);
  });

  it.each([
    ['.env, .env.*, *.pem', null],
    ['.env,.env.*,   *.pem', null],
    ['.env，.env.*\n*.pem\n', null],
    ['.env, *.pem', ['.env', '*.pem']],
    ['.env, .env.*, *.pem, *.key', ['.env', '.env.*', '*.pem', '*.key']],
    ['', []],
  ])('%j against the stored list sends %j', (text, sent) => {
    expect(patternsToSend(text, STORED)).toEqual(sent);
  });
});

describe('new master password', () => {
  it.each([
    ['abcdefghi', 9],
    ['abcdefghi😀', 10],
    ['密码密码密码密码密码', 10],
    ['', 0],
  ])('%j has %d code points', (text, n) => {
    expect(codePointLength(text)).toBe(n);
  });

  it.each([
    ['abcdefghi', 'abcdefghi', '新主密码至少 10 个字符'],
    ['abcdefghi', 'other', '新主密码至少 10 个字符'],
    ['abcdefghi😀', 'abcdefghi😀', null],
    ['abcdefghij', 'abcdefghik', '两次输入的新主密码不一致'],
  ])('%j / %j', (next, repeat, problem) => {
    expect(newPasswordProblem(next, repeat)).toBe(problem);
  });
});

describe('Secret Key countdown', () => {
  it.each([
    [0, 60],
    [1, 60],
    [999, 60],
    [1000, 59],
    [59_000, 1],
    [59_001, 1],
    [59_999, 1],
    [60_000, 0],
    [75_000, 0],
  ])('%d ms after the reveal leaves %d s', (elapsed, left) => {
    expect(secondsLeft(1_000_000 + 60_000, 1_000_000 + elapsed)).toBe(left);
  });
});

describe('settings record', () => {
  it('fills keys a record leaves out or mistypes with the defaults', async () => {
    const { withDefaults, SETTING_DEFAULTS } = await import('../../src/pages/settings/model');
    const filled = withDefaults({ auto_lock_minutes: 5, secret_patterns: null, repo_root: '~/src', extra: 1 });
    expect(filled).toEqual({ ...SETTING_DEFAULTS, auto_lock_minutes: 5, repo_root: '~/src', extra: 1 });
  });
});

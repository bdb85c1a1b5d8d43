import { describe, expect, it } from 'vitest';
import { panelDigit, webAppHost, webAppLetter, webAppPath, webAppPlace, webAppTone, WEBAPP_TONES } from '../../src/lib/webapps';

describe('web-app addresses', () => {
  it.each([
    // address, host, path
    ['https://github.com/', 'github.com', ''],
    ['https://github.com', 'github.com', ''],
    ['http://127.0.0.1:8080/page/a', '127.0.0.1:8080', '/page/a'],
    ['https://example.org:443/x', 'example.org', '/x'],
    ['https://admin.example.com/dash/board/', 'admin.example.com', '/dash/board/'],
    // Sign-in tokens in the query or fragment never reach the strip.
    ['https://app.example.com/callback?code=s3cr3t&state=1', 'app.example.com', '/callback'],
    ['https://app.example.com/#access_token=abc', 'app.example.com', ''],
    ['https://app.example.com/in?x=1#access_token=abc', 'app.example.com', '/in'],
    // Not parsable: the text between the scheme and the first "/", no path.
    ['not a url', 'not a url', ''],
    ['https://exa mple.com/path', 'exa mple.com', ''],
    ['example.com/path', 'example.com', ''],
    ['', '', ''],
  ])('%s → host %s, path %s', (url, host, path) => {
    expect(webAppHost(url)).toBe(host);
    expect(webAppPath(url)).toBe(path);
    expect(webAppPlace(url)).toBe(host + path);
  });
});

describe('web-app icon', () => {
  it.each([
    [{ name: '  notion ', url: 'https://www.notion.so/' }, 'N'],
    [{ name: '', url: 'https://github.com/' }, 'G'],
    [{ name: '   ', url: 'https://linear.app/' }, 'L'],
    [{ name: '', url: '' }, '?'],
    [{ name: 'ünter', url: 'https://x.example/' }, 'Ü'],
    [{ name: '飞书', url: 'https://x.example/' }, '飞'],
    [{ name: '😀 fun', url: 'https://x.example/' }, '😀'],
  ])('%o shows %s', (app, letter) => {
    expect(webAppLetter(app)).toBe(letter);
  });

  it('picks the colour by the unsigned 32-bit hash of the address alone', () => {
    // h = h × 31 + unit, kept to 32 bits; computed here the long way with BigInt.
    const reference = (url: string) => {
      let h = 0n;
      for (const unit of Array.from({ length: url.length }, (_, i) => url.charCodeAt(i))) h = (h * 31n + BigInt(unit)) % 2n ** 32n;
      return WEBAPP_TONES[Number(h % 6n)];
    };
    const urls = ['', 'a', 'https://github.com/', 'https://gitlab.com/', 'https://www.notion.so/', 'https://linear.app/', 'https://例子.测试/路径', 'https://x.example/' + 'z'.repeat(500)];
    for (const url of urls) expect(webAppTone(url), url).toBe(reference(url));
    expect(webAppTone('')).toBe('brand');
    // "a" = 97, 97 mod 6 = 1.
    expect(webAppTone('a')).toBe('green');
    expect(new Set(urls.map(webAppTone)).size).toBeGreaterThan(1);
  });

  it('gives the first five places the digits 5 to 9', () => {
    expect([-1, 0, 1, 4, 5, 11].map(panelDigit)).toEqual([null, 5, 6, 9, null, null]);
  });
});

import { gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../src/bridge/api';
import { errorCode, errorMessage } from '../../src/bridge/errors';
import { onEvent } from '../../src/bridge/events';
import { ipcTransport, setTransport } from '../../src/bridge/transport';
import { createStubTransport } from '../support/stubTransport';

type FetchArgs = [url: string, init: RequestInit];

function answer(status: number, body: BodyInit | null, type = 'application/json') {
  return vi.fn(async (..._a: FetchArgs) => new Response(body, { status, headers: { 'content-type': type } }));
}

describe('ipc transport', () => {
  beforeEach(() => setTransport(ipcTransport));
  afterEach(() => vi.unstubAllGlobals());

  it('posts the JSON argument object to ipc://localhost/<command>', async () => {
    const fetch = answer(200, JSON.stringify({ initialized: false }));
    vi.stubGlobal('fetch', fetch);
    await expect(api.status()).resolves.toEqual({ initialized: false });
    await api.unlockWithPassword('pw', '');
    expect(fetch.mock.calls[0]![0]).toBe('ipc://localhost/status');
    expect(fetch.mock.calls[0]![1]).toMatchObject({ method: 'POST', body: '{}' });
    const [url, init] = fetch.mock.calls[1]!;
    expect(url).toBe('ipc://localhost/unlock_with_password');
    expect(JSON.parse(init.body as string)).toEqual({ password: 'pw', secretKey: null });
  });

  it('inflates an answer marked as gzip-compressed', async () => {
    const rows = Array.from({ length: 500 }, (_, i) => ({ id: `item-${i}`, title: `标题 ${i}` }));
    const packed = gzipSync(Buffer.from(JSON.stringify(rows)));
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(packed, { status: 200, headers: { 'content-type': 'application/json', 'x-zq-encoding': 'gzip' } })),
    );
    await expect(api.listItems()).resolves.toEqual(rows);
  });

  it('reads an empty 2xx body as null', async () => {
    vi.stubGlobal('fetch', answer(200, ''));
    await expect(api.lock()).resolves.toBeNull();
  });

  it('sends raw bytes with the x-zq-name header and reads raw bytes back', async () => {
    const save = answer(200, JSON.stringify(null));
    vi.stubGlobal('fetch', save);
    const bytes = new Uint8Array([7, 0, 9]);
    await expect(api.fileSaveCopy(bytes, '报告.pdf')).resolves.toBeNull();
    const [url, init] = save.mock.calls[0]!;
    expect(url).toBe('ipc://localhost/file_save_copy');
    expect(init.body).toBe(bytes);
    expect((init.headers as Record<string, string>)['x-zq-name']).toBe('%E6%8A%A5%E5%91%8A.pdf');

    const content = answer(200, new Uint8Array([1, 2, 250]), 'application/octet-stream');
    vi.stubGlobal('fetch', content);
    const got = await api.fileContent('f');
    expect(got).toBeInstanceOf(Uint8Array);
    expect([...got]).toEqual([1, 2, 250]);
    expect(JSON.parse(content.mock.calls[0]![1].body as string)).toEqual({ id: 'f' });
  });

  it.each<[string, number[]]>([
    ['JPEG bytes', [0xff, 0xd8, 0xff, 0xe0, 0x7b]],
    ['an empty answer (no thumbnail)', []],
  ])('reads file_thumb as raw bytes: %s', async (_name, body) => {
    // The thumbnail is no JSON: reading it as such would turn every answer into a failure.
    const thumb = answer(200, new Uint8Array(body), 'image/jpeg');
    vi.stubGlobal('fetch', thumb);
    const got = await api.fileThumb('t');
    expect(got).toBeInstanceOf(Uint8Array);
    expect([...got]).toEqual(body);
    expect(thumb.mock.calls[0]![0]).toBe('ipc://localhost/file_thumb');
    expect(JSON.parse(thumb.mock.calls[0]![1].body as string)).toEqual({ id: 't' });
  });

  it.each<[string, number, string, unknown, string | undefined, string]>([
    ['a command failure', 400, '{"code":"locked","message":"保险库已锁定"}',
      { code: 'locked', message: '保险库已锁定' }, 'locked', '保险库已锁定'],
    ['a framework failure as a JSON string', 400, '"Command nope not found"',
      'Command nope not found', undefined, 'Command nope not found'],
    ['a framework failure as plain text', 500, 'invalid args `id` for command `get_item`: missing',
      'invalid args `id` for command `get_item`: missing', undefined,
      'invalid args `id` for command `get_item`: missing'],
  ])('rejects with %s', async (_name, status, body, failure, code, message) => {
    vi.stubGlobal('fetch', answer(status, body));
    const err = await api.getItem('x').then(
      () => expect.unreachable(),
      (e: unknown) => e,
    );
    expect(err).toEqual(failure);
    expect(errorCode(err)).toBe(code);
    expect(errorMessage(err)).toBe(message);
  });

  it('turns a request that never arrives into a plain-text failure', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Load failed'))));
    const err = await api.status().catch((e: unknown) => e);
    expect(err).toBe('Load failed');
    expect(errorCode(err)).toBeUndefined();
  });

  it('delivers events dispatched by the native side to every listener of that name', async () => {
    const page: { __TORVANEL_EVENT__?: (n: string, p: unknown) => void } = {
      // A placeholder from the user script is replaced by the page's dispatcher.
      __TORVANEL_EVENT__: () => {},
    };
    vi.stubGlobal('window', page);
    const seen: unknown[] = [];
    const off1 = await onEvent('navigate', (p) => seen.push(['a', p]));
    const off2 = await onEvent('navigate', (p) => seen.push(['b', p]));
    await onEvent('items-changed', () => seen.push('items'));
    page.__TORVANEL_EVENT__!('navigate', 'settings');
    off1();
    page.__TORVANEL_EVENT__!('navigate', 'about');
    page.__TORVANEL_EVENT__!('unknown-event', 1);
    off2();
    page.__TORVANEL_EVENT__!('navigate', 'quota');
    expect(seen).toEqual([['a', 'settings'], ['b', 'settings'], ['b', 'about']]);
  });

  it('keeps delivering when one listener throws', async () => {
    const page: { __TORVANEL_EVENT__?: (n: string, p: unknown) => void } = {};
    vi.stubGlobal('window', page);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const offs = [
      await onEvent('webapp-url', () => {
        throw new Error('boom');
      }),
      await onEvent('webapp-url', (p) => seen.push(p)),
    ];
    page.__TORVANEL_EVENT__!('webapp-url', { id: 'w', url: 'https://x' });
    expect(seen).toEqual([{ id: 'w', url: 'https://x' }]);
    offs.forEach((off) => off());
    spy.mockRestore();
  });
});

describe('stub transport', () => {
  it('records calls and emits events to subscribers until they unsubscribe', async () => {
    const stub = createStubTransport();
    const previous = setTransport(stub);
    try {
      const got: unknown[] = [];
      const off = await onEvent('preview-open', (p) => got.push(p));
      stub.emit('preview-open', { id: 'f1' });
      off();
      stub.emit('preview-open', { id: 'f2' });
      expect(got).toEqual([{ id: 'f1' }]);
      expect(stub.listenerCount('preview-open')).toBe(0);
    } finally {
      setTransport(previous);
    }
  });
});

describe('error readers', () => {
  it.each<[unknown, string, string | undefined]>([
    [{ code: 'busy', message: '正在检查更新' }, '正在检查更新', 'busy'],
    [{ message: '无代码' }, '无代码', undefined],
    ['plain text', 'plain text', undefined],
    [new Error('boom'), 'boom', undefined],
    [42, '42', undefined],
    [null, 'null', undefined],
    [undefined, 'undefined', undefined],
  ])('reads %j', (failure, message, code) => {
    expect(errorMessage(failure)).toBe(message);
    expect(errorCode(failure)).toBe(code);
  });
});

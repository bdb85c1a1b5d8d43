import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../src/bridge/api';
import { setTransport, ipcTransport } from '../../src/bridge/transport';
import { createStubTransport, type StubTransport } from '../support/stubTransport';

let stub: StubTransport;
beforeEach(() => {
  stub = createStubTransport();
  setTransport(stub);
});
afterEach(() => {
  setTransport(ipcTransport);
});

// Which command each method sends, and with which keys and types, is checked
// against the back end's own table in contract.test.ts; these are the
// bridge's behaviours beyond that: null substitution, raw bytes, failures.

const obj = { k: 1 };

type AnyMethod = (...a: unknown[]) => Promise<unknown>;
const method = (name: string) => (api as unknown as Record<string, AnyMethod>)[name]!;

async function sent(name: string, ...params: unknown[]) {
  stub.calls.length = 0;
  await method(name)(...params);
  expect(stub.calls).toHaveLength(1);
  return stub.calls[0]!;
}

describe('api', () => {
  it.each<[string, unknown[], Record<string, unknown>]>([
    ['unlockWithPassword', ['pw', ''], { password: 'pw', secretKey: null }],
    ['unlockWithPassword', ['pw'], { password: 'pw', secretKey: null }],
    ['unlockWithPassword', ['pw', ' '], { password: 'pw', secretKey: ' ' }],
    ['recover', ['rc', 'np', ''], { recoveryCode: 'rc', newPassword: 'np', secretKey: null }],
    ['listItems', [], { itemType: null }],
    ['listItems', [null], { itemType: null }],
    ['noteEntrySave', ['i', obj], { id: 'i', entry: obj, password: null }],
    ['adminCreateInvite', [''], { note: null }],
    ['adminCreateInvite', [], { note: null }],
    ['adminUpdateUser', ['u'], { id: 'u', disabled: null, quotaBytes: null }],
    ['adminUpdateUser', ['u', false, 0], { id: 'u', disabled: false, quotaBytes: 0 }],
    ['sshImport', [], { path: null, pem: null, passphrase: null, name: null, groupId: null }],
    ['sshImport', ['', '', '', '', ''], { path: '', pem: '', passphrase: null, name: null, groupId: null }],
    ['sshGenerate', ['n', '', ''], { name: 'n', comment: null, groupId: null }],
    ['sshGenerate', ['n'], { name: 'n', comment: null, groupId: null }],
    ['sshExport', ['i', '/p', ''], { id: 'i', path: '/p', passphrase: null }],
    ['repoRefresh', [], { ids: null }],
    ['repoRun', ['clone'], { op: 'clone', ids: null, root: null }],
    ['repoRun', ['clone', [], ''], { op: 'clone', ids: [], root: null }],
    ['repoSetLocal', ['r'], { id: 'r', localPath: null, autoPull: null, hidden: null }],
    ['repoSetLocal', ['r', '', false], { id: 'r', localPath: '', autoPull: false, hidden: null }],
    ['repoPickFolder', [], { title: null, start: null }],
    ['secretList', [], { repoId: null }],
    ['quotaRefresh', [], { ids: [], interactive: false }],
    ['webAppSave', [undefined, 'n', 'u'], { id: null, name: 'n', url: 'u' }],
    ['webAppSave', [null, 'n', 'u'], { id: null, name: 'n', url: 'u' }],
    ['syncConnect', [{ email: 'e', password: 'p', inviteCode: '', mode: 'register', extra: 1 }],
      { email: 'e', password: 'p', inviteCode: null, mode: 'register', extra: 1 }],
    ['syncConnect', [{ email: 'e', password: 'p', mode: 'login' }],
      { email: 'e', password: 'p', mode: 'login', inviteCode: null }],
  ])('%s substitutes null for left-out or empty values %#', async (name, params, args) => {
    expect((await sent(name, ...params)).args).toEqual(args);
  });

  it('passes texts through untrimmed and the caller objects unchanged', async () => {
    const login = { email: ' e ', password: ' p ', secretKey: ' s ' };
    const call = await sent('syncLoginNewDevice', login);
    expect(call.args).toEqual(login);
  });

  it('asks for raw bytes from file_content and answers them unchanged', async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    stub.answers.set('file_content', bytes);
    await expect(api.fileContent('f')).resolves.toBe(bytes);
    expect(stub.calls[0]).toMatchObject({ command: 'file_content', args: { id: 'f' }, rawAnswer: true });
  });

  it('sends file_save_copy as a raw body with the name percent-encoded in x-zq-name', async () => {
    const bytes = new Uint8Array([0, 255, 10]);
    stub.answers.set('file_save_copy', '/home/u/照片 1.jpg');
    await expect(api.fileSaveCopy(bytes, "照片 (1)!~*'.jpg")).resolves.toBe('/home/u/照片 1.jpg');
    const call = stub.calls[0]!;
    expect(call.command).toBe('file_save_copy');
    expect(call.args).toBeUndefined();
    expect(call.bytes).toBe(bytes);
    expect(call.headers).toEqual({ 'x-zq-name': "%E7%85%A7%E7%89%87%20(1)!~*'.jpg" });
  });

  it('rejects with the failure value unchanged', async () => {
    const failure = { code: 'locked', message: '保险库已锁定' };
    stub.failures.set('status', failure);
    await expect(api.status()).rejects.toBe(failure);
  });

  it('sends concurrent calls at once and lets answers arrive in any order', async () => {
    const release: Record<string, (v: unknown) => void> = {};
    stub.answers.set('get_item', (c: { args?: Record<string, unknown> }) =>
      new Promise((r) => (release[c.args!.id as string] = r)),
    );
    const a = api.getItem('a');
    const b = api.getItem('b');
    expect(stub.calls.map((c) => c.args)).toEqual([{ id: 'a' }, { id: 'b' }]);
    await Promise.resolve();
    release.b!('B');
    await expect(b).resolves.toBe('B');
    release.a!('A');
    await expect(a).resolves.toBe('A');
  });
});

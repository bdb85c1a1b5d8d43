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

type Case = [method: string, params: unknown[], command: string, args: Record<string, unknown>];

const obj = { k: 1 };
const rows = [{ title: 't' }];

// Every command of the contract: method, positional parameters, and what goes out.
const CONTRACT: Case[] = [
  ['copyText', ['x'], 'copy_text', { text: 'x' }],
  ['getSettings', [], 'get_settings', {}],
  ['hidePanel', [], 'hide_panel', {}],
  ['openMainWindow', [], 'open_main_window', {}],
  ['updateSettings', [{ auto_lock_minutes: 5 }], 'update_settings_cmd', { patch: { auto_lock_minutes: 5 } }],
  ['status', [], 'status', {}],
  ['createVault', ['pw', null, true], 'create_vault', { password: 'pw', email: null, withRecoveryCode: true }],
  ['unlockWithPassword', ['pw', 'SK'], 'unlock_with_password', { password: 'pw', secretKey: 'SK' }],
  ['unlockWithBiometric', [], 'unlock_with_biometric', {}],
  ['lock', [], 'lock', {}],
  ['setBiometric', [true], 'set_biometric', { enabled: true }],
  ['changePassword', ['a', 'b'], 'change_password', { oldPassword: 'a', newPassword: 'b' }],
  ['recover', ['RC', 'np', 'SK'], 'recover', { recoveryCode: 'RC', newPassword: 'np', secretKey: 'SK' }],
  ['listItems', ['note'], 'list_items', { itemType: 'note' }],
  ['searchItems', [' q '], 'search_items', { query: ' q ' }],
  ['listTrash', [], 'list_trash', {}],
  ['getItem', ['i'], 'get_item', { id: 'i' }],
  ['revealField', ['i', 'key'], 'reveal_field', { id: 'i', field: 'key' }],
  ['copyField', ['i', 'key'], 'copy_field', { id: 'i', field: 'key' }],
  ['secretKeyReveal', ['pw'], 'secret_key_reveal', { password: 'pw' }],
  ['secretKeyCopy', ['pw'], 'secret_key_copy', { password: 'pw' }],
  ['createItem', ['api_key', obj], 'create_item', { itemType: 'api_key', data: obj }],
  ['updateItem', ['i', obj], 'update_item', { id: 'i', data: obj }],
  ['deleteItem', ['i'], 'delete_item', { id: 'i' }],
  ['restoreItem', ['i'], 'restore_item', { id: 'i' }],
  ['purgeItem', ['i'], 'purge_item', { id: 'i' }],
  ['groupList', ['repo'], 'group_list', { kind: 'repo' }],
  ['groupCreate', ['ssh_key', 'n'], 'group_create', { kind: 'ssh_key', name: 'n' }],
  ['groupRename', ['i', 'n'], 'group_rename', { id: 'i', name: 'n' }],
  ['groupDelete', ['i'], 'group_delete', { id: 'i' }],
  ['noteEntryFlags', ['i'], 'note_entry_flags', { id: 'i' }],
  ['noteEntrySave', ['i', obj, obj], 'note_entry_save', { id: 'i', entry: obj, password: obj }],
  ['noteEntrySetPassword', ['i', 'e', obj], 'note_entry_set_password', { id: 'i', entryId: 'e', password: obj }],
  ['noteEntryReveal', ['i', 'e'], 'note_entry_reveal', { id: 'i', entryId: 'e' }],
  ['noteEntryCopy', ['i', 'e'], 'note_entry_copy', { id: 'i', entryId: 'e' }],
  ['noteEntryDelete', ['i', 'e'], 'note_entry_delete', { id: 'i', entryId: 'e' }],
  ['noteEntryMove', ['i', 'e', 2], 'note_entry_move', { id: 'i', entryId: 'e', to: 2 }],
  ['noteHistoryList', ['i', 'e'], 'note_history_list', { id: 'i', entryId: 'e' }],
  ['noteHistoryReveal', ['i', 'e', 1], 'note_history_reveal', { id: 'i', entryId: 'e', index: 1 }],
  ['noteHistoryCopy', ['i', 'e', 1], 'note_history_copy', { id: 'i', entryId: 'e', index: 1 }],
  ['noteHistoryRestore', ['i', 'e', 1], 'note_history_restore', { id: 'i', entryId: 'e', index: 1 }],
  ['noteConvertPreview', ['i'], 'note_convert_preview', { id: 'i' }],
  ['noteConvert', ['i', rows], 'note_convert', { id: 'i', rows }],
  ['noteOpenLink', ['u'], 'note_open_link', { url: 'u' }],
  ['noteOpenEntryUrl', ['u'], 'note_open_entry_url', { url: 'u' }],
  ['syncInfo', [], 'sync_info', {}],
  [
    'syncConnect',
    [{ email: 'e', password: 'p', inviteCode: 'C', mode: 'login' }],
    'sync_connect',
    { email: 'e', password: 'p', inviteCode: 'C', mode: 'login' },
  ],
  [
    'syncLoginNewDevice',
    [{ email: 'e', password: 'p', secretKey: 's' }],
    'sync_login_new_device',
    { email: 'e', password: 'p', secretKey: 's' },
  ],
  [
    'syncSwitchAccount',
    [{ email: 'e', password: 'p', secretKey: 's', merge: true }],
    'sync_switch_account',
    { email: 'e', password: 'p', secretKey: 's', merge: true },
  ],
  ['syncNow', [], 'sync_now', {}],
  ['syncCancelLogin', [], 'sync_cancel_login', {}],
  ['syncDisconnect', [], 'sync_disconnect', {}],
  ['listDevices', [], 'list_devices', {}],
  ['revokeDevice', ['d'], 'revoke_device', { id: 'd' }],
  ['adminCreateInvite', ['n'], 'admin_create_invite', { note: 'n' }],
  ['adminListInvites', [], 'admin_list_invites', {}],
  ['adminDeleteInvite', ['i'], 'admin_delete_invite', { id: 'i' }],
  ['adminListUsers', [], 'admin_list_users', {}],
  ['adminUpdateUser', ['u', true, 10], 'admin_update_user', { id: 'u', disabled: true, quotaBytes: 10 }],
  ['adminDeleteUser', ['u'], 'admin_delete_user', { id: 'u' }],
  ['adminStats', [], 'admin_stats', {}],
  ['filePick', [true], 'file_pick', { folder: true }],
  ['fileScan', [['/a']], 'file_scan', { paths: ['/a'] }],
  ['fileImport', [['/a'], obj], 'file_import', { paths: ['/a'], options: obj }],
  ['fileGet', ['i'], 'file_get', { id: 'i' }],
  ['fileUpdate', ['i', obj], 'file_update', { id: 'i', patch: obj }],
  ['fileThumb', ['i'], 'file_thumb', { id: 'i' }],
  ['fileContent', ['i'], 'file_content', { id: 'i' }],
  ['fileExport', ['i'], 'file_export', { id: 'i' }],
  ['fileSetOffline', ['i', false], 'file_set_offline', { id: 'i', offline: false }],
  ['fileOpenPreview', ['i'], 'file_open_preview', { id: 'i' }],
  ['fileVerify', [], 'file_verify', {}],
  ['fileVerifyPassword', ['pw'], 'file_verify_password', { password: 'pw' }],
  ['fileVerified', [], 'file_verified', {}],
  ['fileTransfer', [], 'file_transfer', {}],
  ['fileTransferPause', [true], 'file_transfer_pause', { paused: true }],
  ['fileCacheInfo', [], 'file_cache_info', {}],
  ['fileCacheClear', [], 'file_cache_clear', {}],
  ['fileShred', [['/a']], 'file_shred', { paths: ['/a'] }],
  ['sshScan', [], 'ssh_scan', {}],
  [
    'sshImport',
    ['/k', 'PEM', 'pp', 'n', 'g'],
    'ssh_import',
    { path: '/k', pem: 'PEM', passphrase: 'pp', name: 'n', groupId: 'g' },
  ],
  ['sshGenerate', ['n', 'c', 'g'], 'ssh_generate', { name: 'n', comment: 'c', groupId: 'g' }],
  ['sshSetFlag', ['i', 'require_confirm', true], 'ssh_set_flag', { id: 'i', flag: 'require_confirm', value: true }],
  ['sshSetGroup', [null], 'ssh_set_group', { id: null }],
  ['sshCopyPublic', ['i'], 'ssh_copy_public', { id: 'i' }],
  ['sshOpenSite', ['gitee'], 'ssh_open_site', { site: 'gitee' }],
  ['sshPickExport', ['i'], 'ssh_pick_export', { id: 'i' }],
  ['sshExport', ['i', '/p', 'pp'], 'ssh_export', { id: 'i', path: '/p', passphrase: 'pp' }],
  ['sshExported', ['i'], 'ssh_exported', { id: 'i' }],
  ['sshForgetExport', ['i'], 'ssh_forget_export', { id: 'i' }],
  ['agentInfo', [], 'ssh_agent_info', {}],
  ['sshSetMode', ['files'], 'ssh_set_mode', { mode: 'files' }],
  ['agentPersist', [true], 'ssh_agent_persist', { enabled: true }],
  ['agentRestart', [], 'ssh_agent_restart', {}],
  ['agentSetup', [], 'ssh_agent_setup', {}],
  ['confirmPending', [], 'ssh_confirm_pending', {}],
  ['confirmAnswer', [7, 'once'], 'ssh_confirm_answer', { id: 7, answer: 'once' }],
  ['repoList', [], 'repo_list', {}],
  ['repoRefresh', [['r']], 'repo_refresh', { ids: ['r'] }],
  ['repoRun', ['pull', ['r'], '/root'], 'repo_run', { op: 'pull', ids: ['r'], root: '/root' }],
  [
    'repoSetLocal',
    ['r', '/p', true, false],
    'repo_set_local',
    { id: 'r', localPath: '/p', autoPull: true, hidden: false },
  ],
  ['repoGroupSetDir', ['g', null], 'repo_group_set_dir', { id: 'g', dir: null }],
  ['repoPickFolder', ['t', '/s'], 'repo_pick_folder', { title: 't', start: '/s' }],
  ['repoInspect', ['/p'], 'repo_inspect', { path: '/p' }],
  ['repoScan', ['/r'], 'repo_scan', { root: '/r' }],
  ['repoImport', [rows], 'repo_import', { entries: rows }],
  ['repoRemoteList', ['c'], 'repo_remote_list', { credentialId: 'c' }],
  ['repoOpen', ['r', 'terminal'], 'repo_open', { id: 'r', target: 'terminal' }],
  ['secretList', ['r'], 'secret_list', { repoId: 'r' }],
  ['secretCheck', [], 'secret_check', {}],
  ['secretScan', ['r'], 'secret_scan', { repoId: 'r' }],
  ['secretTrack', ['r', rows], 'secret_track', { repoId: 'r', entries: rows }],
  ['secretSetScope', ['s', 'device'], 'secret_set_scope', { id: 's', scope: 'device' }],
  ['secretUntrack', ['s'], 'secret_untrack', { id: 's' }],
  ['secretExclude', ['s'], 'secret_exclude', { id: 's' }],
  ['secretResolve', ['s', 'disk'], 'secret_resolve', { id: 's', choice: 'disk' }],
  ['secretDiff', ['s'], 'secret_diff', { id: 's' }],
  ['detectProvider', ['sk-x'], 'detect_provider', { key: 'sk-x' }],
  ['apiKeyProviders', [], 'api_key_providers', {}],
  ['apikeyEnv', [], 'apikey_env', {}],
  ['apikeyCopyEnv', [], 'apikey_copy_env', {}],
  ['apikeySetTarget', ['codex', null], 'apikey_set_target', { tool: 'codex', id: null }],
  ['quotaList', [], 'quota_list', {}],
  ['quotaRefresh', [['q'], true], 'quota_refresh', { ids: ['q'], interactive: true }],
  ['quotaRefreshStale', [], 'quota_refresh_stale', {}],
  ['quotaProviders', [], 'quota_providers', {}],
  ['quotaSuggestions', [], 'quota_suggestions', {}],
  ['quotaTools', [], 'quota_tools', {}],
  ['shortcutInfo', [], 'shortcut_info', {}],
  ['setShortcut', ['lock', 'Alt+L'], 'set_shortcut', { which: 'lock', accel: 'Alt+L' }],
  ['pauseShortcuts', [true], 'pause_shortcuts', { paused: true }],
  ['updateInfo', [], 'update_info', {}],
  ['updateCheck', [], 'update_check', {}],
  ['updateInstall', [], 'update_install', {}],
  ['updateCancel', [], 'update_cancel', {}],
  ['updateOpenSite', [], 'update_open_site', {}],
  ['autostartGet', [], 'autostart_get', {}],
  ['autostartSet', [false], 'autostart_set', { enabled: false }],
  ['webAppList', [], 'webapp_list', {}],
  ['webAppSave', ['w', 'n', 'https://x'], 'webapp_save', { id: 'w', name: 'n', url: 'https://x' }],
  ['webAppDelete', ['w'], 'webapp_delete', { id: 'w' }],
  ['webAppMove', ['w', -1], 'webapp_move', { id: 'w', delta: -1 }],
  ['webAppOpen', ['w'], 'webapp_open', { id: 'w' }],
  ['webAppActivate', ['w'], 'webapp_activate', { id: 'w' }],
  ['webAppHide', [], 'webapp_hide', {}],
  ['webAppActive', [], 'webapp_active', {}],
  ['webAppUrl', [], 'webapp_url', {}],
  ['webAppBack', [], 'webapp_back', {}],
  ['webAppForward', [], 'webapp_forward', {}],
  ['webAppReload', [], 'webapp_reload', {}],
  ['webAppExternal', [], 'webapp_external', {}],
  ['webAppManager', [], 'webapp_manager', {}],
  ['appInfo', [], 'app_info', {}],
  ['appOpenDir', ['logs'], 'app_open_dir', { which: 'logs' }],
  ['resetPreview', [], 'reset_preview', {}],
  ['resetAllData', [], 'reset_all_data', {}],
  ['deleteAccount', ['pw'], 'delete_account', { password: 'pw' }],
];

type AnyMethod = (...a: unknown[]) => Promise<unknown>;
const method = (name: string) => (api as unknown as Record<string, AnyMethod>)[name]!;

async function sent(name: string, ...params: unknown[]) {
  stub.calls.length = 0;
  await method(name)(...params);
  expect(stub.calls).toHaveLength(1);
  return stub.calls[0]!;
}

describe('api', () => {
  it('has exactly one method for each of the 158 commands', () => {
    const commands = new Set(CONTRACT.map((c) => c[2]));
    expect(commands.size).toBe(CONTRACT.length);
    expect(CONTRACT.length + 1).toBe(158);
    expect(Object.keys(api).sort()).toEqual([...CONTRACT.map((c) => c[0]), 'fileSaveCopy'].sort());
  });

  it.each(CONTRACT)('%s sends its command with the argument keys in order', async (name, params, command, args) => {
    const call = await sent(name, ...params);
    expect(call.command).toBe(command);
    expect(call.args).toEqual(args);
    expect(Object.keys(call.args!)).toEqual(Object.keys(args));
    expect(call.bytes).toBeUndefined();
  });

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

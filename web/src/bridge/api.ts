// One asynchronous method per back-end command. Each method builds the
// argument object from its positional parameters and sends it through the
// transport; a failure rejects with the failure value unchanged.
//
// Null substitution happens here and nowhere else:
//  - orNull: the caller left the parameter out or passed null → null.
//  - emptyToNull: an empty text, a left-out parameter or null → null.
// Everything else goes out exactly as given: no trimming, no checks, and no
// time-outs, retries, queues or logging of the bridge's own.

import { transport, type JsonArgs } from './transport';
import type {
  AppInfo,
  CreatedSecrets,
  ItemSummary,
  RepoList,
  Settings,
  ShortcutInfo,
  SyncInfo,
  Transfer,
  UpdateInfo,
  WebAppConfig,
  GroupKind,
  ItemType,
  SettingsPatch,
  Status,
  SyncConnectArgs,
  SyncLoginNewDeviceArgs,
  SyncSwitchAccountArgs,
} from './types';

function call<T = unknown>(command: string, args: JsonArgs = {}): Promise<T> {
  return transport().invoke({ command, args }) as Promise<T>;
}

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

const emptyToNull = (value: string | null | undefined): string | null =>
  value === undefined || value === null || value === '' ? null : value;

/** A file name as the `x-zq-name` header carries it (URI component encoding). */
export function encodeFileName(name: string): string {
  return encodeURIComponent(name);
}

type Obj = Record<string, unknown>;

export const api = {
  // Application frame
  copyText: (text: string) => call<null>('copy_text', { text }),
  getSettings: () => call<Settings>('get_settings'),
  hidePanel: () => call<null>('hide_panel'),
  openMainWindow: () => call<null>('open_main_window'),
  updateSettings: (patch: SettingsPatch) => call<Settings>('update_settings_cmd', { patch }),

  // Vault, items and groups
  status: () => call<Status>('status'),
  createVault: (password: string, email: string | null, withRecoveryCode: boolean) =>
    call<CreatedSecrets>('create_vault', { password, email, withRecoveryCode }),
  unlockWithPassword: (password: string, secretKey?: string | null) =>
    call<null>('unlock_with_password', { password, secretKey: emptyToNull(secretKey) }),
  unlockWithBiometric: () => call<null>('unlock_with_biometric'),
  lock: () => call<null>('lock'),
  setBiometric: (enabled: boolean) => call<null>('set_biometric', { enabled }),
  changePassword: (oldPassword: string, newPassword: string) =>
    call<null>('change_password', { oldPassword, newPassword }),
  recover: (recoveryCode: string, newPassword: string, secretKey?: string | null) =>
    call<null>('recover', { recoveryCode, newPassword, secretKey: emptyToNull(secretKey) }),
  listItems: (itemType?: ItemType | null) => call<ItemSummary[]>('list_items', { itemType: orNull(itemType) }),
  /** `itemType` and `limit` narrow the answer to one type and its first rows. */
  searchItems: (query: string, itemType?: ItemType | null, limit?: number | null) =>
    call<ItemSummary[]>('search_items', { query, itemType: orNull(itemType), limit: orNull(limit) }),
  listTrash: () => call<ItemSummary[]>('list_trash'),
  getItem: (id: string) => call('get_item', { id }),
  revealField: (id: string, field: string) => call<string>('reveal_field', { id, field }),
  copyField: (id: string, field: string) => call<null>('copy_field', { id, field }),
  secretKeyReveal: (password: string) => call('secret_key_reveal', { password }),
  secretKeyCopy: (password: string) => call<null>('secret_key_copy', { password }),
  createItem: (itemType: ItemType, data: Obj) => call('create_item', { itemType, data }),
  updateItem: (id: string, data: Obj) => call('update_item', { id, data }),
  deleteItem: (id: string) => call<null>('delete_item', { id }),
  restoreItem: (id: string) => call<null>('restore_item', { id }),
  purgeItem: (id: string) => call<null>('purge_item', { id }),
  groupList: (kind: GroupKind) => call('group_list', { kind }),
  groupCreate: (kind: GroupKind, name: string) => call<string>('group_create', { kind, name }),
  groupRename: (id: string, name: string) => call('group_rename', { id, name }),
  groupDelete: (id: string) => call<null>('group_delete', { id }),

  // Notes and password lists
  noteEntryFlags: (id: string) => call('note_entry_flags', { id }),
  noteEntrySave: (id: string, entry: Obj, password?: Obj | null) =>
    call('note_entry_save', { id, entry, password: orNull(password) }),
  noteEntrySetPassword: (id: string, entryId: string, password: Obj) =>
    call('note_entry_set_password', { id, entryId, password }),
  noteEntryReveal: (id: string, entryId: string) => call('note_entry_reveal', { id, entryId }),
  noteEntryCopy: (id: string, entryId: string) => call('note_entry_copy', { id, entryId }),
  noteEntryDelete: (id: string, entryId: string) => call('note_entry_delete', { id, entryId }),
  noteEntryMove: (id: string, entryId: string, to: number) =>
    call('note_entry_move', { id, entryId, to }),
  noteHistoryList: (id: string, entryId: string) => call('note_history_list', { id, entryId }),
  noteHistoryReveal: (id: string, entryId: string, index: number) =>
    call('note_history_reveal', { id, entryId, index }),
  noteHistoryCopy: (id: string, entryId: string, index: number) =>
    call('note_history_copy', { id, entryId, index }),
  noteHistoryRestore: (id: string, entryId: string, index: number) =>
    call('note_history_restore', { id, entryId, index }),
  noteConvertPreview: (id: string) => call('note_convert_preview', { id }),
  noteConvert: (id: string, rows: Obj[]) => call('note_convert', { id, rows }),
  noteOpenLink: (url: string) => call('note_open_link', { url }),
  noteOpenEntryUrl: (url: string) => call('note_open_entry_url', { url }),

  // Sync, devices and administration
  syncInfo: () => call<SyncInfo>('sync_info'),
  syncConnect: (args: SyncConnectArgs) =>
    call('sync_connect', { ...args, inviteCode: emptyToNull(args.inviteCode) }),
  syncLoginNewDevice: (args: SyncLoginNewDeviceArgs) => call<null>('sync_login_new_device', args),
  syncCancelLogin: () => call<null>('sync_cancel_login'),
  syncSwitchAccount: (args: SyncSwitchAccountArgs) => call('sync_switch_account', args),
  syncNow: () => call('sync_now'),
  syncDisconnect: () => call('sync_disconnect'),
  listDevices: () => call('list_devices'),
  revokeDevice: (id: string) => call('revoke_device', { id }),
  adminCreateInvite: (note?: string | null) =>
    call('admin_create_invite', { note: emptyToNull(note) }),
  adminListInvites: () => call('admin_list_invites'),
  adminDeleteInvite: (id: string) => call('admin_delete_invite', { id }),
  adminListUsers: () => call('admin_list_users'),
  adminUpdateUser: (id: string, disabled?: boolean | null, quotaBytes?: number | null) =>
    call('admin_update_user', { id, disabled: orNull(disabled), quotaBytes: orNull(quotaBytes) }),
  adminDeleteUser: (id: string) => call('admin_delete_user', { id }),
  adminStats: () => call('admin_stats'),

  // Encrypted files and media
  filePick: (folder: boolean) => call<string[]>('file_pick', { folder }),
  fileScan: (paths: string[]) => call('file_scan', { paths }),
  fileImport: (paths: string[], options: Obj) => call('file_import', { paths, options }),
  fileGet: (id: string) => call('file_get', { id }),
  fileUpdate: (id: string, patch: Obj) => call('file_update', { id, patch }),
  // The thumbnail comes back as raw JPEG bytes (empty when there is none).
  fileThumb: (id: string) =>
    transport().invoke({ command: 'file_thumb', args: { id }, rawAnswer: true }) as Promise<Uint8Array>,
  fileContent: (id: string) =>
    transport().invoke({ command: 'file_content', args: { id }, rawAnswer: true }) as Promise<Uint8Array<ArrayBuffer>>,
  fileExport: (id: string) => call('file_export', { id }),
  fileSaveCopy: (bytes: Uint8Array, name: string) =>
    transport().invoke({
      command: 'file_save_copy',
      bytes,
      headers: { 'x-zq-name': encodeFileName(name) },
    }) as Promise<string | null>,
  fileSetOffline: (id: string, offline: boolean) => call('file_set_offline', { id, offline }),
  fileOpenPreview: (id: string) => call('file_open_preview', { id }),
  fileVerify: () => call('file_verify'),
  fileVerifyPassword: (password: string) => call('file_verify_password', { password }),
  fileVerified: () => call<boolean>('file_verified'),
  fileTransfer: () => call<Transfer>('file_transfer'),
  fileTransferPause: (paused: boolean) => call('file_transfer_pause', { paused }),
  fileCacheInfo: () => call('file_cache_info'),
  fileCacheClear: () => call('file_cache_clear'),
  fileShred: (paths: string[]) => call('file_shred', { paths }),

  // SSH agent and keys
  sshScan: () => call('ssh_scan'),
  sshImport: (
    path?: string | null,
    pem?: string | null,
    passphrase?: string | null,
    name?: string | null,
    groupId?: string | null,
  ) =>
    call('ssh_import', {
      path: orNull(path),
      pem: orNull(pem),
      passphrase: emptyToNull(passphrase),
      name: emptyToNull(name),
      groupId: emptyToNull(groupId),
    }),
  sshGenerate: (name: string, comment?: string | null, groupId?: string | null) =>
    call('ssh_generate', { name, comment: emptyToNull(comment), groupId: emptyToNull(groupId) }),
  sshSetFlag: (id: string, flag: 'agent_enabled' | 'require_confirm', value: boolean) =>
    call('ssh_set_flag', { id, flag, value }),
  sshSetGroup: (id: string | null) => call('ssh_set_group', { id }),
  sshCopyPublic: (id: string) => call('ssh_copy_public', { id }),
  sshOpenSite: (site: 'github' | 'gitlab' | 'gitee') => call('ssh_open_site', { site }),
  sshPickExport: (id: string) => call('ssh_pick_export', { id }),
  sshExport: (id: string, path: string, passphrase?: string | null) =>
    call('ssh_export', { id, path, passphrase: emptyToNull(passphrase) }),
  sshExported: (id: string) => call('ssh_exported', { id }),
  sshForgetExport: (id: string) => call('ssh_forget_export', { id }),
  agentInfo: () => call('ssh_agent_info'),
  sshSetMode: (mode: 'agent' | 'files' | 'off') => call('ssh_set_mode', { mode }),
  agentPersist: (enabled: boolean) => call('ssh_agent_persist', { enabled }),
  agentRestart: () => call('ssh_agent_restart'),
  agentSetup: () => call('ssh_agent_setup'),
  confirmPending: () => call('ssh_confirm_pending'),
  confirmAnswer: (id: number, answer: 'deny' | 'once' | 'remember') =>
    call('ssh_confirm_answer', { id, answer }),

  // Git repositories
  repoList: () => call<RepoList>('repo_list'),
  repoRefresh: (ids?: string[] | null) => call('repo_refresh', { ids: orNull(ids) }),
  repoRun: (op: 'clone' | 'pull' | 'fetch', ids?: string[] | null, root?: string | null) =>
    call('repo_run', { op, ids: orNull(ids), root: emptyToNull(root) }),
  repoSetLocal: (
    id: string,
    localPath?: string | null,
    autoPull?: boolean | null,
    hidden?: boolean | null,
  ) =>
    call('repo_set_local', {
      id,
      localPath: orNull(localPath),
      autoPull: orNull(autoPull),
      hidden: orNull(hidden),
    }),
  repoGroupSetDir: (id: string, dir: string | null) => call('repo_group_set_dir', { id, dir }),
  repoPickFolder: (title?: string | null, start?: string | null) =>
    call<string | null>('repo_pick_folder', { title: orNull(title), start: orNull(start) }),
  repoInspect: (path: string) => call('repo_inspect', { path }),
  repoScan: (root: string) => call('repo_scan', { root }),
  repoImport: (entries: Obj[]) => call('repo_import', { entries }),
  repoRemoteList: (credentialId: string) => call('repo_remote_list', { credentialId }),
  repoOpen: (id: string, target: 'editor' | 'terminal' | 'folder') =>
    call('repo_open', { id, target }),

  // Tracked repository secret files
  secretList: (repoId?: string | null) => call('secret_list', { repoId: orNull(repoId) }),
  secretCheck: () => call('secret_check'),
  secretScan: (repoId: string) => call('secret_scan', { repoId }),
  secretTrack: (repoId: string, entries: Obj[]) => call('secret_track', { repoId, entries }),
  secretSetScope: (id: string, scope: 'all' | 'device') => call('secret_set_scope', { id, scope }),
  secretUntrack: (id: string) => call('secret_untrack', { id }),
  secretExclude: (id: string) => call('secret_exclude', { id }),
  secretResolve: (id: string, choice: 'disk' | 'vault' | 'other') =>
    call('secret_resolve', { id, choice }),
  secretDiff: (id: string) => call('secret_diff', { id }),

  // AI subscriptions and API keys
  detectProvider: (key: string) => call('detect_provider', { key }),
  apiKeyProviders: () => call('api_key_providers'),
  apikeyEnv: () => call('apikey_env'),
  apikeyCopyEnv: () => call('apikey_copy_env'),
  apikeySetTarget: (tool: string, id: string | null) => call('apikey_set_target', { tool, id }),
  quotaList: () => call('quota_list'),
  quotaRefresh: (ids?: string[], interactive?: boolean) =>
    call('quota_refresh', { ids: ids ?? [], interactive: interactive ?? false }),
  quotaRefreshStale: () => call('quota_refresh_stale'),
  quotaProviders: () => call('quota_providers'),
  quotaSuggestions: () => call('quota_suggestions'),
  quotaTools: () => call('quota_tools'),

  // Desktop shell
  shortcutInfo: () => call<ShortcutInfo>('shortcut_info'),
  setShortcut: (which: 'panel' | 'lock', accel: string) => call<ShortcutInfo>('set_shortcut', { which, accel }),
  pauseShortcuts: (paused: boolean) => call('pause_shortcuts', { paused }),
  updateInfo: () => call<UpdateInfo>('update_info'),
  updateCheck: () => call('update_check'),
  updateInstall: () => call('update_install'),
  /** Stops a running package download; false when none runs. */
  updateCancel: () => call<boolean>('update_cancel'),
  updateOpenSite: () => call('update_open_site'),
  autostartGet: () => call<boolean>('autostart_get'),
  autostartSet: (enabled: boolean) => call('autostart_set', { enabled }),
  webAppList: () => call<WebAppConfig[]>('webapp_list'),
  webAppSave: (id: string | null | undefined, name: string, url: string) =>
    call('webapp_save', { id: orNull(id), name, url }),
  webAppDelete: (id: string) => call('webapp_delete', { id }),
  webAppMove: (id: string, delta: number) => call('webapp_move', { id, delta }),
  webAppOpen: (id: string) => call('webapp_open', { id }),
  webAppActivate: (id: string) => call('webapp_activate', { id }),
  webAppHide: () => call('webapp_hide'),
  webAppActive: () => call<string | null>('webapp_active'),
  webAppUrl: () => call<string | null>('webapp_url'),
  webAppBack: () => call('webapp_back'),
  webAppForward: () => call('webapp_forward'),
  webAppReload: () => call('webapp_reload'),
  webAppExternal: () => call('webapp_external'),
  webAppManager: () => call('webapp_manager'),
  appInfo: () => call<AppInfo>('app_info'),
  appOpenDir: (which: 'data' | 'logs') => call('app_open_dir', { which }),
  resetPreview: () => call('reset_preview'),
  resetAllData: () => call('reset_all_data'),
  deleteAccount: (password: string) => call('delete_account', { password }),
};

export type Api = typeof api;

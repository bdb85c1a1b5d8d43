// Records of the back end that the shared parts of the front end read.
// Screens add the records they need beside their own code.

/** A command failure as the back end answers it. */
export interface CmdError {
  code: string;
  message: string;
}

export type ItemType =
  | 'api_key'
  | 'ssh_key'
  | 'gpg_key'
  | 'git_repo'
  | 'ai_subscription'
  | 'file'
  | 'note'
  | 'repo_secret'
  | 'group';

export type BiometricIssue = 'not_enrolled' | 'offline' | 'lockout';

/** The answer of `status`. */
export interface Status {
  initialized: boolean;
  unlocked: boolean;
  secret_key_on_device: boolean;
  biometric_supported: boolean;
  biometric_available: boolean;
  biometric_issue: BiometricIssue | null;
  biometric_enabled: boolean;
  biometric_pending: boolean;
  password_required: boolean;
}

/** The answer of `app_info`. */
export interface AppInfo {
  version: string;
  commit: string;
  debug: boolean;
  os: string;
  arch: string;
  data_dir: string;
  log_dir: string | null;
  isolated: boolean;
  server: string;
}

/** Keys of a settings change; every key is optional. */
export interface SettingsPatch {
  auto_lock_minutes?: number;
  clipboard_clear_secs?: number;
  repo_root?: string | null;
  repo_concurrency?: number;
  repo_fetch_minutes?: number;
  secret_auto?: boolean;
  secret_patterns?: string[];
  api_key_group?: string | null;
  file_cache_mb?: number;
  file_strip_metadata?: boolean;
  quota_poll_minutes?: number;
  quota_notify?: boolean;
  quota_renew_days?: number;
  update_auto?: boolean;
}

export type GroupKind = 'repo' | 'api_key' | 'ssh_key';

export interface SyncConnectArgs {
  email: string;
  password: string;
  inviteCode?: string | null;
  mode: 'register' | 'login';
  [key: string]: unknown;
}

export interface SyncLoginNewDeviceArgs {
  email: string;
  password: string;
  secretKey: string;
  [key: string]: unknown;
}

export interface SyncSwitchAccountArgs {
  email: string;
  password: string;
  secretKey: string;
  merge: boolean;
  [key: string]: unknown;
}

/** One account of a password list, as its list row names it. */
export interface AccountSummary {
  id: string;
  title: string;
  username: string;
  host: string;
}

/** A list row of an item (`list_items`, `search_items`, `list_trash`). */
export interface ItemSummary {
  id: string;
  type: ItemType | string;
  title: string;
  subtitle: string;
  provider: string | null;
  expires_at: string | null;
  group_id: string | null;
  tags: string[];
  file?: FileSummary;
  note?: { format: string; accounts: AccountSummary[] };
  updated_at: number;
  deleted: boolean;
}

export type FileCategory = 'id_document' | 'photo' | 'document' | 'other';

/** The file part of an item row. */
export interface FileSummary {
  mime: string;
  size: number;
  category: FileCategory | string;
  sensitive: boolean;
  width: number | null;
  height: number | null;
  has_thumb: boolean;
  has_preview: boolean;
}

/** The answer of `create_vault`. */
export interface CreatedSecrets {
  secret_key: string;
  recovery_code: string | null;
}

/** The answer of `get_settings` (the keys the screens read). */
export interface Settings {
  auto_lock_minutes: number;
  clipboard_clear_secs: number;
  biometric_enabled: boolean;
  file_cache_mb: number;
  file_strip_metadata: boolean;
  quota_poll_minutes: number;
  quota_notify: boolean;
  quota_renew_days: number;
  repo_root: string | null;
  repo_concurrency: number;
  repo_fetch_minutes: number;
  secret_auto: boolean;
  secret_patterns: string[];
  update_auto: boolean;
  shortcut_panel: string;
  shortcut_lock: string;
  [key: string]: unknown;
}

export type SyncPhase = 'off' | 'idle' | 'syncing' | 'offline' | 'error';

export interface SyncStatus {
  phase: SyncPhase;
  last_sync_at: number | null;
  message: string | null;
  last_conflicts: number;
  realtime: boolean;
}

export interface RemoteInfo {
  server_url: string;
  email: string;
  device_id: string;
  role: 'admin' | 'member';
  last_seen_revision: number;
  last_sync_at: number | null;
}

/** The answer of `sync_info`. */
export interface SyncInfo {
  default_server: string;
  remote: RemoteInfo | null;
  status: SyncStatus;
}

export interface ShortcutEntry {
  accel: string;
  default: string;
  error: string | null;
}

/** The answer of `shortcut_info` and `set_shortcut`. */
export interface ShortcutInfo {
  panel: ShortcutEntry;
  lock: ShortcutEntry;
}

export interface RepoStatus {
  branch: string | null;
  oid: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  staged: number;
  modified: number;
  conflicted: number;
  untracked: number;
}

/** A repository row of `repo_list` (the fields the shared screens read). */
export interface RepoRow {
  id: string;
  name: string;
  url: string;
  group_id: string | null;
  group: string;
  local_path: string | null;
  hidden: boolean;
  status: RepoStatus | null;
  [key: string]: unknown;
}

export interface BatchProgress {
  [key: string]: unknown;
}

/** The answer of `repo_list`. */
export interface RepoList {
  repos: RepoRow[];
  groups: { id: string; name: string; [key: string]: unknown }[];
  git_version: string | null;
  git_error: string | null;
  last_fetch_at: number | null;
  root: string;
  home: string;
  batch: BatchProgress | null;
}

export interface WebAppConfig {
  id: string;
  name: string;
  url: string;
}

/** The answer of `update_info`, payload of `update-changed`. */
export interface UpdateInfo {
  current: string;
  disabled: string | null;
  install_blocked: string | null;
  phase: 'idle' | 'checking' | 'downloading' | 'installing';
  checked_at: number | null;
  available: {
    version: string;
    date: string | null;
    notes: { version: string; date: string | null; notes: string }[];
  } | null;
  downloaded: number;
  total: number | null;
  error: string | null;
}

/** The file transfer snapshot of `file_transfer`, payload of `files-transfer`. */
export interface Transfer {
  paused: boolean;
  active: {
    item_id: string;
    name: string;
    direction: 'upload' | 'download';
    done_bytes: number;
    total_bytes: number;
  } | null;
  pending_files: number;
  pending_bytes: number;
  error: string | null;
}

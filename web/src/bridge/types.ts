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

// Words and shapes that follow the platform. macOS is told by "Mac" in the
// user agent. Every other platform this build runs on is Linux, so the
// non-macOS words name Linux things (file manager, keyring, generic
// biometrics) while shortcut texts keep the "Ctrl+" form.

import type { BiometricIssue } from '@/bridge/types';

export function isMac(userAgent: string = globalThis.navigator?.userAgent ?? ''): boolean {
  return userAgent.includes('Mac');
}

/** The biometric unlock method by name. */
export function biometricWord(mac: boolean = isMac()): string {
  return mac ? 'Touch ID' : '生物识别';
}

/** The short biometric word of the lock card. */
export function biometricShortWord(mac: boolean = isMac()): string {
  return mac ? 'Touch ID' : '生物识别';
}

/** What opening a sensitive file asks for; biometrics only where this machine has them. */
export function sensitiveCheckWords(biometric: boolean, mac: boolean = isMac()): string {
  return biometric ? `${mac ? '指纹' : biometricWord(mac)}或主密码` : '主密码';
}

/** What a wipe removes from the credential store; the biometric unlock key only where this machine has biometrics. */
export function wipedKeystoreText(biometric: boolean, mac: boolean = isMac()): string {
  if (!biometric) return '系统密钥库里的 Secret Key 和同步登录凭据';
  return `系统密钥库里的 Secret Key、同步登录凭据和${unlockWords(mac)}密钥`;
}

/** After an account switch: that biometric unlock must be switched on again, or nothing where this machine has no biometrics. */
export function biometricReenableText(biometric: boolean, mac: boolean = isMac()): string {
  return biometric ? `，${unlockWords(mac).trimStart()}需要重新开启` : '';
}

// A Latin name stands apart from the Chinese around it by a blank; a Chinese one does not.
function unlockWords(mac: boolean): string {
  return mac ? ` ${biometricWord(mac)} 解锁` : `${biometricWord(mac)}解锁`;
}

/** The system's file browser. */
export function fileBrowserWord(mac: boolean = isMac()): string {
  return mac ? '访达' : '文件管理器';
}

/** The system's credential store. */
export function credentialStoreWord(mac: boolean = isMac()): string {
  return mac ? '钥匙串' : '密钥环';
}

/** Where the application waits while its windows are closed. */
export function trayPlaceWord(mac: boolean = isMac()): string {
  return mac ? '菜单栏' : '通知区域';
}

/** Width in pixels of the shortcut recorder. */
export function shortcutRecorderWidth(mac: boolean = isMac()): number {
  return mac ? 124 : 164;
}

/** Why biometric unlock cannot be used right now, from the status record. */
export function biometricIssueText(
  issue: BiometricIssue | string | null | undefined,
  mac: boolean = isMac(),
): string {
  const bio = biometricWord(mac);
  switch (issue) {
    case 'not_enrolled':
      return '还没有录入指纹';
    case 'offline':
      return `${bio} 暂时不可用（合盖或键盘未连接）`;
    case 'lockout':
      return `${bio} 已被锁定`;
    default:
      return `${bio} 当前不可用`;
  }
}

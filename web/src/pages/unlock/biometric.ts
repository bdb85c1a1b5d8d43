// When the biometric button is offered and what the line under the form says.

import type { Status } from '@/bridge';
import { biometricIssueText, biometricWord, isMac } from '@/lib/platform';

type BiometricFields = Pick<
  Status,
  'biometric_enabled' | 'biometric_pending' | 'biometric_available' | 'biometric_issue' | 'password_required'
>;

/** The biometric button shows only when the status says it can succeed. */
export function canUseBiometric(s: BiometricFields): boolean {
  return s.biometric_enabled && !s.biometric_pending && s.biometric_available && !s.password_required;
}

/** The hint under the unlock form, or null for none. */
export function biometricHint(s: BiometricFields, mac: boolean = isMac()): string | null {
  if (!s.biometric_enabled || s.password_required) return null;
  if (s.biometric_pending && s.biometric_available) {
    return `用主密码解锁后，${biometricWord(mac)} 解锁即完成启用`;
  }
  if (s.biometric_available) return null;
  return `${biometricIssueText(s.biometric_issue, mac)}，请输入主密码`;
}

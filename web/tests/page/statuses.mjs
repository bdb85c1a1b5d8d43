// The status records the page tests hand the pages: what the Linux back end
// answers (biometrics unsupported) with no vault, locked and unlocked.
export const NO_VAULT = {
  initialized: false,
  unlocked: false,
  secret_key_on_device: false,
  biometric_supported: false,
  biometric_available: false,
  biometric_issue: null,
  biometric_enabled: false,
  biometric_pending: false,
  password_required: false,
};
export const LOCKED = { ...NO_VAULT, initialized: true, secret_key_on_device: true };
export const UNLOCKED = { ...LOCKED, unlocked: true };

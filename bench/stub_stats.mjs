// Shared by the Chromium halves of the page benchmarks (*_stub.mjs): the
// figures of a measure as the real-application halves count them, and the
// unlocked status the stub answers with.

const sorted = (v) => [...v].sort((a, b) => a - b);

export const median = (v) => {
  const s = sorted(v);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Nearest rank, as the real-application halves count it. */
export const p95 = (v) => sorted(v)[Math.max(0, Math.ceil((95 * v.length) / 100) - 1)];

/** Prints one measure's "RESULT {...}" line; `extra` adds fields such as the target. */
export const emitResult = (measure, values, extra = {}) =>
  console.log('RESULT ' + JSON.stringify({ measure, where: 'chromium-stub', ...extra, median: median(values), p95: p95(values), min: Math.min(...values), max: Math.max(...values), n: values.length }));

export const UNLOCKED = {
  initialized: true, unlocked: true, secret_key_on_device: true, biometric_supported: false, biometric_available: false,
  biometric_issue: null, biometric_enabled: false, biometric_pending: false, password_required: false,
};

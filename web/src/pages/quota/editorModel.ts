// The subscription form without its view: defaults, what choosing a service
// does, the credential choices and their hint, validation and the stored body.

import { BALANCE_PROVIDER } from '@/lib/quota';
import { ProviderKeyHints, type ToolStatus } from '@/components/quota/tools';

/** A quota provider as `quota_providers` answers it. */
export interface ProviderInfo {
  id: string;
  label: string;
  key_provider: string | null;
  local: { credential_ref: string; label: string; command: string; detected: boolean } | null;
  experimental: boolean;
}

/** The part of an API-key row the editor reads. */
export interface KeyRow {
  id: string;
  title: string;
  provider: string | null;
}

/** Form-only choices: a manually recorded service, and no measuring. */
export const MANUAL = '__manual__';
export const NO_CREDENTIAL = '__none__';

export const KNOWN_PROVIDERS: readonly string[] = ['claude', 'codex', 'opencode', 'kimi', 'zhipu', 'deepseek'];

export interface SubscriptionForm {
  service: string;
  custom: string;
  name: string;
  credential: string;
  threshold: string;
  plan: string;
  price: string;
  billingDay: string;
  renewAt: string;
  notes: string;
}

export const DEFAULT_FORM: SubscriptionForm = {
  service: 'claude',
  custom: '',
  name: '',
  credential: 'local:claude-code',
  threshold: '20',
  plan: '',
  price: '',
  billingDay: '',
  renewAt: '',
  notes: '',
};

const BALANCE_DEFAULT = '10';
const PERCENT_DEFAULT = '20';

/** A stored number or text as a field's text; anything else as empty. */
function fieldText(v: unknown): string {
  return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? String(v) : '';
}

/** The form for a stored subscription body. */
export function formFromBody(data: Record<string, unknown>): SubscriptionForm {
  const provider = fieldText(data.provider);
  const known = KNOWN_PROVIDERS.includes(provider);
  const credential = typeof data.credential_ref === 'string' && data.credential_ref !== '' ? data.credential_ref : NO_CREDENTIAL;
  const threshold = fieldText(data.alert_threshold);
  return {
    service: known ? provider : MANUAL,
    custom: known ? '' : provider,
    name: fieldText(data.name),
    credential,
    threshold: threshold !== '' ? threshold : provider === BALANCE_PROVIDER ? BALANCE_DEFAULT : PERCENT_DEFAULT,
    plan: fieldText(data.plan),
    price: fieldText(data.monthly_price),
    billingDay: fieldText(data.billing_day),
    renewAt: fieldText(data.renew_at),
    notes: fieldText(data.notes),
  };
}

/** The API keys that can measure provider `p`, in list order. */
export function keysFor(p: ProviderInfo | undefined, keys: readonly KeyRow[]): KeyRow[] {
  if (!p?.key_provider) return [];
  return keys.filter((k) => (k.provider ?? '').toLowerCase() === p.key_provider);
}

/** The credential a service starts with. */
export function defaultCredential(p: ProviderInfo, keys: readonly KeyRow[]): string {
  const key = keysFor(p, keys)[0];
  // A Kimi Code member key lasts; the CLI's own login expires within minutes.
  if (p.local?.detected && !(p.id === 'kimi' && key)) return p.local.credential_ref;
  if (key) return key.id;
  if (p.local) return p.local.credential_ref;
  return NO_CREDENTIAL;
}

/** The form after choosing `service` (a provider id or MANUAL). */
export function chooseService(
  form: SubscriptionForm,
  service: string,
  providers: readonly ProviderInfo[],
  keys: readonly KeyRow[],
): SubscriptionForm {
  const p = providers.find((x) => x.id === service);
  let threshold = form.threshold;
  if (service === BALANCE_PROVIDER) threshold = BALANCE_DEFAULT;
  else if (form.service === BALANCE_PROVIDER && threshold === BALANCE_DEFAULT) threshold = PERCENT_DEFAULT;
  // A name that is empty or some provider's label was filled in for the user.
  const autoName = form.name === '' || providers.some((x) => x.label === form.name);
  let name = form.name;
  if (autoName) name = p ? p.label : '';
  return {
    ...form,
    service,
    threshold,
    name,
    credential: service === MANUAL || !p ? NO_CREDENTIAL : defaultCredential(p, keys),
  };
}

export type CredentialHint = { kind: 'guide'; status: ToolStatus } | { kind: 'text'; text: string } | null;

/** What shows under the credential choice. */
export function credentialHint(
  form: SubscriptionForm,
  p: ProviderInfo | undefined,
  keys: readonly KeyRow[],
  tools: readonly ToolStatus[],
): CredentialHint {
  if (!p) return null;
  const keyHint = ProviderKeyHints[p.id];
  if (!p.local && keysFor(p, keys).length === 0) {
    return { kind: 'text', text: `保险库里还没有 ${p.label} 的 API Key，先在 API Keys 里添加。${keyHint ?? ''}` };
  }
  if (p.local && form.credential === p.local.credential_ref) {
    const status = tools.find((t) => `local:${t.source}` === form.credential);
    return status ? { kind: 'guide', status } : null;
  }
  if (form.credential !== NO_CREDENTIAL && keyHint) return { kind: 'text', text: keyHint };
  return null;
}

/** The stored body of `ai_subscription`, every key present. */
export interface SubscriptionBody {
  name: string;
  provider: string;
  credential_ref: string | null;
  /** None for a manual service, which has no threshold field. */
  alert_threshold: number | null;
  plan: string | null;
  monthly_price: string | null;
  billing_day: number | null;
  renew_at: string | null;
  notes: string | null;
}

const orNull = (s: string) => (s.trim() === '' ? null : s.trim());

/** The body to save, or the message of the first check that fails. */
export function validate(
  form: SubscriptionForm,
  providers: readonly ProviderInfo[],
): { body: SubscriptionBody } | { error: string } {
  const manual = form.service === MANUAL;
  const p = manual ? undefined : providers.find((x) => x.id === form.service);
  const custom = form.custom.trim();
  const name = form.name.trim() || p?.label || custom;
  if (!name) return { error: '请填写名称' };
  if (manual && !custom) return { error: '请填写服务名称，如 Cursor、GitHub Copilot' };

  const day = form.billingDay.trim();
  if (day !== '' && (!/^\d+$/u.test(day) || Number(day) < 1 || Number(day) > 31)) {
    return { error: '每月扣费日要是 1–31 的整数' };
  }

  // A manual service hides the threshold: what it holds from an earlier
  // service is neither checked nor stored. A blank threshold is refused
  // rather than read as 0, which would switch the subscription's alerts off
  // without the user asking.
  let threshold: number | null = null;
  if (!manual) {
    const balance = form.service === BALANCE_PROVIDER;
    const t = form.threshold.trim();
    threshold = Number(t);
    if (t === '' || !Number.isFinite(threshold) || threshold < 0 || (!balance && threshold > 100)) {
      return { error: balance ? '提醒余额要是不小于 0 的数' : '提醒阈值要是 0–100 的数' };
    }
  }

  return {
    body: {
      name,
      provider: manual ? custom : form.service,
      credential_ref: manual || form.credential === NO_CREDENTIAL ? null : form.credential,
      alert_threshold: threshold,
      plan: orNull(form.plan),
      monthly_price: orNull(form.price),
      billing_day: day === '' ? null : Number(day),
      renew_at: form.renewAt === '' ? null : form.renewAt,
      notes: orNull(form.notes),
    },
  };
}

// The quota records of `quota_list` and the texts built from them. Pure
// functions only: the quota page and the quick panel's quota tab show the
// same windows with the same words and colours.

/** A window's label: a named period or a span of minutes. */
export type WindowLabel = string | { minutes: number };

export type WindowKind =
  | { type: 'percent' }
  | { type: 'count'; used: number; limit: number }
  | { type: 'money'; amount: number; currency: string };

export interface QuotaWindow {
  label: WindowLabel;
  kind: WindowKind;
  used_percent: number | null;
  resets_at: number | null;
}

export interface QuotaSnapshot {
  plan: string | null;
  windows: QuotaWindow[];
  fetched_at: number;
}

export type QuotaErrorKind = 'missing' | 'rejected' | 'expired' | 'authorization' | 'network' | 'upstream' | 'decoding';

export interface QuotaError {
  kind: QuotaErrorKind | string;
  message: string;
  transient: boolean;
}

export interface QuotaSource {
  kind: 'local' | 'key' | string;
  label: string;
  local: string | null;
}

/** One subscription as `quota_list` answers it. */
export interface QuotaView {
  id: string;
  name: string;
  provider: string;
  auto: boolean;
  experimental: boolean;
  source: QuotaSource | null;
  plan: string | null;
  snapshot: QuotaSnapshot | null;
  error: QuotaError | null;
  checking: boolean;
  checked_at: number | null;
  alert_threshold: number;
  low: boolean;
  renew_on: string | null;
  renew_in_days: number | null;
  monthly_price: string | null;
}

/** The tone of a remaining value: the fill of its bar and the colour of its text. */
export type QuotaTone = 'brand' | 'amber' | 'red';

/** The provider measured as a money balance; its threshold is an amount in 元. */
export const BALANCE_PROVIDER = 'deepseek';

const NAMED_LABELS: Record<string, string> = {
  five_hour: '5 小时',
  daily: '每日',
  weekly: '每周',
  monthly: '每月',
  plan: '套餐',
  opus: 'Opus 每周',
  mcp: 'MCP 次数',
  credits: 'Credits',
  extra: '超额用量',
  balance: '余额',
  booster: '加油包',
};

export function windowLabelText(label: WindowLabel): string {
  if (typeof label === 'string') return NAMED_LABELS[label] ?? label;
  const n = label.minutes;
  if (n % 1_440 === 0) return `${n / 1_440} 天`;
  if (n % 60 === 0) return `${n / 60} 小时`;
  return `${n} 分钟`;
}

/** What is left in percent, 0–100; null when the window reports no percentage. */
export function remainingPercent(w: Pick<QuotaWindow, 'used_percent'>): number | null {
  if (w.used_percent === null || w.used_percent === undefined) return null;
  return Math.min(100, Math.max(0, 100 - w.used_percent));
}

const SYMBOLS: Record<string, string> = { USD: '$', CNY: '¥', RMB: '¥' };

export function moneyText(amount: number, currency: string): string {
  const value = amount >= 100 ? amount.toFixed(0) : amount.toFixed(2);
  const symbol = SYMBOLS[currency.toUpperCase()];
  return symbol ? `${symbol}${value}` : `${value} ${currency}`;
}

export function windowValueText(w: QuotaWindow): string {
  const k = w.kind;
  if (k.type === 'money') return (w.label === 'extra' ? '已用 ' : '') + moneyText(k.amount, k.currency);
  if (k.type === 'count') return `剩 ${Math.round(Math.max(0, k.limit - k.used))}/${Math.round(k.limit)}`;
  const left = remainingPercent(w);
  return left === null ? '—' : `剩 ${Math.round(left)}%`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The 24-hour time of day, "HH:MM". */
function clockText(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Whole local calendar days from `now`'s date to `at`'s date. */
function dayOffset(at: Date, now: Date): number {
  const a = Date.UTC(at.getFullYear(), at.getMonth(), at.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((a - b) / 86_400_000);
}

export function resetText(resetsAt: number | null, now: number = Date.now()): string | null {
  if (resetsAt === null || resetsAt === undefined) return null;
  const d = resetsAt - now;
  if (d <= 0) return '即将重置';
  // Halves round upwards: 30 s is one minute.
  const m = Math.floor(d / 60_000 + 0.5);
  if (m < 60) return `${m} 分钟后重置`;
  if (m < 1_440) {
    const h = Math.floor(m / 60);
    const r = m % 60;
    return r === 0 ? `${h} 小时后重置` : `${h} 小时 ${r} 分后重置`;
  }
  const at = new Date(resetsAt);
  if (dayOffset(at, new Date(now)) === 1) return `明天 ${clockText(at)} 重置`;
  return `${at.getMonth() + 1}月${at.getDate()}日重置`;
}

export function timestampText(ms: number, now: number = Date.now()): string {
  const at = new Date(ms);
  const time = clockText(at);
  switch (dayOffset(at, new Date(now))) {
    case 0:
      return `今天 ${time}`;
    case 1:
      return `明天 ${time}`;
    case -1:
      return `昨天 ${time}`;
    default:
      return `${at.getMonth() + 1}月${at.getDate()}日 ${time}`;
  }
}

export function remainingTone(remaining: number | null, threshold: number): QuotaTone {
  if (remaining === null) return 'brand';
  if (remaining < threshold) return 'red';
  if (remaining < Math.min(50, 2 * threshold)) return 'amber';
  return 'brand';
}

/** The window with the most used, money windows aside; the earlier one on ties. */
export function mostUsedWindow(row: Pick<QuotaView, 'snapshot'>): QuotaWindow | null {
  let best: QuotaWindow | null = null;
  for (const w of row.snapshot?.windows ?? []) {
    if (w.kind.type === 'money' || w.used_percent === null) continue;
    if (best === null || w.used_percent > best.used_percent!) best = w;
  }
  return best;
}

export function renewalText(row: Pick<QuotaView, 'renew_on' | 'renew_in_days'>): string | null {
  const { renew_on: on, renew_in_days: days } = row;
  if (on === null || days === null) return null;
  if (days === 0) return '今天续费';
  if (days === 1) return '明天续费';
  if (days >= 2 && days <= 7) return `${days} 天后续费`;
  const m = /^\d+-(\d+)-(\d+)/.exec(on);
  return m ? `${Number(m[1])}月${Number(m[2])}日续费` : on;
}

/** The renewal line turns amber this many days ahead (a missing count is far off). */
export function renewalSoon(row: Pick<QuotaView, 'renew_in_days'>): boolean {
  return (row.renew_in_days ?? 99) <= 3;
}

export type ErrorIcon = 'clock' | 'key' | 'warning';

export interface ErrorLine {
  text: string;
  tone: 'amber' | 'red';
  icon: ErrorIcon;
}

export function errorLine(row: Pick<QuotaView, 'error'>): ErrorLine | null {
  const e = row.error;
  if (!e) return null;
  if (e.kind === 'expired' || e.kind === 'network') return { text: `数据过期 · ${e.message}`, tone: 'amber', icon: 'clock' };
  return { text: e.message, tone: e.transient ? 'amber' : 'red', icon: e.kind === 'authorization' ? 'key' : 'warning' };
}

/** Whether a card's window is a balance below the subscription's threshold. */
export function moneyLow(row: Pick<QuotaView, 'provider' | 'alert_threshold'>, w: QuotaWindow): boolean {
  return row.provider === BALANCE_PROVIDER && w.kind.type === 'money' && w.label === 'balance' && w.kind.amount < row.alert_threshold;
}

/** The width of a remaining bar's fill in percent: a sliver stays visible at 0. */
export function barWidth(remaining: number): number {
  return Math.max(remaining, 1.5);
}

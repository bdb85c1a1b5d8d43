// The first page after unlocking: counts that lead to their pages, the API
// keys that need attention, the latest changes, the security state and the
// shortcuts. Everything comes from the shell and two shared states.

import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';
import {
  Check,
  CircleCheck,
  Clipboard,
  Clock,
  FileLock2,
  Fingerprint,
  FolderGit2,
  Gauge,
  KeyRound,
  KeySquare,
  NotebookText,
  RefreshCw,
  ShieldCheck,
} from 'lucide-react';
import type { ItemSummary, RepoRow, Settings, Status } from '@/bridge';
import { fileTypeGlyph } from '@/components/FileTypeTile';
import { KeyCap, PageHeader } from '@/components/PageFrame';
import { ProviderMark } from '@/components/ProviderMark';
import { ToneChip } from '@/components/ToneChip';
import { useShortcutInfo, useSyncInfo } from '@/hooks';
import { cx } from '@/lib/cx';
import { expiryBadge, relativeTime, type Badge } from '@/lib/dates';
import { categoryLabel, formatSize } from '@/lib/files';
import { biometricWord } from '@/lib/platform';
import { acceleratorText, modKeyText } from '@/lib/shortcuts';
import { toneStyle, type Tone } from '@/lib/tones';
import type { SidebarCounts } from '../shell/counts';
import type { PageState } from '../shell/openItem';

export interface OverviewProps {
  status: Status;
  settings: Settings | null;
  items: ItemSummary[];
  counts: SidebarCounts;
  repos: RepoRow[];
  onOpen: (row: ItemSummary) => void;
  onNavigate: (page: PageState) => void;
}

export default function OverviewPage(props: OverviewProps) {
  const today = new Date().toLocaleDateString('zh-CN', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    weekday: 'short',
  });
  return (
    <div className="flex flex-col gap-5 p-8" data-page="overview">
      <PageHeader title="概览" subtitle={today} />
      <StatCards {...props} />
      <div className="grid grid-cols-[1.35fr_1fr] gap-5">
        <div className="flex min-w-0 flex-col gap-5">
          <ExpiryCards items={props.items} onOpen={props.onOpen} />
          <RecentCard items={props.items} onOpen={props.onOpen} />
        </div>
        <div className="flex min-w-0 flex-col gap-5">
          <SecurityCard status={props.status} settings={props.settings} onNavigate={props.onNavigate} />
          <ShortcutsCard />
        </div>
      </div>
    </div>
  );
}

// ── count cards ─────────────────────────────────────────────────────────────

/** The hint of the repositories card: the first of these that applies. */
export function repoHint(repoUpdates: number, repos: RepoRow[]): string {
  if (repoUpdates > 0) return `${repoUpdates} 个有更新`;
  const notCloned = repos.filter((r) => !r.local_path).length;
  if (notCloned > 0) return `${notCloned} 个本机未 clone`;
  if (repos.length > 0) return '本机都已 clone';
  return '从 GitHub 等导入';
}

function StatCards({ items, counts, repos, onNavigate }: OverviewProps) {
  const n = (type: string) => counts.byType[type] ?? 0;
  const sensitive = items.filter((r) => r.type === 'file' && r.file?.sensitive).length;
  const cards: { label: string; tone: Tone; icon: LucideIcon; count: number; hint: string; page: PageState }[] = [
    {
      label: 'API Keys',
      tone: 'brand',
      icon: KeyRound,
      count: n('api_key'),
      hint: counts.expiring > 0 ? `${counts.expiring} 个即将过期` : '全部有效',
      page: { key: 'items', type: 'api_key' },
    },
    { label: '笔记', tone: 'violet', icon: NotebookText, count: n('note'), hint: '隐私文本与密码清单', page: { key: 'items', type: 'note' } },
    { label: '仓库', tone: 'blue', icon: FolderGit2, count: n('git_repo'), hint: repoHint(counts.repoUpdates, repos), page: { key: 'repos' } },
    { label: '私钥', tone: 'teal', icon: KeySquare, count: n('ssh_key'), hint: '由内置 SSH Agent 提供', page: { key: 'ssh' } },
    {
      label: '文件保险箱',
      tone: 'amber',
      icon: FileLock2,
      count: n('file'),
      hint: sensitive > 0 ? `${sensitive} 个高敏感` : '证件、照片、文档',
      page: { key: 'files' },
    },
  ];
  return (
    <div className="grid grid-cols-5 gap-3">
      {cards.map(({ icon: Icon, ...c }) => (
        <button
          key={c.label}
          type="button"
          data-card={c.label}
          onClick={() => onNavigate(c.page)}
          className="card p-4 text-left transition hover:-translate-y-0.5 hover:shadow-[var(--shadow-pop)]"
        >
          <span aria-hidden className="flex size-8 items-center justify-center rounded-[10px]" style={toneStyle[c.tone]}>
            <Icon size={16} />
          </span>
          <div className="mt-3 text-[26px] leading-none font-semibold text-[var(--ink)] tabular-nums">{c.count}</div>
          <div className="mt-1.5 text-[13px] font-medium text-[var(--ink)]">{c.label}</div>
          <div className="mt-0.5 truncate text-[11.5px] text-[var(--ink-3)]" data-hint>
            {c.hint}
          </div>
        </button>
      ))}
    </div>
  );
}

// ── expiry ──────────────────────────────────────────────────────────────────

function ExpiryCards({ items, onOpen }: { items: ItemSummary[]; onOpen: (row: ItemSummary) => void }) {
  const now = new Date();
  const expired: [ItemSummary, Badge][] = [];
  const soon: [ItemSummary, Badge][] = [];
  for (const row of items) {
    if (row.type !== 'api_key') continue;
    const badge = expiryBadge(row.expires_at, now);
    if (badge?.tone === 'red') expired.push([row, badge]);
    else if (badge?.tone === 'amber') soon.push([row, badge]);
  }
  if (expired.length === 0 && soon.length === 0) {
    return (
      <section className="card flex items-center gap-3 p-5" data-testid="calm">
        <span aria-hidden className="flex size-9 items-center justify-center rounded-full" style={toneStyle.green}>
          <CircleCheck size={18} />
        </span>
        <div>
          <h2 className="text-[14px] font-semibold text-[var(--ink)]">没有需要处理的事</h2>
          <p className="mt-0.5 text-[12.5px] text-[var(--ink-3)]">没有过期或即将过期的 API Key。设置过期日期后会在这里提醒。</p>
        </div>
      </section>
    );
  }
  return (
    <>
      {expired.length > 0 && <ExpiryCard title="已过期" tone="red" rows={expired} onOpen={onOpen} />}
      {soon.length > 0 && <ExpiryCard title="7 天内过期" tone="amber" rows={soon} onOpen={onOpen} />}
    </>
  );
}

function ExpiryCard({
  title,
  tone,
  rows,
  onOpen,
}: {
  title: string;
  tone: Tone;
  rows: [ItemSummary, Badge][];
  onOpen: (row: ItemSummary) => void;
}) {
  return (
    <section className="card overflow-hidden" data-expiry={title}>
      <header className="flex items-center gap-2 px-4 py-2.5" style={{ background: toneStyle[tone].background }}>
        <h2 className="text-[13px] font-semibold" style={{ color: toneStyle[tone].color }}>
          {title}
        </h2>
        <ToneChip tone={tone}>{rows.length}</ToneChip>
      </header>
      <ul>
        {rows.map(([row, badge]) => (
          <li key={row.id} className={cx(ROW_LINE, OFFSCREEN_SKIP)}>
            <RowButton onClick={() => onOpen(row)}>
              <ProviderMark provider={row.provider} fallback={row.title} size="sm" />
              <div className="min-w-0 flex-1">
                <div className="truncate text-[13px] text-[var(--ink)]">{row.title}</div>
                <div className="masked truncate text-[11.5px] text-[var(--ink-3)]">{row.subtitle}</div>
              </div>
              <ToneChip tone={badge.tone}>{badge.text}</ToneChip>
            </RowButton>
          </li>
        ))}
      </ul>
    </section>
  );
}

// A line between rows, none above the first.
const ROW_LINE = 'border-t border-[var(--line)] first:border-t-0';
// A vault can hold hundreds of expired keys: rows scrolled out of view are
// neither laid out nor painted until they come near.
const OFFSCREEN_SKIP = '[content-visibility:auto] [contain-intrinsic-size:auto_57px]';

function RowButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-3 px-4 py-2.5 text-left hover:bg-[var(--bg-soft)]"
    >
      {children}
    </button>
  );
}

// ── recent ──────────────────────────────────────────────────────────────────

export const RECENT_ROWS = 6;

/** The newest rows by `updated_at`; equal times keep the list order. */
export function recentRows(items: ItemSummary[]): ItemSummary[] {
  return items
    .map((row, i) => [row, i] as const)
    .sort((a, b) => b[0].updated_at - a[0].updated_at || a[1] - b[1])
    .slice(0, RECENT_ROWS)
    .map(([row]) => row);
}

const TYPE_ICONS: Partial<Record<string, LucideIcon>> = {
  note: NotebookText,
  git_repo: FolderGit2,
  ssh_key: KeySquare,
  ai_subscription: Gauge,
};

function RecentCard({ items, onOpen }: { items: ItemSummary[]; onOpen: (row: ItemSummary) => void }) {
  const rows = recentRows(items);
  return (
    <section className="card overflow-hidden" data-testid="recent">
      <h2 className="px-4 pt-3.5 pb-2 text-[14px] font-semibold text-[var(--ink)]">最近更新</h2>
      {rows.length === 0 ? (
        <p className="px-4 pb-5 text-[12.5px] text-[var(--ink-3)]">还没有条目。去 API Keys 添加第一把钥匙吧。</p>
      ) : (
        <ul>
          {rows.map((row) => {
            const Icon = row.type === 'file' ? fileTypeGlyph(row.file?.mime) : TYPE_ICONS[row.type];
            const sub =
              row.type === 'file' && row.file
                ? `${categoryLabel(row.file.category)} · ${formatSize(row.file.size)}`
                : row.subtitle || (row.type === 'note' ? '笔记' : '');
            return (
              <li key={row.id} className={ROW_LINE}>
                <RowButton onClick={() => onOpen(row)}>
                  <ProviderMark provider={row.provider} fallback={row.title} size="sm" icon={Icon ? <Icon /> : undefined} />
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-[13px] text-[var(--ink)]">{row.title}</div>
                    <div className={cx('truncate text-[11.5px] text-[var(--ink-3)]', row.type !== 'file' && 'masked')}>{sub}</div>
                  </div>
                  <span className="shrink-0 text-[11.5px] text-[var(--ink-3)]">{relativeTime(row.updated_at)}</span>
                </RowButton>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// ── security ────────────────────────────────────────────────────────────────

type RowState = 'fine' | 'muted' | 'warn';

/** The server address without its web scheme. */
export function serverText(url: string): string {
  return url.replace(/^https?:\/\//, '');
}

function SecurityCard({
  status,
  settings,
  onNavigate,
}: {
  status: Status;
  settings: Settings | null;
  onNavigate: (page: PageState) => void;
}) {
  const { info } = useSyncInfo();
  const remote = info?.remote ?? null;
  const bio = biometricWord();
  const bioText = status.biometric_enabled
    ? status.biometric_pending
      ? `已开启，将在 ${bio} 可用时完成启用`
      : '已启用快速解锁'
    : status.biometric_supported
      ? '未启用，可在设置中开启'
      : '本机不支持';
  return (
    <section className="card p-4" data-testid="security">
      <h2 className="mb-2 text-[14px] font-semibold text-[var(--ink)]">安全状态</h2>
      <SecurityRow icon={ShieldCheck} title="零知识加密" state="fine" text="Argon2id + XChaCha20-Poly1305，本机加解密" />
      <SecurityRow
        icon={KeyRound}
        title="Secret Key"
        state={status.secret_key_on_device ? 'fine' : 'warn'}
        text={status.secret_key_on_device ? '已保存在系统密钥库' : '本机未保存，每次解锁需手动输入'}
      />
      <SecurityRow
        icon={Fingerprint}
        title={bio}
        state={status.biometric_enabled ? 'fine' : 'warn'}
        text={bioText}
        action={!status.biometric_enabled && status.biometric_supported ? () => onNavigate({ key: 'settings' }) : undefined}
      />
      <SecurityRow
        icon={Clock}
        title="自动锁定"
        state="fine"
        text={settings ? `空闲 ${settings.auto_lock_minutes} 分钟、锁屏、休眠时锁定` : '—'}
      />
      <SecurityRow
        icon={Clipboard}
        title="剪贴板保护"
        state="fine"
        text={settings ? `${settings.clipboard_clear_secs} 秒后清空，不进剪贴板历史` : '—'}
      />
      <SecurityRow
        icon={RefreshCw}
        title="多设备同步"
        state={remote ? 'fine' : 'muted'}
        text={remote ? `已连接 ${serverText(remote.server_url)}，服务器只保存密文` : '未开启，数据只在本机'}
        action={remote ? undefined : () => onNavigate({ key: 'sync' })}
      />
    </section>
  );
}

const ROW_TONES: Record<RowState, Tone> = { fine: 'green', muted: 'gray', warn: 'amber' };

function SecurityRow({
  icon: Icon,
  title,
  state,
  text,
  action,
}: {
  icon: LucideIcon;
  title: string;
  state: RowState;
  text: string;
  action?: () => void;
}) {
  return (
    <div className="flex items-center gap-3 py-2" data-row={title} data-state={state}>
      <span aria-hidden className="flex size-8 shrink-0 items-center justify-center rounded-[10px]" style={toneStyle[ROW_TONES[state]]}>
        <Icon size={15} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium text-[var(--ink)]">{title}</div>
        <div className="truncate text-[11.5px] text-[var(--ink-3)]" data-text>
          {text}
        </div>
      </div>
      {action ? (
        <button type="button" onClick={action} className="shrink-0 text-[12px] font-medium text-[var(--brand-ink)] hover:underline">
          去开启
        </button>
      ) : state === 'fine' ? (
        <Check aria-label="正常" size={15} className="shrink-0 text-[var(--green)]" />
      ) : null}
    </div>
  );
}

// ── shortcuts ───────────────────────────────────────────────────────────────

function ShortcutsCard() {
  const { panelAccel, lockAccel } = useShortcutInfo();
  const lines: [string, string][] = [
    ['在任何地方呼出面板', panelAccel ? acceleratorText(panelAccel) : '未设置'],
    ['立即锁定', lockAccel ? acceleratorText(lockAccel) : '未设置'],
    ['搜索全部条目', modKeyText('K')],
    ['面板中复制选中项', 'Enter'],
  ];
  return (
    <section className="card p-4" data-testid="shortcuts">
      <h2 className="mb-2 text-[14px] font-semibold text-[var(--ink)]">快捷键</h2>
      {lines.map(([label, keys]) => (
        <div key={label} className="flex items-center justify-between py-1.5 text-[12.5px] text-[var(--ink-2)]">
          <span>{label}</span>
          <KeyCap>{keys}</KeyCap>
        </div>
      ))}
    </section>
  );
}

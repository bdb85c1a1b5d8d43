import { describe, expect, it } from 'vitest';
import type { ItemSummary, RemoteInfo, RepoList, RepoRow, Status, SyncInfo } from '../../src/bridge/types';
import { passwordStrength } from '../../src/pages/onboarding/strength';
import { recentRows, repoHint, serverText } from '../../src/pages/overview/OverviewPage';
import { sidebarCounts } from '../../src/pages/shell/counts';
import { pageForItem } from '../../src/pages/shell/openItem';
import { biometricHint, canUseBiometric } from '../../src/pages/unlock/biometric';
import { lockCardSyncLine } from '../../src/pages/unlock/syncLine';

describe('passwordStrength', () => {
  it.each<[string, string, number, string | null]>([
    ['empty', '', 0, null],
    ['nine characters of four classes', 'aB3$aB3$a', 0, '太短'],
    ['ten lower-case letters', 'abcdefghij', 1, '一般'],
    ['ten characters of four classes', 'aB3$aB3$aB', 2, '还行'],
    ['twelve lower-case letters', 'abcdefghijkl', 2, '还行'],
    ['sixteen lower-case letters', 'abcdefghijklmnop', 3, '强'],
    ['sixteen characters of three classes', 'abcdefghABCDEF12', 4, '很强'],
    ['ten Chinese characters (one class)', '我的钥匙只属于我自己', 1, '一般'],
    ['ten Chinese characters with letters and digits', '钥匙aB3钥匙钥匙钥', 2, '还行'],
    // Astral characters are one code point each, two UTF-16 units.
    ['nine emoji (eighteen UTF-16 units)', '🔑🔑🔑🔑🔑🔑🔑🔑🔑', 0, '太短'],
    ['ten emoji', '🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑', 1, '一般'],
  ])('%s', (_, password, score, label) => {
    expect(passwordStrength(password)).toEqual({ score, label });
  });
});

const status = (over: Partial<Status>): Status => ({
  initialized: true,
  unlocked: false,
  secret_key_on_device: true,
  biometric_supported: true,
  biometric_available: true,
  biometric_issue: null,
  biometric_enabled: true,
  biometric_pending: false,
  password_required: false,
  ...over,
});

describe('biometric hint and button', () => {
  it.each<[string, Partial<Status>, boolean, string | null, boolean]>([
    ['not enabled', { biometric_enabled: false }, true, null, false],
    ['password required', { password_required: true }, true, null, false],
    ['pending and available', { biometric_pending: true }, true, '用主密码解锁后，Touch ID 解锁即完成启用', false],
    ['pending and available (Linux)', { biometric_pending: true }, false, '用主密码解锁后，生物识别 解锁即完成启用', false],
    ['available', {}, true, null, true],
    ['not enrolled', { biometric_available: false, biometric_issue: 'not_enrolled' }, true, '还没有录入指纹，请输入主密码', false],
    ['offline', { biometric_available: false, biometric_issue: 'offline' }, true, 'Touch ID 暂时不可用（合盖或键盘未连接），请输入主密码', false],
    ['lockout', { biometric_available: false, biometric_issue: 'lockout' }, false, '生物识别 已被锁定，请输入主密码', false],
    ['unknown issue', { biometric_available: false }, true, 'Touch ID 当前不可用，请输入主密码', false],
    ['pending and unavailable', { biometric_pending: true, biometric_available: false }, true, 'Touch ID 当前不可用，请输入主密码', false],
    // What the Linux back end answers: unsupported, so nothing is offered.
    [
      'unsupported',
      { biometric_supported: false, biometric_available: false, biometric_enabled: false },
      false,
      null,
      false,
    ],
  ])('%s', (_, over, mac, hint, button) => {
    expect(biometricHint(status(over), mac)).toBe(hint);
    expect(canUseBiometric(status(over))).toBe(button);
  });
});

const ymd = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

const row = (over: Partial<ItemSummary>): ItemSummary => ({
  id: Math.random().toString(36).slice(2),
  type: 'api_key',
  title: 't',
  subtitle: '',
  provider: null,
  expires_at: null,
  group_id: null,
  tags: [],
  updated_at: 0,
  deleted: false,
  ...over,
});

const repo = (over: Partial<RepoRow>): RepoRow => ({
  id: Math.random().toString(36).slice(2),
  name: 'r',
  url: 'u',
  group_id: null,
  group: '',
  local_path: '/x',
  hidden: false,
  status: null,
  ...over,
});

const repoList = (repos: RepoRow[]): RepoList => ({
  repos,
  groups: [],
  git_version: null,
  git_error: null,
  last_fetch_at: null,
  root: '/',
  home: '/',
  batch: null,
});

describe('sidebar counters', () => {
  // Noon, so "n days ahead" is unambiguous in the test's time zone.
  const now = new Date(2025, 2, 27, 12, 0, 0);
  const ahead = (days: number) => ymd(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));

  it.each<[string, string | null, number]>([
    ['six days ahead', ahead(6), 1],
    ['seven days ahead', ahead(7), 0],
    ['expired', ahead(-3), 1],
    ['today', ahead(0), 1],
    ['no date', null, 0],
    ['unparsable date', '2025-02-30', 0],
    ['not a date', 'soon', 0],
  ])('expiring: %s', (_, expires_at, expected) => {
    const c = sidebarCounts({ items: [row({ expires_at })], trash: [], repos: null, update: false, webApps: 0, now: now.getTime() });
    expect(c.expiring).toBe(expected);
  });

  it('counts a date across the clock change (Berlin, 30 March) by the local day', () => {
    // 23 March noon + 7 days crosses the spring change; 30 March 23:59:59 is still after it.
    const before = new Date(2025, 2, 23, 12).getTime();
    const c = sidebarCounts({
      items: [row({ expires_at: '2025-03-29' }), row({ expires_at: '2025-03-30' })],
      trash: [],
      repos: null,
      update: false,
      webApps: 0,
      now: before,
    });
    expect(c.expiring).toBe(1);
  });

  it('counts rows by type, and replaces repository rows with the repositories shown here once loaded', () => {
    const items = [row({}), row({ type: 'note' }), row({ type: 'git_repo' }), row({ type: 'git_repo' }), row({ type: 'git_repo' })];
    const base = { items, trash: [row({}), row({})], update: true, webApps: 3, now: now.getTime() };
    expect(sidebarCounts({ ...base, repos: null })).toMatchObject({
      byType: { api_key: 1, note: 1, git_repo: 3 },
      trash: 2,
      update: true,
      webApps: 3,
      repoUpdates: 0,
    });
    const behind = { branch: 'main', oid: '', upstream: 'o', ahead: 0, behind: 2, staged: 0, modified: 0, conflicted: 0, untracked: 0 };
    const loaded = sidebarCounts({
      ...base,
      repos: repoList([repo({ status: behind }), repo({ status: behind, hidden: true }), repo({ hidden: true }), repo({})]),
    });
    // The hidden repository that is behind neither counts nor lights the dot.
    expect(loaded.byType.git_repo).toBe(2);
    expect(loaded.repoUpdates).toBe(1);
  });
});

describe('lock card sync line', () => {
  const now = Date.UTC(2025, 2, 27, 12);
  const remote: RemoteInfo = { server_url: 'https://s', email: 'e', device_id: 'd', role: 'member', last_seen_revision: 1, last_sync_at: now - 3 * 3_600_000 };
  const info = (phase: SyncInfo['status']['phase'], last: number | null, r = remote): SyncInfo => ({
    default_server: 'https://s',
    remote: r,
    status: { phase, last_sync_at: last, message: null, last_conflicts: 0, realtime: false },
  });
  it.each<[string, SyncInfo | null, string, string, boolean]>([
    ['no information', null, '仅本机 · 点此开启同步', 'gray', false],
    ['not linked', { ...info('off', null), remote: null }, '仅本机 · 点此开启同步', 'gray', false],
    ['idle with the status time', info('idle', now - 5 * 60_000), '已同步 · 5 分钟前', 'green', false],
    ['idle with only the link time', info('idle', null), '已同步 · 3 小时前', 'green', false],
    ['idle with no time at all', info('idle', null, { ...remote, last_sync_at: null }), '已同步', 'green', false],
    ['off', info('off', null), '未连接', 'gray', false],
    ['syncing', info('syncing', now), '同步中', 'brand', true],
    ['offline', info('offline', now), '服务器不可达', 'amber', false],
    ['error', info('error', now), '需要处理', 'red', false],
  ])('%s', (_, i, text, tone, pulse) => {
    expect(lockCardSyncLine(i, now)).toEqual({ text, tone, pulse });
  });
});

describe('overview rules', () => {
  it('hints the repositories card with the first rule that applies', () => {
    expect(repoHint(2, [repo({ local_path: null })])).toBe('2 个有更新');
    expect(repoHint(0, [repo({ local_path: null }), repo({})])).toBe('1 个本机未 clone');
    expect(repoHint(0, [repo({})])).toBe('本机都已 clone');
    expect(repoHint(0, [])).toBe('从 GitHub 等导入');
  });

  it('lists the six newest rows, equal times in list order', () => {
    const rows = [1, 5, 3, 5, 9, 2, 7, 4].map((t, i) => row({ id: `r${i}`, updated_at: t }));
    expect(recentRows(rows).map((r) => r.id)).toEqual(['r4', 'r6', 'r1', 'r3', 'r7', 'r2']);
  });

  it('shows the server without its web scheme only', () => {
    expect(serverText('https://sync.example.org')).toBe('sync.example.org');
    expect(serverText('http://10.0.0.2:8080')).toBe('10.0.0.2:8080');
    expect(serverText('sync.example.org')).toBe('sync.example.org');
  });

  it('routes each item type to its page; GPG keys have none', () => {
    expect(['api_key', 'note', 'git_repo', 'ssh_key', 'file', 'ai_subscription', 'gpg_key'].map((type) => pageForItem({ type }))).toEqual([
      { key: 'items', type: 'api_key' },
      { key: 'items', type: 'note' },
      { key: 'repos' },
      { key: 'ssh' },
      { key: 'files' },
      { key: 'quota' },
      null,
    ]);
  });
});

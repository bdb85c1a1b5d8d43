// The secret files dialog's rules: state chips and row actions in both
// modes, scope labels, the size text, the add view's selection and typed
// paths, and the compare view's columns and keys.
import { describe, expect, it } from 'vitest';
import {
  addManualPath,
  canCompare,
  compareColumns,
  formatKb,
  normalizeManualPath,
  otherVersionLabel,
  scopeLabel,
  secretRowAction,
  secretStateChip,
  setCandidateScope,
  shownKeys,
  startCandidates,
  toggleCandidate,
  trackEntries,
  trackToast,
  type KeyRow,
  type ScanRow,
  type SecretRow,
} from '../../src/pages/repos/secretsModel';

const state = (kind: string, reason?: string) => ({ state: { kind, reason } as SecretRow['state'], owner_name: null });

describe('secretStateChip', () => {
  it.each([
    [null, true, 'gray', '检查中'],
    ['in_sync', true, 'green', '已同步'],
    ['local_changed', true, 'amber', '待保存'],
    ['local_changed', false, 'amber', '本机有改动'],
    ['vault_changed', true, 'blue', '待写入'],
    ['vault_changed', false, 'blue', '保险库有新版本'],
    ['conflict', false, 'red', '本机与保险库冲突'],
    ['vault_conflict', true, 'red', '两台电脑的修改冲突'],
    ['local_deleted', true, 'amber', '本机已删除'],
    ['not_cloned', false, 'gray', '本机没有仓库'],
    ['other_device', true, 'gray', '其他电脑 的本机密档'],
    ['blocked', false, 'red', '无法同步'],
  ])('%s (auto %s) → %s %s', (kind, auto, tone, text) => {
    const row = kind === null ? { state: null, owner_name: null } : state(kind);
    expect(secretStateChip(row, auto)).toEqual({ tone, text });
  });

  it('names the owning computer of another device file', () => {
    expect(secretStateChip({ state: { kind: 'other_device' }, owner_name: 'ann-laptop' }, false).text).toBe('ann-laptop 的本机密档');
  });
});

describe('secretRowAction', () => {
  const label = (kind: string, auto: boolean, reason?: string) => {
    const a = secretRowAction(state(kind, reason), auto);
    return a && ('choice' in a ? `${a.label}|${a.choice}|${a.done}` : 'done' in a ? `${a.label}|${a.done}` : a.label);
  };
  it.each([
    ['conflict', true, undefined, '处理冲突'],
    ['vault_conflict', false, undefined, '处理冲突'],
    ['local_changed', true, undefined, null],
    ['local_changed', false, undefined, '保存到保险库|disk|已保存到保险库'],
    ['vault_changed', true, undefined, null],
    ['vault_changed', false, undefined, '写入本机|vault|已写入本机'],
    ['local_deleted', true, undefined, '还原到本机|vault|已还原到本机'],
    ['other_device', true, undefined, '认领到本机|已认领到本机'],
    ['blocked', true, '没有被 git 忽略，写入后可能被误提交；请加进 .gitignore 或本机排除', '加进本机排除|已加进本机排除规则'],
    ['blocked', true, '上级目录不存在', null],
    ['blocked', false, '路径不安全：../x', null],
    ['in_sync', false, undefined, null],
    ['not_cloned', false, undefined, null],
  ])('%s (auto %s, %s) → %s', (kind, auto, reason, want) => {
    expect(label(kind, auto, reason)).toBe(want);
  });

  it('offers the comparison only for changed or conflicting files', () => {
    const offered = ['in_sync', 'local_changed', 'vault_changed', 'conflict', 'vault_conflict', 'local_deleted', 'other_device', 'blocked'].filter((k) =>
      canCompare(state(k)),
    );
    expect(offered).toEqual(['local_changed', 'vault_changed', 'conflict', 'vault_conflict']);
    expect(canCompare({ state: null })).toBe(false);
  });
});

describe('labels and sizes', () => {
  it.each([
    ['all', true, 'ann', '多机'],
    ['all', false, null, '多机'],
    ['device', true, 'ann', '本机'],
    ['device', false, 'bob-desktop', '本机 · bob-desktop'],
    ['device', false, null, '本机 · 其他电脑'],
  ] as const)('scope %s mine %s owner %s → %s', (scope, mine, owner_name, want) => {
    expect(scopeLabel({ scope, mine, owner_name })).toBe(want);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10_239, '10.0 KB'],
    [10_240, '10 KB'],
    [262_144, '256 KB'],
  ])('formatKb(%d) → %s', (bytes, want) => {
    expect(formatKb(bytes)).toBe(want);
  });

  it('labels the other version by the computer that made it', () => {
    expect(otherVersionLabel({ conflict: { edited_on: 'bob-desktop' } })).toBe('bob-desktop');
    expect(otherVersionLabel({ conflict: { edited_on: null } })).toBe('另一台电脑');
    expect(otherVersionLabel(null)).toBe('另一台电脑');
  });
});

const scan = (path: string, over: Partial<ScanRow> = {}): ScanRow => ({
  path,
  size: 10,
  ignored: true,
  too_large: false,
  tracked_id: null,
  suggested_scope: 'all',
  ...over,
});

describe('the add view', () => {
  const rows = [
    scan('.env'),
    scan('config/app.local.env', { ignored: false, suggested_scope: 'device' }),
    scan('certs/big.pem', { too_large: true }),
    scan('.env.prod', { tracked_id: 's1' }),
  ];

  it('starts with ignored, untracked, not too large rows selected, each in its suggested scope', () => {
    expect(startCandidates(rows).map((c) => `${c.path}|${c.selected}|${c.scope}`)).toEqual([
      '.env|true|all',
      'config/app.local.env|false|device',
      'certs/big.pem|false|all',
      '.env.prod|false|all',
    ]);
  });

  it('toggles and rescopes only choosable rows, a scope change selecting the row', () => {
    let list = startCandidates(rows);
    for (const p of ['certs/big.pem', '.env.prod']) {
      expect(toggleCandidate(list, p)).toEqual(list);
      expect(setCandidateScope(list, p, 'device')).toEqual(list);
    }
    list = toggleCandidate(list, '.env');
    expect(list[0]!.selected).toBe(false);
    list = setCandidateScope(list, '.env', 'device');
    expect(list[0]).toMatchObject({ selected: true, scope: 'device' });
    list = toggleCandidate(list, 'config/app.local.env');
    // The row git does not ignore is sent with `exclude`.
    expect(trackEntries(list)).toEqual([
      { path: '.env', scope: 'device', exclude: false },
      { path: 'config/app.local.env', scope: 'device', exclude: true },
    ]);
  });

  it.each([
    ['  config/secrets.yml ', 'config/secrets.yml'],
    ['./config/app.local.yml', 'config/app.local.yml'],
    ['/etc/x', 'etc/x'],
    ['.//double', '/double'],
    ['config\\win\\.env', 'config/win/.env'],
    ['.\\config\\.env', 'config/.env'],
    ['.env', '.env'],
    ['   ', ''],
  ])('normalizes the typed path %j → %j', (text, want) => {
    expect(normalizeManualPath(text)).toBe(want);
  });

  it('adds a typed path once, selected, in the scope its file name suggests', () => {
    const start = startCandidates([scan('.env')]);
    const added = addManualPath(start, './config/app.local.yml');
    expect(added.at(-1)).toEqual({
      path: 'config/app.local.yml',
      size: 0,
      ignored: false,
      too_large: false,
      tracked_id: null,
      suggested_scope: 'device',
      scope: 'device',
      selected: true,
    });
    expect(addManualPath(added, 'config/app.local.yml')).toBe(added);
    expect(addManualPath(added, '/.env')).toBe(added);
    expect(addManualPath(added, '  ')).toBe(added);
    // "local" must be a whole dot-part of the file name, not of a folder.
    expect(addManualPath(start, 'local/app.env').at(-1)!.scope).toBe('all');
    expect(addManualPath(start, 'config/localhost.env').at(-1)!.scope).toBe('all');
    expect(addManualPath(start, 'config/.local').at(-1)!.scope).toBe('device');
  });

  it('reports a full success, or a warning listing each failure on its own line', () => {
    expect(trackToast({ added: 2, failed: [] })).toEqual({ tone: 'success', title: '已添加 2 个密档' });
    expect(trackToast({ added: 2, failed: [{ path: 'a', message: '文件不存在' }, { path: 'b', message: '已经在跟踪' }] })).toEqual({
      tone: 'warning',
      title: '添加 2 个，2 个失败',
      description: 'a：文件不存在\nb：已经在跟踪',
    });
  });
});

describe('the compare view', () => {
  const v = (size: number) => ({ size, lines: 3, edited_on: null, at: null });

  it('shows "本机" only with a disk file and the other version only when kept', () => {
    const cols = (d: Parameters<typeof compareColumns>[0]) => compareColumns(d, 'bob').map((c) => `${c.side}|${c.label}|${c.version.size}`);
    expect(cols({ disk: v(1), vault: v(2), other: v(3) })).toEqual(['disk|本机|1', 'vault|保险库|2', 'other|bob|3']);
    expect(cols({ disk: null, vault: v(2), other: null })).toEqual(['vault|保险库|2']);
  });

  it('shows only the differing keys in their order until all are asked for', () => {
    const k = (key: string, same: boolean): KeyRow => ({ key, same, disk: '••••', vault: same ? '••••' : '••••1234', other: null });
    const keys = [k('B', false), k('A', false), k('C', true), k('D', true)];
    expect(shownKeys(keys, false)).toEqual({ rows: [keys[0], keys[1]], same: 2 });
    expect(shownKeys(keys, true)).toEqual({ rows: keys, same: 2 });
    expect(shownKeys([k('A', true)], false)).toEqual({ rows: [], same: 1 });
    expect(shownKeys([], false)).toEqual({ rows: [], same: 0 });
  });
});

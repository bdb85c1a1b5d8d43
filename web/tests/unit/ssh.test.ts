// The SSH keys page's derivations: offer positions, paths, fingerprints, the
// delete sentence, and which mode switches ask first.
import { describe, expect, it } from 'vitest';
import { effectiveGroup, filterByGroup, groupCounts, PUBLIC } from '../../src/pages/items/listModel';
import {
  deleteSentence,
  displayPath,
  flagOn,
  leaveFilesSentence,
  modePlan,
  offerPosition,
  offerPositions,
  rowLine,
  shortFingerprint,
  writtenFile,
  type AgentInfo,
  type KeyFiles,
  type SshMode,
} from '../../src/pages/ssh/model';

const offered = [
  { id: 'a', name: 'a', from_group: true },
  { id: 'b', name: 'b', from_group: false },
];

describe('offer position', () => {
  it.each([
    ['agent', 'a', 1],
    ['agent', 'b', 2],
    ['agent', 'x', 0],
    ['files', 'b', 2],
    ['off', 'a', 0],
  ] as [SshMode, string, number][])('%s mode, key %s → %d', (mode, id, n) => {
    expect(offerPosition({ mode, offered }, id)).toBe(n);
    expect(offerPositions({ mode, offered }).get(id) ?? 0).toBe(n);
  });

  it('is 0 for every key while no record has arrived', () => {
    expect(offerPosition(null, 'a')).toBe(0);
    expect(offerPositions(null).size).toBe(0);
  });
});

describe('groups of the list', () => {
  const groups = [
    { id: 'g1', name: 'work' },
    { id: 'g2', name: 'home' },
  ];
  const rows = [
    { id: '1', group_id: 'g1' },
    { id: '2', group_id: 'gone' },
    { id: '3', group_id: null },
    { id: '4', group_id: 'g2' },
  ];

  it('counts a key of a deleted group as public, in the filter and in the counts', () => {
    expect(effectiveGroup(rows[1]!, groups)).toBeNull();
    expect(filterByGroup(rows, PUBLIC, groups).map((r) => r.id)).toEqual(['2', '3']);
    expect(filterByGroup(rows, 'g1', groups).map((r) => r.id)).toEqual(['1']);
    // A filter naming a group that is gone shows everything.
    expect(filterByGroup(rows, 'gone', groups).map((r) => r.id)).toEqual(['1', '2', '3', '4']);
  });

  it('chip counts follow the rows a search left', () => {
    const matched = rows.filter((r) => r.id !== '1');
    const counts = groupCounts(matched, groups);
    expect([matched.length, counts.get('g1') ?? 0, counts.get('g2'), counts.get(PUBLIC)]).toEqual([3, 0, 1, 2]);
  });
});

describe('path display', () => {
  it.each([
    ['/home/ann/.ssh/id_ed25519', '~/.ssh/id_ed25519'],
    ['/home/ann/.ssh/backup/.ssh/id_rsa', '~/.ssh/backup/.ssh/id_rsa'],
    ['C:\\Users\\ann\\.ssh\\id_ed25519', '~/.ssh/id_ed25519'],
    ['/home/ann/.ssh', '~/.ssh'],
    ['/home/ann/.sshx/id', '/home/ann/.sshx/id'],
    ['/srv/keys\\id', '/srv/keys/id'],
  ])('%s → %s', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});

describe('fingerprint cut', () => {
  it.each([
    ['SHA256:abcdefghijklmnopq', 'abcdefghijkl…'],
    ['SHA256:abcdefghijkl', 'abcdefghijkl'],
    ['MD5:aa:bb', 'MD5:aa:bb'],
    ['', ''],
  ])('%s → %s', (fp, shown) => {
    expect(shortFingerprint(fp)).toBe(shown);
  });

  it('keeps the algorithm and cuts only the part after " · "', () => {
    expect(rowLine('Ed25519 · SHA256:0123456789abcdefXYZ')).toBe('Ed25519 · 0123456789ab…');
    expect(rowLine('RSA 4096')).toBe('RSA 4096');
    expect(rowLine(null)).toBe('');
  });
});

describe('flags and written files', () => {
  it.each([
    [undefined, true],
    [null, true],
    [true, true],
    ['false', true],
    [0, true],
    [false, false],
  ])('stored %j reads %s', (v, on) => {
    expect(flagOn(v)).toBe(on);
  });

  it('finds a written file only in files mode', () => {
    const files: KeyFiles = {
      files: [{ path: '/h/.ssh/id_ed25519', key_id: 'a', name: 'a', default_path: true, exists: true }],
      backups: [],
      config_block: true,
      config_path: '/h/.ssh/config',
      problems: [],
    };
    const info = { mode: 'files', offered, files } as unknown as AgentInfo;
    expect(writtenFile(info, 'a')?.path).toBe('/h/.ssh/id_ed25519');
    expect(writtenFile(info, 'b')).toBeNull();
    expect(writtenFile({ ...info, mode: 'agent' }, 'a')).toBeNull();
  });
});

describe('delete sentence', () => {
  const base = '私钥会移到回收站，之后可以恢复。删除后不再提供给 ssh';
  it.each([
    [null, false, `${base}。`],
    ['/home/a/.ssh/id_ed25519', false, `${base}，~/.ssh/id_ed25519 会被删除。`],
    [null, true, `${base}；手动导出到磁盘的文件不会删除。`],
    ['/home/a/.ssh/id_rsa', true, `${base}，~/.ssh/id_rsa 会被删除；手动导出到磁盘的文件不会删除。`],
  ])('written %s, exported %s', (path, exported, text) => {
    expect(deleteSentence(path, exported)).toBe(text);
  });
});

describe('mode plan', () => {
  it.each([
    ['agent', 'agent', 'none'],
    ['files', 'files', 'none'],
    ['agent', 'off', 'now'],
    ['off', 'agent', 'now'],
    ['agent', 'files', 'confirm-files'],
    ['off', 'files', 'confirm-files'],
    ['files', 'agent', 'confirm-leave'],
    ['files', 'off', 'confirm-leave'],
  ] as [SshMode, SshMode, string][])('%s → %s: %s', (current, chosen, plan) => {
    expect(modePlan(current, chosen)).toBe(plan);
  });

  it('does nothing while busy', () => {
    expect(modePlan('agent', 'off', true)).toBe('none');
    expect(modePlan('agent', 'files', true)).toBe('none');
  });

  it('names the written files and only mentions backups when there are some', () => {
    const files = (n: number, b: number): KeyFiles => ({
      files: Array.from({ length: n }, (_, i) => ({ path: `/h/.ssh/k${i}`, key_id: `${i}`, name: `${i}`, default_path: false, exists: true })),
      backups: Array.from({ length: b }, (_, i) => ({ path: `/h/.ssh/p${i}`, backup: `/h/.ssh/p${i}.bak` })),
      config_block: true,
      config_path: '/h/.ssh/config',
      problems: [],
    });
    expect(leaveFilesSentence('agent', files(2, 1))).toBe(
      '切换为“SSH Agent”后，Torvanel 写进 ~/.ssh 的 2 个私钥文件和 config 里的那一段会删除，原来的 1 个文件放回原处。写入后被改动过的文件不会删除。',
    );
    expect(leaveFilesSentence('off', files(3, 0))).toBe(
      '切换为“不提供”后，Torvanel 写进 ~/.ssh 的 3 个私钥文件和 config 里的那一段会删除。写入后被改动过的文件不会删除。',
    );
    expect(leaveFilesSentence('off', null)).toContain('的 0 个私钥文件');
  });
});

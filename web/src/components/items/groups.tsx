// Groups of repositories, API keys and SSH keys: the group-list state, the
// picker of forms with its "new group" entry, the rule that turns the
// picker's value into a group id on save, and the management dialog.

import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Plus, Trash2 } from 'lucide-react';
import { api, errorMessage, type GroupKind } from '@/bridge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { IconButton } from '@/components/ui/icon-button';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { ErrorBox } from '@/components/ErrorBox';
import { keys } from '@/hooks/cache';
import { homeRelative, joinPath } from '@/lib/files';

export interface Group {
  id: string;
  name: string;
}

export interface DialogGroup extends Group {
  count: number;
  dir?: string | null;
}

export const NONE = '__none__';
export const NEW_GROUP = '__new__';

export const GROUP_TEXTS: Record<GroupKind, { title: string; unit: string; ungrouped: string }> = {
  repo: { title: '仓库分组', unit: '个仓库', ungrouped: '未分组' },
  api_key: { title: 'API Key 分组', unit: '个 Key', ungrouped: '公用' },
  ssh_key: { title: '私钥分组', unit: '把私钥', ungrouped: '公用' },
};

const NO_GROUPS: Group[] = [];

/** The groups of a kind, read again on every item or vault change (see the event table); empty on failure. */
export function useGroups(kind: GroupKind, enabled = true): Group[] {
  const { data, isError } = useQuery({
    queryKey: keys.groupList(kind),
    queryFn: async () => {
      const list = await api.groupList(kind);
      return Array.isArray(list) ? (list as Group[]) : NO_GROUPS;
    },
    enabled,
  });
  return enabled && !isError ? (data ?? NO_GROUPS) : NO_GROUPS;
}

/** The picker's value as a group id on save, creating the group when asked; null for none. */
export async function resolveGroupChoice(kind: GroupKind, value: string, newName: string): Promise<string | null> {
  if (value !== NEW_GROUP) return value === '' ? null : value;
  const name = newName.trim();
  if (!name) throw { code: 'bad_request', message: '请填写新分组的名称' };
  return api.groupCreate(kind, name);
}

export function GroupSelect({
  id,
  groups,
  value,
  onChange,
  newName,
  onNewName,
  noneLabel = '未分组',
}: {
  id?: string;
  groups: readonly Group[];
  value: string;
  onChange: (value: string) => void;
  newName: string;
  onNewName: (name: string) => void;
  noneLabel?: string;
}) {
  const shown = value === NEW_GROUP || groups.some((g) => g.id === value) ? value : NONE;
  return (
    <div className="flex flex-col gap-2">
      <select
        id={id}
        className="field-select"
        value={shown}
        onChange={(e) => onChange(e.target.value === NONE ? '' : e.target.value)}
      >
        <option value={NONE}>{noneLabel}</option>
        {groups.map((g) => (
          <option key={g.id} value={g.id}>
            {g.name}
          </option>
        ))}
        <option value={NEW_GROUP}>新建分组…</option>
      </select>
      {value === NEW_GROUP && (
        <Input
          autoFocus
          aria-label="新分组名称"
          spellCheck={false}
          placeholder="新分组名称，如 work"
          value={newName}
          onChange={(e) => onNewName(e.target.value)}
        />
      )}
    </div>
  );
}

export interface GroupRow {
  id?: string;
  key: string;
  name: string;
  dir: string;
}

export type GroupStep =
  | { op: 'delete'; id: string }
  | { op: 'rename'; id: string; name: string }
  | { op: 'create'; key: string; name: string }
  | { op: 'dir'; id?: string; key: string; dir: string | null };

/**
 * The calls a save makes, in order: deletions of the groups whose rows were
 * removed, then per kept row a rename (only when the name changed, case
 * included) or a creation, and for repositories a folder change. A blank or
 * duplicate name (case-insensitive) stops before any call.
 */
export function planGroupSave(
  kind: GroupKind,
  given: readonly DialogGroup[],
  rows: readonly GroupRow[],
): { error: string } | { steps: GroupStep[] } {
  const kept = rows.filter((r) => r.id !== undefined || r.name.trim() !== '');
  if (kept.some((r) => r.name.trim() === '')) return { error: '分组名不能为空' };
  const names = kept.map((r) => r.name.trim().toLowerCase());
  if (new Set(names).size !== names.length) return { error: '有重名的分组（不区分大小写）' };
  const steps: GroupStep[] = given
    .filter((g) => !rows.some((r) => r.id === g.id))
    .map((g) => ({ op: 'delete', id: g.id }));
  for (const r of kept) {
    const name = r.name.trim();
    const before = r.id !== undefined ? given.find((g) => g.id === r.id) : undefined;
    if (r.id !== undefined) {
      if (name !== before?.name) steps.push({ op: 'rename', id: r.id, name });
    } else {
      steps.push({ op: 'create', key: r.key, name });
    }
    if (kind === 'repo') {
      const dir = r.dir.trim() || null;
      if (dir !== (before?.dir ?? null)) steps.push({ op: 'dir', id: r.id, key: r.key, dir });
    }
  }
  return { steps };
}

async function runSteps(kind: GroupKind, steps: readonly GroupStep[]): Promise<void> {
  const created = new Map<string, string>();
  for (const s of steps) {
    if (s.op === 'delete') await api.groupDelete(s.id);
    else if (s.op === 'rename') await api.groupRename(s.id, s.name);
    else if (s.op === 'create') created.set(s.key, await api.groupCreate(kind, s.name));
    else await api.repoGroupSetDir(s.id ?? created.get(s.key) ?? '', s.dir);
  }
}

export function GroupDialog({
  open,
  onOpenChange,
  kind,
  groups,
  dirs,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  kind: GroupKind;
  groups: readonly DialogGroup[];
  dirs?: { root: string; home: string };
}) {
  const texts = GROUP_TEXTS[kind];
  const [rows, setRows] = useState<GroupRow[]>([]);
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const counter = useRef(0);
  const given = useRef<readonly DialogGroup[]>(groups);

  // Each opening starts again from the groups given at that moment.
  useEffect(() => {
    if (!open) return;
    given.current = groups;
    setRows(groups.map((g) => ({ id: g.id, key: g.id, name: g.name, dir: g.dir ?? '' })));
    setError('');
    setSaving(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const edit = (key: string, patch: Partial<GroupRow>) =>
    setRows((rs) => rs.map((r) => (r.key === key ? { ...r, ...patch } : r)));
  const pending = given.current.filter((g) => !rows.some((r) => r.id === g.id));
  const total = pending.reduce((n, g) => n + g.count, 0);

  const pick = async (row: GroupRow) => {
    if (!dirs) return;
    const name = row.name.trim();
    try {
      const chosen = await api.repoPickFolder(`选择「${name || '新分组'}」的目录`, row.dir || joinPath(dirs.root, name));
      if (chosen) edit(row.key, { dir: chosen });
    } catch {
      // Cancelling or a failure changes nothing.
    }
  };

  const save = async () => {
    const plan = planGroupSave(kind, given.current, rows);
    if ('error' in plan) {
      setError(plan.error);
      return;
    }
    setSaving(true);
    setError('');
    try {
      await runSteps(kind, plan.steps);
      toast.success('分组已保存');
      onOpenChange(false);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent width={dirs ? 680 : 480} className="flex max-h-[86vh] flex-col" data-dialog="groups">
        <DialogHeader>
          <DialogTitle>{texts.title}</DialogTitle>
          <DialogDescription>
            {dirs ? (
              <>
                分组名同步到你的其他电脑；目录只保存在这台电脑，留空时放在{' '}
                <span className="font-mono">{homeRelative(dirs.root, dirs.home)}/&lt;分组名&gt;</span>。 改目录只影响还没 clone 的仓库。
              </>
            ) : (
              '分组名同步到你的其他电脑。一个 Key 只属于一个组，不入组的是公用；使用时取“当前组 ∪ 公用”，同名以当前组为准。'
            )}
          </DialogDescription>
        </DialogHeader>
        <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
          {rows.length === 0 ? (
            <p className="py-4 text-center text-[13px] text-[var(--ink-3)]">还没有分组。</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {rows.map((r) => (
                <li key={r.key} data-group-row={r.key} className="flex items-center gap-2">
                  <Input
                    aria-label="分组名"
                    placeholder="分组名"
                    spellCheck={false}
                    autoFocus={r.id === undefined}
                    value={r.name}
                    onChange={(e) => edit(r.key, { name: e.target.value })}
                    className="flex-1"
                  />
                  {dirs && (
                    <>
                      <Input
                        aria-label="目录"
                        className="flex-[1.4] font-mono"
                        placeholder={
                          r.name.trim() ? homeRelative(joinPath(dirs.root, r.name.trim()), dirs.home) : '<分组名>'
                        }
                        value={r.dir}
                        onChange={(e) => edit(r.key, { dir: e.target.value })}
                      />
                      <Button variant="outline" size="sm" onClick={() => void pick(r)}>
                        选择…
                      </Button>
                    </>
                  )}
                  {r.id !== undefined && (
                    <span title="组里的条目数" className="w-8 text-right text-[12px] text-[var(--ink-3)]">
                      {given.current.find((g) => g.id === r.id)?.count ?? 0}
                    </span>
                  )}
                  <IconButton label="删除分组" variant="danger" onClick={() => setRows((rs) => rs.filter((x) => x.key !== r.key))}>
                    <Trash2 size={15} />
                  </IconButton>
                </li>
              ))}
            </ul>
          )}
          <Button
            variant="ghost"
            size="sm"
            className="mt-2"
            onClick={() => setRows((rs) => [...rs, { key: `new-${++counter.current}`, name: '', dir: '' }])}
          >
            <Plus size={14} />
            新建分组
          </Button>
          {pending.length > 0 && (
            <p data-testid="group-pending" className="mt-3 rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12.5px] text-[var(--amber)]">
              将删除 {pending.map((g) => `「${g.name}」`).join('')}：组里的 {total} {texts.unit}变成{texts.ungrouped}
              {kind === 'repo' && '，已 clone 的目录不动'}。分组可以在回收站恢复。
            </p>
          )}
          {error && (
            <div className="mt-3">
              <ErrorBox message={error} />
            </div>
          )}
        </div>
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button disabled={saving} onClick={() => void save()}>
            {saving ? '保存中…' : '保存'}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

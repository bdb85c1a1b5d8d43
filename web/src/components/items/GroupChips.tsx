// The group filter above a list of API keys or SSH keys: all, each group
// (this device's own marked), the public ones, and the way to manage groups.

import { FolderCog } from 'lucide-react';
import { FilterChip } from '@/components/FilterChip';
import { Tooltip } from '@/components/ui/tooltip';
import { PUBLIC } from '@/pages/items/listModel';
import type { Group } from './groups';

export function GroupChips({
  total,
  groups,
  perGroup,
  filter,
  current,
  onFilter,
  onManage,
}: {
  total: number;
  groups: readonly Group[];
  perGroup: ReadonlyMap<string, number>;
  filter: string | null;
  current: string | null;
  onFilter: (group: string | null) => void;
  onManage: () => void;
}) {
  const toggle = (id: string) => onFilter(filter === id ? null : id);
  return (
    <div className="flex flex-wrap items-center gap-1.5" data-testid="group-chips">
      <FilterChip active={filter === null} onClick={() => onFilter(null)}>
        全部分组 {total}
      </FilterChip>
      {groups.map((g) => (
        <FilterChip key={g.id} active={filter === g.id} onClick={() => toggle(g.id)}>
          {g.id === current && (
            <span title="本机当前组" aria-label="本机当前组" className="mr-1 inline-block size-1.5 rounded-full bg-[var(--brand)]" />
          )}
          {g.name} {perGroup.get(g.id) ?? 0}
        </FilterChip>
      ))}
      {groups.length > 0 && (
        <FilterChip active={filter === PUBLIC} onClick={() => toggle(PUBLIC)}>
          公用 {perGroup.get(PUBLIC) ?? 0}
        </FilterChip>
      )}
      <Tooltip label="管理分组">
        <button
          type="button"
          aria-label="管理分组"
          onClick={onManage}
          className="inline-flex h-7 items-center gap-1 rounded-full px-2 text-[12px] text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
        >
          <FolderCog size={14} />
          {groups.length === 0 && '分组'}
        </button>
      </Tooltip>
    </div>
  );
}

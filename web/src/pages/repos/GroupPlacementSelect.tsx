// "放到": where the repositories an import adds go.

import { useId } from 'react';
import type { RepoGroup } from '@/lib/repos';
import { livePlacement, PLACE_AUTO, PLACE_NONE, type Placement } from './importModel';

export function GroupPlacementSelect({
  groups,
  value,
  onChange,
}: {
  groups: readonly RepoGroup[];
  value: Placement;
  onChange: (value: Placement) => void;
}) {
  const id = useId();
  const shown = livePlacement(value, groups);
  return (
    <div className="flex items-center gap-2">
      <label htmlFor={id} className="shrink-0 text-[12.5px] text-[var(--ink-2)]">
        放到
      </label>
      <select id={id} className="field-select h-8 w-44" value={shown} onChange={(e) => onChange(e.target.value)}>
        <option value={PLACE_AUTO}>按账号 / 组织分组</option>
        <option value={PLACE_NONE}>不分组</option>
        {groups.map((g) => (
          <option key={g.id} value={g.id}>
            {g.name}
          </option>
        ))}
      </select>
    </div>
  );
}

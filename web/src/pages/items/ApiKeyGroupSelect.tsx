// This device's current API-key group: which keys the environment export uses.

import { api, type Settings } from '@/bridge';
import type { Group } from '@/components/items/groups';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { toastError } from '@/lib/notify';

const PUBLIC_ONLY = '';

export function ApiKeyGroupSelect({
  groups,
  value,
  onSaved,
}: {
  groups: readonly Group[];
  value: string | null;
  onSaved: (settings: Settings) => void;
}) {
  const choose = (id: string) =>
    api.updateSettings({ api_key_group: id }).then((s) => {
      onSaved(s);
      const name = groups.find((g) => g.id === id)?.name;
      toast.success(name ? `本机当前组：${name}` : '本机只用公用的 Key');
    }, toastError);

  return (
    <Tooltip label="本机当前组，只对这台电脑生效">
      <label className="inline-flex h-9 w-48 items-center gap-2 rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] pl-3 text-[12px] text-[var(--ink-3)]">
        当前组
        <select
          aria-label="当前组"
          className="h-full min-w-0 flex-1 bg-transparent pr-2 text-[13px] text-[var(--ink)] outline-none"
          value={value ?? PUBLIC_ONLY}
          onChange={(e) => void choose(e.target.value)}
        >
          <option value={PUBLIC_ONLY}>只用公用</option>
          {groups.map((g) => (
            <option key={g.id} value={g.id}>
              {g.name}
            </option>
          ))}
        </select>
      </label>
    </Tooltip>
  );
}

// Renders what the shared state hooks hold, for the page tests to read.
import type { ItemType } from '@/bridge';
import { useItems, useRepoList, useStatus, useSyncInfo, useWebAppUrl } from '@/hooks';

export interface ProbeProps {
  type?: ItemType;
  query?: string;
  refresh?: boolean;
  appId?: string | null;
}

let statusRenders = 0;

export function HookProbe({ type, query = '', refresh = false, appId = null }: ProbeProps) {
  const { status } = useStatus();
  const { rows } = useItems({ type, query });
  const { info } = useSyncInfo();
  const { list } = useRepoList({ refresh });
  const url = useWebAppUrl(appId);
  return (
    <pre id="probe">
      {JSON.stringify({
        status,
        statusObject: useStatusIdentity(status),
        rows: rows.map((r) => r.id),
        sync: info?.status ?? null,
        repos: list ? list.repos.map((r) => [r.id, r.status?.behind ?? null]) : null,
        url,
      })}
    </pre>
  );
}

// Counts how many different status objects the probe has been handed.
const seen = new WeakSet<object>();
function useStatusIdentity(status: object | null): number {
  if (status && !seen.has(status)) {
    seen.add(status);
    statusRenders++;
  }
  return statusRenders;
}

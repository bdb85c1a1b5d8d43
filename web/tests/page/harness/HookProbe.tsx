// Renders what the shared state hooks hold, for the page tests to read.
import { useState } from 'react';
import type { ItemType } from '@/bridge';
import { useActiveWebApp, useItems, useRepoList, useStatus, useSyncInfo, useTransfer, useVerifyGate, useWebAppUrl } from '@/hooks';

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
  const active = useActiveWebApp();
  const transfer = useTransfer();
  const gate = useVerifyGate();
  // What each `ensure` answered, by the file name it was asked for.
  const [verdicts, setVerdicts] = useState<Record<string, boolean>>({});
  const ask = (name: string) => void gate.ensure(name).then((ok) => setVerdicts((v) => ({ ...v, [name]: ok })));
  return (
    <>
    <button id="ensure-a" onClick={() => ask('a.pdf')}>a</button>
    <button id="ensure-b" onClick={() => ask('b.jpg')}>b</button>
    <button id="verified" onClick={() => gate.done(true)}>yes</button>
    <pre id="active">{JSON.stringify(active)}</pre>
    <pre id="probe">
      {JSON.stringify({
        status,
        statusObject: useStatusIdentity(status),
        rows: rows.map((r) => r.id),
        rowsObject: useRowsIdentity(rows),
        sync: info?.status ?? null,
        repos: list ? list.repos.map((r) => [r.id, r.status?.behind ?? null]) : null,
        url,
        transfer: transfer ? [transfer.pending_files, transfer.active?.name ?? null] : null,
        gate: gate.open ? gate.fileName : null,
        verdicts,
      })}
    </pre>
    </>
  );
}

// Counts how many different row arrays the probe has been handed.
const seenRows = new WeakSet<object>();
let rowsRenders = 0;
function useRowsIdentity(rows: object): number {
  if (!seenRows.has(rows)) {
    seenRows.add(rows);
    rowsRenders++;
  }
  return rowsRenders;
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

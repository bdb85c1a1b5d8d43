// The devices logged in to the account; any but this one can be revoked.
// The list is read when the card is shown and again after a revocation.

import { Apple, AppWindow, Monitor, MonitorSmartphone } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { relativeTime, shortDate } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import { TitledCard } from './TitledCard';

export interface Device {
  id: string;
  name: string;
  platform: string;
  created_at: number;
  last_seen: number;
  current: boolean;
}

function PlatformIcon({ platform }: { platform: string }) {
  const Icon = platform === 'macos' ? Apple : platform === 'windows' ? AppWindow : Monitor;
  return <Icon size={18} aria-hidden />;
}

export function DevicesCard() {
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [revoking, setRevoking] = useState<Device | null>(null);

  const load = useCallback(() => {
    let live = true;
    (api.listDevices() as Promise<Device[]>).then(
      (list) => live && setDevices(list),
      (e: unknown) => {
        if (!live) return;
        setDevices([]);
        toastError(e);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(load, [load]);

  const revoke = (d: Device) => {
    setRevoking(null);
    api.revokeDevice(d.id).then(() => {
      toast.success(`已吊销「${d.name}」`, { description: '这台设备需要重新登录才能同步' });
      load();
    }, toastError);
  };

  return (
    <TitledCard
      icon={MonitorSmartphone}
      tone="blue"
      title="已登录的设备"
      description="丢失的电脑可以在这里吊销，它将无法再同步"
      aside={<span data-device-count>{devices ? `${devices.length} 台` : '—'}</span>}
      data-devices
    >
      {devices === null ? (
        <div className="flex flex-col gap-2" aria-hidden data-devices-loading>
          <div className="skeleton h-12 w-full" />
          <div className="skeleton h-12 w-full" />
        </div>
      ) : (
        <ul className="flex flex-col divide-y divide-[var(--line)]">
          {devices.map((d) => (
            <li key={d.id} className="flex items-center gap-3 py-2.5" data-device={d.id}>
              <span className="flex size-9 shrink-0 items-center justify-center rounded-xl bg-[var(--bg-soft)] text-[var(--ink-2)]">
                <PlatformIcon platform={d.platform} />
              </span>
              <div className="min-w-0 flex-1">
                <p className="flex items-center gap-2 text-[13.5px] font-medium text-[var(--ink)]">
                  <span className="truncate">{d.name}</span>
                  {d.current && <ToneChip tone="brand">当前设备</ToneChip>}
                </p>
                <p className="text-[12px] text-[var(--ink-3)]" data-device-line>
                  {d.platform} · 最近活动 {relativeTime(d.last_seen)} · 登录于 {shortDate(d.created_at)}
                </p>
              </div>
              {!d.current && (
                <Button variant="outline" size="sm" className="text-[var(--red)]" onClick={() => setRevoking(d)}>
                  吊销
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={revoking !== null}
        onOpenChange={(open) => !open && setRevoking(null)}
        title={`吊销「${revoking?.name ?? ''}」？`}
        description="这台设备会立即失去同步权限。它本地已有的数据仍是密文，没有主密码打不开。如果担心主密码也已泄露，请随后修改主密码。"
        actionLabel="吊销"
        onConfirm={() => revoking && revoke(revoking)}
      />
    </TitledCard>
  );
}

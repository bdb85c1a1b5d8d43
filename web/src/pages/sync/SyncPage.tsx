// "同步与设备": while this vault has no sync account, the form that connects
// it; once linked, the live status, the devices and, for the server's
// administrator, the server administration.

import { RefreshCw } from 'lucide-react';
import { errorMessage } from '@/bridge';
import { PageHeader } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import { useSyncInfo } from '@/hooks';
import { ConnectForm } from './ConnectForm';
import { DevicesCard } from './DevicesCard';
import { ServerAdminSection } from './ServerAdminSection';
import { SyncStatusCard } from './SyncStatusCard';

export default function SyncPage() {
  const { info, failure, refresh } = useSyncInfo();
  return (
    <div className="scroll-thin h-full min-h-0 overflow-y-auto p-8" data-page="sync">
      <div className="flex max-w-[900px] flex-col gap-5">
        <PageHeader title="同步与设备" subtitle="所有内容在本机加密后才上传，服务器只保存密文，管理员也看不到你的数据。" />
        {info ? (
          info.remote ? (
            <>
              <SyncStatusCard status={info.status} remote={info.remote} onDisconnected={refresh} />
              <DevicesCard />
              {info.remote.role === 'admin' && <ServerAdminSection />}
            </>
          ) : (
            <ConnectForm defaultServer={info.default_server} onLinked={refresh} />
          )
        ) : failure ? (
          <div className="card flex items-center justify-between gap-3 p-4" data-sync-failed>
            <p className="text-[13px] text-[var(--red)]">读取同步信息失败：{errorMessage(failure)}</p>
            <Button variant="outline" size="sm" onClick={refresh}>
              <RefreshCw size={14} /> 重试
            </Button>
          </div>
        ) : (
          <SyncSkeleton />
        )}
      </div>
    </div>
  );
}

function SyncSkeleton() {
  return (
    <div className="flex flex-col gap-5" aria-hidden data-sync-skeleton>
      <div className="card flex items-center gap-4 p-5">
        <div className="skeleton size-14" />
        <div className="flex flex-1 flex-col gap-2">
          <div className="skeleton h-4 w-1/4" />
          <div className="skeleton h-3 w-1/2" />
        </div>
      </div>
      <div className="card flex flex-col gap-3 p-5">
        <div className="skeleton h-4 w-1/3" />
        <div className="skeleton h-10 w-full" />
      </div>
    </div>
  );
}

// "关于": the running build and where its data lives, software updates, and
// behind "高级" the wiping of this computer and the deletion of the account.
// The update card and the danger zone need no build information, so they
// stay when reading it fails.

import { ChevronRight, Copy, FolderOpen, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { api, errorMessage, type AppInfo } from '@/bridge';
import { BrandTitle } from '@/components/BrandTitle';
import { PageHeader } from '@/components/PageFrame';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { useSyncInfo, useUpdateInfo } from '@/hooks';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { folderButtonLabel, platformText, versionCopyText, withoutScheme } from '@/lib/updates';
import { versionLabel } from '@/lib/version';
import { DangerZone } from './DangerZone';
import { UpdateCard } from './UpdateCard';

type Loaded = { info: AppInfo } | { failure: unknown } | null;

function useAppInfo(): { state: Loaded; reload: () => void } {
  const [state, setState] = useState<Loaded>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    api.appInfo().then(
      (info) => live && setState({ info }),
      (failure: unknown) => live && setState({ failure }),
    );
    return () => {
      live = false;
    };
  }, [round]);
  return { state, reload: useCallback(() => setRound((r) => r + 1), []) };
}

export default function AboutPage() {
  const { state, reload } = useAppInfo();
  const update = useUpdateInfo();
  const { info: sync } = useSyncInfo();
  const [advanced, setAdvanced] = useState(false);
  const app = state && 'info' in state ? state.info : null;

  return (
    <div className="scroll-thin h-full min-h-0 overflow-y-auto p-8" data-page="about">
      <div className="flex max-w-[760px] flex-col gap-5">
        <PageHeader title="关于" />
        {app ? (
          <IdentityCard info={app} />
        ) : state && 'failure' in state ? (
          <div className="card flex items-center justify-between gap-3 p-4" data-app-info-failed>
            <p className="text-[13px] text-[var(--red)]">读取版本信息失败：{errorMessage(state.failure)}</p>
            <Button variant="outline" size="sm" onClick={reload}>
              <RefreshCw size={14} /> 重试
            </Button>
          </div>
        ) : null}
        {update && <UpdateCard info={update} />}
        {app && <DetailsCard info={app} />}
        <button
          type="button"
          aria-expanded={advanced}
          onClick={() => setAdvanced((a) => !a)}
          className="flex items-center gap-1 self-start text-[12.5px] text-[var(--ink-3)] hover:text-[var(--ink)]"
        >
          <ChevronRight size={14} className={cx('transition-transform', advanced && 'rotate-90')} aria-hidden />
          高级
        </button>
        {advanced && <DangerZone linked={!!sync?.remote} />}
      </div>
    </div>
  );
}

function IdentityCard({ info }: { info: AppInfo }) {
  const copy = () => api.copyText(versionCopyText(info)).then(() => toast.success('已复制版本信息'), toastError);
  return (
    <section className="card relative overflow-hidden p-5" data-identity>
      <img
        src="/bg/mountains.webp"
        alt=""
        aria-hidden
        className="pointer-events-none absolute inset-x-0 bottom-0 h-1/2 w-full object-cover object-bottom opacity-15 select-none [mask-image:linear-gradient(to_bottom,transparent,black_70%)]"
      />
      <div className="relative flex items-center justify-between gap-4">
        <div className="flex flex-col gap-3">
          <BrandTitle size={64} />
          <div className="flex flex-wrap gap-1.5">
            <ToneChip tone="brand" className="font-mono">
              v{info.version}
            </ToneChip>
            {info.debug && <ToneChip tone="amber">开发构建</ToneChip>}
            {info.isolated && <ToneChip tone="violet">独立数据目录</ToneChip>}
          </div>
        </div>
        <Button variant="outline" onClick={() => void copy()}>
          <Copy size={15} /> 复制版本信息
        </Button>
      </div>
    </section>
  );
}

function DetailsCard({ info }: { info: AppInfo }) {
  const open = (which: 'data' | 'logs') => void api.appOpenDir(which).catch(toastError);
  const folderButton = (which: 'data' | 'logs') => (
    <Button variant="outline" size="sm" onClick={() => open(which)}>
      <FolderOpen size={14} /> {folderButtonLabel()}
    </Button>
  );
  return (
    <section className="card divide-y divide-[var(--line)] px-5 py-1" data-details>
      <Row label="版本">
        <span className="selectable font-mono">{versionLabel(info)}</span>
      </Row>
      <Row label="系统">{platformText(info)}</Row>
      <Row label="同步服务器">
        <span className="selectable font-mono">{withoutScheme(info.server)}</span>
      </Row>
      <Row label="数据目录" action={folderButton('data')}>
        <span className="selectable break-all">{info.data_dir}</span>
      </Row>
      {info.log_dir && (
        <Row label="日志目录" action={folderButton('logs')}>
          <span className="selectable break-all">{info.log_dir}</span>
        </Row>
      )}
    </section>
  );
}

function Row({ label, action, children }: { label: string; action?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center gap-4 py-3 text-[13px]" data-detail={label}>
      <span className="w-20 shrink-0 text-[var(--ink-3)]">{label}</span>
      <div className="min-w-0 flex-1 text-[var(--ink)]">{children}</div>
      {action}
    </div>
  );
}

// The software update card: updates switched off, a download or install
// under way, an update on offer, or none. Release notes follow an offer.

import { ArrowDownToLine, ExternalLink, RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, type UpdateInfo } from '@/bridge';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { ReleaseNotesView } from '@/components/updates/ReleaseNotesView';
import { cancelUpdate, checkForUpdate, installUpdate } from '@/components/updates/updateActions';
import { relativeTime } from '@/lib/dates';
import { formatSize } from '@/lib/files';
import { toastError } from '@/lib/notify';
import { toneStyle, type Tone } from '@/lib/tones';
import { downloadShare, releaseDate } from '@/lib/updates';

interface Face {
  face: 'disabled' | 'working' | 'available' | 'none';
  tone: Tone;
  spinner?: boolean;
  title: string;
  subtitle: React.ReactNode;
  action?: React.ReactNode;
}

export function UpdateCard({ info }: { info: UpdateInfo }) {
  const [installing, setInstalling] = useState(false);
  const install = async () => {
    setInstalling(true);
    await installUpdate();
    setInstalling(false);
  };
  // Set by a press of "取消" until the download's phase ends.
  const [cancelling, setCancelling] = useState(false);
  const downloading = info.phase === 'downloading';
  useEffect(() => {
    if (!downloading) setCancelling(false);
  }, [downloading]);
  const cancel = () => {
    setCancelling(true);
    void cancelUpdate();
  };
  const face = faceOf(info, installing, install, cancelling, cancel);
  const available = info.available;
  const working = face.face === 'working' && info.phase === 'downloading';
  const share = downloadShare(info);
  return (
    <section className="card p-5" data-update-card={face.face}>
      <div className="flex items-center gap-4">
        <span className="flex size-11 shrink-0 items-center justify-center rounded-xl" style={toneStyle[face.tone]} data-update-tile={face.tone}>
          {face.spinner ? <Spinner size={20} /> : <ArrowDownToLine size={20} aria-hidden />}
        </span>
        <div className="min-w-0 flex-1">
          <h2 className="text-[14.5px] font-semibold text-[var(--ink)]" data-update-title>
            {face.title}
          </h2>
          <div className="text-[12.5px] text-[var(--ink-3)]" data-update-subtitle>
            {face.subtitle}
          </div>
          {info.error && !info.disabled && info.phase === 'idle' && (
            <p className="mt-0.5 text-[12.5px] text-[var(--red)]" data-update-error>
              {info.error}
            </p>
          )}
        </div>
        {face.action}
      </div>
      {working && (
        <div className="mt-3 h-1.5 overflow-hidden rounded-full bg-[var(--bg-soft)]" data-download-bar>
          {share === null ? (
            <div className="h-full w-1/3 animate-pulse rounded-full bg-[var(--blue)]" data-pulse />
          ) : (
            <div className="h-full rounded-full bg-[var(--blue)]" style={{ width: `${share}%` }} />
          )}
        </div>
      )}
      {available && !info.disabled && (
        <div className="scroll-thin mt-4 flex max-h-[320px] flex-col gap-3 overflow-y-auto border-t border-[var(--line)] pt-3" data-update-notes>
          {available.notes.map((n) => (
            <div key={n.version} data-note-version={n.version}>
              <p className="mb-1 flex items-baseline gap-2">
                <span className="font-mono text-[13px] font-bold text-[var(--ink)]">v{n.version}</span>
                {n.date && <span className="text-[12px] text-[var(--ink-3)]">{releaseDate(n.date)}</span>}
              </p>
              <ReleaseNotesView notes={n.notes} />
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

function faceOf(info: UpdateInfo, installing: boolean, install: () => void, cancelling: boolean, cancel: () => void): Face {
  if (info.disabled) return { face: 'disabled', tone: 'gray', title: '软件更新', subtitle: info.disabled };
  const available = info.available;
  if (available && (info.phase === 'downloading' || info.phase === 'installing')) {
    const downloading = info.phase === 'downloading';
    return {
      face: 'working',
      tone: 'blue',
      spinner: true,
      title: downloading ? `正在下载 v${available.version}` : `正在安装 v${available.version}`,
      subtitle: downloading
        ? info.total === null
          ? formatSize(info.downloaded)
          : `${formatSize(info.downloaded)} / ${formatSize(info.total)}`
        : '装好后 Torvanel 会自动重新打开',
      action: downloading && (
        <Button variant="outline" disabled={cancelling} onClick={cancel}>
          取消
        </Button>
      ),
    };
  }
  if (available) {
    const blocked = info.install_blocked;
    return {
      face: 'available',
      tone: 'blue',
      title: `Torvanel v${available.version} 可以更新了`,
      subtitle: blocked ? (
        <span style={{ color: 'var(--amber)' }} data-install-blocked>
          {blocked}
        </span>
      ) : (
        `${available.date ? `${releaseDate(available.date)}发布 · ` : ''}更新时会重启 Torvanel，之后需要重新解锁保险库`
      ),
      action: blocked ? (
        <Button variant="outline" onClick={() => void api.updateOpenSite().catch(toastError)}>
          <ExternalLink size={15} /> 前往下载站
        </Button>
      ) : (
        <Button disabled={installing || info.phase !== 'idle'} onClick={install}>
          {installing ? <Spinner size={15} /> : <ArrowDownToLine size={15} />}
          {info.error ? '重试' : '更新并重启'}
        </Button>
      ),
    };
  }
  const checking = info.phase === 'checking';
  return {
    face: 'none',
    tone: info.checked_at !== null && !info.error ? 'green' : 'gray',
    title: checking ? '正在检查更新…' : info.checked_at !== null ? '已是最新版本' : '软件更新',
    subtitle: info.checked_at !== null ? `${relativeTime(info.checked_at)}检查过` : '还没有检查过更新',
    action: (
      <Button variant="outline" disabled={info.phase !== 'idle'} onClick={() => void checkForUpdate()}>
        {checking ? <Spinner size={15} /> : <RefreshCw size={15} />} 检查更新
      </Button>
    ),
  };
}

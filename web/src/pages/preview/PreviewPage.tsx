// The file preview window: one file item decrypted into memory and shown as
// a picture, a PDF, text, or a panel that offers export.
//
// The bytes live in one buffer that is zero-filled when the view goes away
// (new id, retry, lock, window closed), and a picture's object URL is revoked
// with it. What the page cannot reach stays until the engine frees it: the
// blob behind a revoked URL, the decoded picture and text, and the drawn
// pixels (see the README).

import { lazy, Suspense, useEffect, useState, type SyntheticEvent } from 'react';
import { LockKeyhole } from 'lucide-react';
import { api, errorCode, errorMessage, onEvent } from '@/bridge';
import { FileTypeTile } from '@/components/FileTypeTile';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { useStatus } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { fileTypeLabel, formatProgress, formatSize } from '@/lib/files';
import { previewIdFromHash } from '@/router';
import { VerifyDialog } from '../files/VerifyDialog';
import { canUseBiometric } from '../unlock/biometric';
import { ImageView, type ImageFit } from './ImageView';
import { imageType, isImagePreview, type DownloadProgress, type PreviewDetail } from './previewModel';
import { TextView } from './TextView';
import { WatermarkDialog } from './WatermarkDialog';

const PdfView = lazy(() => import('./pdf/PdfView'));

const block = (e: SyntheticEvent) => e.preventDefault();

export default function PreviewPage() {
  // The window is reused for other files: it follows the hash and `preview-open`.
  const [id, setId] = useState(() => previewIdFromHash(window.location.hash));
  useEffect(() => {
    const onHash = () => setId(previewIdFromHash(window.location.hash));
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);
  useEvents<{ id?: unknown } | null>(['preview-open'], (p) => {
    if (typeof p?.id === 'string' && p.id !== '') setId(p.id);
  });

  const { status } = useStatus();
  const locked = status !== null && !status.unlocked;
  const biometric = status !== null && canUseBiometric(status);

  return (
    <div
      data-window="preview"
      data-item={id ?? ''}
      className="flex h-full flex-col bg-[var(--bg)] select-none"
      onContextMenu={block}
      onDragStart={block}
    >
      {locked ? (
        <Centered>
          <span className="flex size-12 items-center justify-center rounded-2xl bg-[var(--bg-soft)] text-[var(--ink-2)]">
            <LockKeyhole aria-hidden size={22} />
          </span>
          <p className="text-[15px] font-semibold text-[var(--ink)]">已锁定</p>
          <p className="text-[13px] text-[var(--ink-3)]">保险库已锁定，预览内容已清除。解锁后会重新加载。</p>
        </Centered>
      ) : id === null ? (
        <Centered>
          <p className="text-[13px] text-[var(--ink-3)]">没有选择文件</p>
        </Centered>
      ) : (
        <PreviewContent key={id} id={id} biometric={biometric} />
      )}
    </div>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex h-full flex-1 flex-col items-center justify-center gap-2 p-6 text-center" data-testid="preview-state">
      {children}
    </div>
  );
}

interface Loaded {
  bytes: Uint8Array;
  url: string | null;
}

function PreviewContent({ id, biometric }: { id: string; biometric: boolean }) {
  const [detail, setDetail] = useState<PreviewDetail | null>(null);
  const [content, setContent] = useState<Loaded | null>(null);
  const [verify, setVerify] = useState(false);
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [retries, setRetries] = useState(0);
  const [fit, setFit] = useState<ImageFit>('fit');
  const [watermark, setWatermark] = useState(false);

  useEffect(() => {
    setContent(null);
    setProgress(null);
    let live = true;
    let off: (() => void) | null = null;
    let loaded: Loaded | null = null;

    // Once per load: its own buffer, never one that another load received.
    const wipe = () => {
      live = false;
      off?.();
      off = null;
      if (loaded) {
        if (loaded.url) URL.revokeObjectURL(loaded.url);
        try {
          loaded.bytes.fill(0);
        } catch {
          // A buffer that cannot be written any more holds nothing to wipe.
        }
        loaded = null;
      }
    };
    window.addEventListener('pagehide', wipe);

    void (async () => {
      try {
        const unsubscribe = await onEvent<DownloadProgress>('file-download-progress', (p) => {
          if (live && p?.item_id === id) setProgress(p);
        });
        if (!live) return unsubscribe();
        off = unsubscribe;
        const d = (await api.fileGet(id)) as PreviewDetail;
        if (!live) return;
        setDetail(d);
        const bytes = await api.fileContent(id);
        if (!live) {
          // The view moved on while the file was decrypted: nothing keeps
          // these bytes, so they are zeroed here and now.
          bytes.fill(0);
          return;
        }
        const url = isImagePreview(d) ? URL.createObjectURL(new Blob([bytes], { type: imageType(d) })) : null;
        loaded = { bytes, url };
        setContent(loaded);
      } catch (e) {
        if (!live) return;
        if (errorCode(e) === 'verify_required') setVerify(true);
        else setError(errorMessage(e));
      }
    })();

    return () => {
      window.removeEventListener('pagehide', wipe);
      wipe();
    };
  }, [id, retries]);

  const retry = () => {
    setVerify(false);
    setError('');
    setRetries((n) => n + 1);
  };

  const exportFile = () => {
    api.fileExport(id).then(
      (path) => typeof path === 'string' && toast.success('已导出', { description: path }),
      (e: unknown) => toast.error(errorMessage(e)),
    );
  };

  const imageUrl = detail && isImagePreview(detail) ? (content?.url ?? null) : null;

  let body: React.ReactNode;
  if (verify) {
    body = (
      <Centered>
        <div className="card w-full max-w-[340px] p-5">
          <VerifyDialog name={detail?.filename ?? ''} biometric={biometric} onVerified={retry} />
        </div>
      </Centered>
    );
  } else if (error) {
    body = (
      <Centered>
        <p className="text-[15px] font-semibold text-[var(--ink)]">打不开这个文件</p>
        <p className="max-w-[420px] text-[13px] text-[var(--ink-3)]">{error}</p>
        <Button variant="outline" className="mt-2" onClick={retry}>
          重试
        </Button>
      </Centered>
    );
  } else if (!detail || !content) {
    const shown = progress !== null && progress.total > 0 ? progress : null;
    body = (
      <Centered>
        <Spinner size={20} />
        {shown ? (
          <>
            <p className="text-[13px] text-[var(--ink-2)]">正在下载原文件 {formatProgress(shown.done, shown.total)}</p>
            <div className="h-1.5 w-56 overflow-hidden rounded-full bg-[var(--bg-soft)]">
              <div
                className="h-full bg-[var(--brand)]"
                style={{ width: `${Math.round((Math.min(shown.done, shown.total) / shown.total) * 100)}%` }}
              />
            </div>
          </>
        ) : (
          <p className="text-[13px] text-[var(--ink-2)]">正在解密…</p>
        )}
      </Centered>
    );
  } else if (imageUrl) {
    body = <ImageView url={imageUrl} name={detail.filename} mode={fit} onModeChange={setFit} />;
  } else if (detail.kind === 'pdf') {
    body = (
      <Suspense
        fallback={
          <Centered>
            <Spinner size={20} />
          </Centered>
        }
      >
        <PdfView bytes={content.bytes} />
      </Suspense>
    );
  } else if (detail.kind === 'text') {
    body = <TextView bytes={content.bytes} />;
  } else {
    body = (
      <Centered>
        <FileTypeTile mime={detail.mime} category={detail.category} size="lg" className="!size-16" />
        <p className="mt-2 text-[15px] font-semibold text-[var(--ink)]">无法在应用内预览</p>
        <p className="max-w-[420px] text-[13px] text-[var(--ink-3)]">
          {fileTypeLabel(detail.mime, detail.filename)}需要导出后用其他程序打开。导出的是解密后的原文件，用完注意删除。
        </p>
        <Button variant="outline" className="mt-2" onClick={exportFile}>
          导出
        </Button>
      </Centered>
    );
  }

  return (
    <>
      <header className="flex h-12 shrink-0 items-center gap-3 border-b border-[var(--line)] bg-[var(--card)]/80 px-4 backdrop-blur">
        {detail ? (
          <>
            <FileTypeTile mime={detail.mime} category={detail.category} size="sm" />
            <div className="min-w-0 flex-1">
              <p className="truncate text-[13px] font-semibold text-[var(--ink)]" data-testid="preview-name">
                {detail.filename}
              </p>
              <p className="truncate text-[11.5px] text-[var(--ink-3)]">
                {fileTypeLabel(detail.mime, detail.filename)} · {formatSize(detail.size)}
                {detail.width != null && detail.height != null && ` · ${detail.width} × ${detail.height}`}
              </p>
            </div>
            {imageUrl && (
              <Button variant="ghost" size="sm" onClick={() => setWatermark(true)}>
                加水印导出
              </Button>
            )}
            <Button variant="outline" size="sm" onClick={exportFile}>
              导出
            </Button>
          </>
        ) : (
          <div className="h-3 w-48 animate-pulse rounded bg-[var(--bg-soft)]" data-testid="preview-skeleton" />
        )}
      </header>
      <main className="relative min-h-0 flex-1">{body}</main>
      {imageUrl && detail && (
        <WatermarkDialog open={watermark} onOpenChange={setWatermark} url={imageUrl} filename={detail.filename} />
      )}
    </>
  );
}

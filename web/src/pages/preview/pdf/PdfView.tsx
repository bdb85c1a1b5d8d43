// A decrypted PDF drawn page by page onto canvases. Only canvases: no text,
// annotation or form layer and no scripting, so a document's links and
// scripts do nothing here. Each view has its own renderer worker, ended with
// the document, so the worker's copy of the bytes goes with it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { getDocument, GlobalWorkerOptions, PDFWorker, type PDFPageProxy } from 'pdfjs-dist';
import workerSrc from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import { Minus, Plus } from 'lucide-react';
import { IconButton } from '@/components/ui/icon-button';
import { cx } from '@/lib/cx';
import { AssetDataLoader } from './assets';
import { effectiveScale, fitScale, pdfFailureText, percent, widestPage, zoomForKey, zoomIn, zoomOut, type ZoomMode } from './pdfModel';

GlobalWorkerOptions.workerSrc = workerSrc;

/** Pages this far above or below the visible area hold pixels. */
const NEAR_MARGIN = '800px 0px';

export default function PdfView({ bytes }: { bytes: Uint8Array }) {
  const [pages, setPages] = useState<PDFPageProxy[] | null>(null);
  const [error, setError] = useState('');
  const [mode, setMode] = useState<ZoomMode>('auto');
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);

  useEffect(() => {
    setPages(null);
    setError('');
    let live = true;
    const worker = new PDFWorker();
    // The renderer hands its input's buffer over to the worker, which leaves
    // it empty here; a copy keeps the preview's own buffer for its zero-fill.
    const task = getDocument({
      data: bytes.slice(),
      worker,
      useWorkerFetch: false,
      BinaryDataFactory: AssetDataLoader,
      cMapPacked: true,
      enableXfa: false,
    });
    task.promise
      .then((doc) => Promise.all(Array.from({ length: doc.numPages }, (_, i) => doc.getPage(i + 1))))
      .then(
        (list) => live && setPages(list),
        (e: unknown) => live && setError(pdfFailureText(e)),
      );
    return () => {
      live = false;
      void task.destroy().finally(() => worker.destroy());
    };
  }, [bytes]);

  useEffect(() => {
    if (!scroller) return;
    const observer = new ResizeObserver(() => setWidth(scroller.clientWidth));
    observer.observe(scroller);
    setWidth(scroller.clientWidth);
    return () => observer.disconnect();
  }, [scroller]);

  const widest = widestPage(pages?.map((p) => p.getViewport({ scale: 1 }).width) ?? []);
  const scale = effectiveScale(mode, fitScale(width, widest));

  const stepIn = useCallback(() => {
    const next = zoomIn(scale);
    if (next !== null) setMode(next);
  }, [scale]);
  const stepOut = useCallback(() => {
    const next = zoomOut(scale);
    if (next !== null) setMode(next);
  }, [scale]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const next = zoomForKey(e.key, scale);
      if (next === undefined) return;
      e.preventDefault();
      if (next !== null) setMode(next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [scale]);

  return (
    <div className="relative h-full">
      <div ref={setScroller} className="absolute inset-0 overflow-auto" tabIndex={0} data-testid="pdf-scroller">
        {error ? (
          <div className="flex h-full items-center justify-center p-6 text-center text-[13px] text-[var(--ink-2)]" data-testid="pdf-error">
            {error}
          </div>
        ) : (
          <div className="flex w-max min-w-full flex-col items-center gap-4 p-6">
            {pages === null ? (
              <div className="aspect-[1/1.414] w-[min(640px,100%)] rounded bg-[var(--bg-soft)]" data-testid="pdf-placeholder" />
            ) : (
              pages.map((page) => <PdfPage key={page.pageNumber} page={page} scale={scale} root={scroller} />)
            )}
          </div>
        )}
      </div>
      {pages !== null && !error && (
        <div className="absolute bottom-4 left-1/2 flex -translate-x-1/2 items-center gap-1 rounded-full border border-[var(--line)] bg-[var(--card)] px-3 py-1 text-[12.5px] text-[var(--ink-2)] shadow-[var(--shadow-pop)]">
          <span data-testid="pdf-count">共 {pages.length} 页</span>
          <span aria-hidden className="mx-1 h-4 w-px bg-[var(--line)]" />
          <IconButton label="缩小" onClick={stepOut}>
            <Minus size={16} />
          </IconButton>
          <span className="w-11 text-center tabular-nums" data-testid="pdf-scale">
            {percent(scale)}
          </span>
          <IconButton label="放大" onClick={stepIn}>
            <Plus size={16} />
          </IconButton>
          <span aria-hidden className="mx-1 h-4 w-px bg-[var(--line)]" />
          <button
            type="button"
            aria-pressed={mode === 'fit'}
            onClick={() => setMode(mode === 'fit' ? 'auto' : 'fit')}
            className={cx(
              'h-7 rounded-full px-3 transition',
              mode === 'fit' ? 'bg-[var(--brand-soft)] text-[var(--brand-ink)]' : 'hover:bg-[var(--bg-soft)]',
            )}
          >
            适应宽度
          </button>
        </div>
      )}
    </div>
  );
}

/** One page's box; its canvas holds pixels only while the page is near the view. */
function PdfPage({ page, scale, root }: { page: PDFPageProxy; scale: number; root: HTMLDivElement | null }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(false);
  const size = page.getViewport({ scale });

  useEffect(() => {
    if (!root || !box.current) return;
    const observer = new IntersectionObserver((entries) => setNear(entries[entries.length - 1]!.isIntersecting), {
      root,
      rootMargin: NEAR_MARGIN,
    });
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [root]);

  useEffect(() => {
    const c = canvas.current!;
    if (!near) {
      c.width = 0;
      c.height = 0;
      return;
    }
    const viewport = page.getViewport({ scale: scale * (window.devicePixelRatio || 1) });
    c.width = Math.floor(viewport.width);
    c.height = Math.floor(viewport.height);
    const task = page.render({ canvas: c, viewport });
    // A failed page stays blank; a cancelled one is drawn again by the next run.
    task.promise.catch(() => {});
    return () => task.cancel();
  }, [near, scale, page]);

  return (
    <div
      ref={box}
      className="shrink-0 bg-white shadow-[0_1px_3px_rgb(0_0_0/0.15)]"
      style={{ width: Math.floor(size.width), height: Math.floor(size.height) }}
      data-page={page.pageNumber}
      data-near={near}
    >
      <canvas ref={canvas} className="block size-full" />
    </div>
  );
}

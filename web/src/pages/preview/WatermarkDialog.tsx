// "加水印导出": a purpose text stamped diagonally over a copy of the picture,
// saved as a JPEG through the back end's save dialog. The stored file stays
// as it is.

import { useEffect, useMemo, useRef, useState } from 'react';
import { Stamp } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import {
  DEFAULT_OPACITY,
  DEFAULT_SIZE,
  DEFAULT_WATERMARK,
  drawWatermark,
  JPEG_QUALITY,
  OPACITY_RANGE,
  opacityText,
  SIZE_RANGE,
  sizeText,
  watermarkFileName,
  watermarkFont,
} from './watermark';

const PREVIEW_W = 560;
const PREVIEW_H = 300;

/**
 * A canvas draws with whatever font is loaded at that moment: the faces of
 * the watermark's families (weight 600) are loaded for the text first, so
 * the preview and the export look alike from the first drawing on.
 */
function loadWatermarkFonts(text: string): Promise<unknown> {
  return document.fonts.load(watermarkFont(16), text.trim() || ' ').catch(() => undefined);
}

export function WatermarkDialog({
  open,
  onOpenChange,
  url,
  filename,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  url: string;
  filename: string;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog open={open} onOpenChange={(o) => !busy && onOpenChange(o)}>
      <DialogContent width={620}>
        {open && (
          <WatermarkForm url={url} filename={filename} busy={busy} setBusy={setBusy} onClose={() => onOpenChange(false)} />
        )}
      </DialogContent>
    </Dialog>
  );
}

function WatermarkForm({
  url,
  filename,
  busy,
  setBusy,
  onClose,
}: {
  url: string;
  filename: string;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(DEFAULT_WATERMARK);
  const [opacity, setOpacity] = useState(DEFAULT_OPACITY);
  const [size, setSize] = useState(DEFAULT_SIZE);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const preview = useRef<HTMLCanvasElement>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    setImage(null);
    let current = true;
    const img = new Image();
    img.onload = () => current && setImage(img);
    img.src = url;
    return () => {
      current = false;
    };
  }, [url]);

  // The picture at the preview's size, scaled once: a slider move then
  // redraws a small bitmap instead of scaling the full picture again.
  const base = useMemo(() => {
    if (!image) return null;
    const s = Math.min(PREVIEW_W / image.naturalWidth, PREVIEW_H / image.naturalHeight, 1);
    const w = Math.round(image.naturalWidth * s);
    const h = Math.round(image.naturalHeight * s);
    const dpr = window.devicePixelRatio || 1;
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
    const ctx = canvas.getContext('2d');
    if (ctx) {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
    }
    return { canvas, w, h, dpr };
  }, [image]);

  useEffect(() => {
    const canvas = preview.current;
    if (!base || !canvas) return;
    let current = true;
    void loadWatermarkFonts(text).then(() => {
      if (!current) return;
      const { w, h, dpr } = base;
      canvas.width = base.canvas.width;
      canvas.height = base.canvas.height;
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      ctx.drawImage(base.canvas, 0, 0);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      drawWatermark(ctx, w, h, text, opacity, size);
    });
    return () => {
      current = false;
    };
  }, [base, text, opacity, size]);

  // The scaled copy's pixels go with the dialog.
  useEffect(
    () => () => {
      if (base) base.canvas.width = base.canvas.height = 0;
    },
    [base],
  );

  const exportCopy = async () => {
    if (!image || busy) return;
    setBusy(true);
    const canvas = document.createElement('canvas');
    try {
      await loadWatermarkFonts(text);
      const w = image.naturalWidth;
      const h = image.naturalHeight;
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d');
      if (!ctx) throw '生成图片失败';
      // Transparent pixels come out white, as JPEG has no transparency.
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, w, h);
      ctx.drawImage(image, 0, 0, w, h);
      drawWatermark(ctx, w, h, text, opacity, size);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY));
      if (!blob) throw '生成图片失败';
      const path = await api.fileSaveCopy(new Uint8Array(await blob.arrayBuffer()), watermarkFileName(filename));
      if (typeof path === 'string') {
        toast.success('已保存加水印的副本', { description: path });
        onClose();
      }
    } catch (e) {
      toast.error(errorMessage(e));
    } finally {
      // Releases the full-size pixels at once.
      canvas.width = 0;
      canvas.height = 0;
      setBusy(false);
    }
  };

  const natural = image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
  const blank = text.trim() === '';

  return (
    <>
      <DialogHeader>
        <DialogTitle>加水印导出</DialogTitle>
        <DialogDescription>把用途写进水印，别人拿到复印件也挪不了他用。导出的是 JPEG 副本，原文件不变。</DialogDescription>
      </DialogHeader>
      <div className="flex h-[300px] items-center justify-center overflow-hidden rounded-[10px] bg-[var(--bg-soft)]">
        {image ? <canvas ref={preview} data-testid="watermark-preview" /> : <Spinner />}
      </div>
      <label className="mt-4 flex flex-col gap-1.5 text-[12.5px] text-[var(--ink-2)]">
        水印文字
        <input
          autoFocus
          spellCheck={false}
          value={text}
          placeholder={DEFAULT_WATERMARK}
          onChange={(e) => setText(e.target.value)}
          className="h-9 rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-3 text-[13px] text-[var(--ink)] outline-none focus:border-[var(--brand)]"
        />
        <span className="text-[12px] text-[var(--ink-3)]">把 ____ 换成接收方和办理的事，如“仅供 XX 银行 办理 开户 使用，他用无效”</span>
      </label>
      <div className="mt-4 grid grid-cols-2 gap-4 text-[12.5px] text-[var(--ink-2)]">
        <Slider label="透明度" value={opacity} range={OPACITY_RANGE} shown={opacityText(opacity)} onChange={setOpacity} />
        <Slider label="字号" value={size} range={SIZE_RANGE} shown={sizeText(size, natural)} onChange={setSize} />
      </div>
      <DialogFooter>
        <Button variant="outline" disabled={busy} onClick={onClose}>
          取消
        </Button>
        <Button disabled={!image || busy || blank} onClick={() => void exportCopy()}>
          {busy ? <Spinner /> : <Stamp aria-hidden size={16} />}
          导出副本
        </Button>
      </DialogFooter>
    </>
  );
}

function Slider({
  label,
  value,
  range,
  shown,
  onChange,
}: {
  label: string;
  value: number;
  range: { min: number; max: number; step: number };
  shown: string;
  onChange: (value: number) => void;
}) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="flex justify-between">
        {label}
        <span className="tabular-nums text-[var(--ink-3)]" data-testid={`slider-${label}`}>
          {shown}
        </span>
      </span>
      <input
        type="range"
        min={range.min}
        max={range.max}
        step={range.step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="accent-[var(--brand)]"
      />
    </label>
  );
}

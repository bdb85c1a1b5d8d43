// "加密导入文件": what a list of paths holds, the import options, the import
// with its progress, the result, and the offer to destroy the originals.

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CircleAlert, CircleCheck, FileLock2, ShieldCheck, TriangleAlert } from 'lucide-react';
import { api, errorMessage, onEvent } from '@/bridge';
import { FileTypeTile } from '@/components/FileTypeTile';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Spinner } from '@/components/Spinner';
import { TagInput } from '@/components/items/TagInput';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { useStatus } from '@/hooks';
import { cx } from '@/lib/cx';
import { useVirtualRows } from '@/lib/virtualRows';
import { sensitiveCheckWords } from '@/lib/platform';
import { FILE_CATEGORIES, FILE_KIND_LABELS, formatSize, isImageKind, type FileCategoryKey } from '@/lib/files';
import {
  importSummary,
  importTags,
  progressText,
  progressWidth,
  resultLine,
  SCAN_LIMIT,
  sensitiveValue,
  shredNotes,
  shredView,
  type ImportOutcome,
  type ImportProgress,
  type ScanEntry,
  type ShredResult,
} from './fileModel';

type CategoryChoice = 'auto' | FileCategoryKey;
const CATEGORY_OPTIONS: { value: CategoryChoice; label: string }[] = [
  { value: 'auto', label: '自动' },
  ...FILE_CATEGORIES.map((c) => ({ value: c.key as CategoryChoice, label: c.label })),
];

export default function ImportDialog({
  paths,
  stripDefault,
  onClose,
  onImported,
}: {
  paths: string[];
  stripDefault: boolean;
  onClose: () => void;
  onImported: (ids: string[]) => void;
}) {
  const [step, setStep] = useState<'options' | 'importing' | 'done'>('options');
  const [entries, setEntries] = useState<ScanEntry[] | null>(null);
  const [scanError, setScanError] = useState('');
  const [category, setCategory] = useState<CategoryChoice>('auto');
  const [explicit, setExplicit] = useState<boolean | null>(null);
  const [strip, setStrip] = useState(stripDefault);
  const [compress, setCompress] = useState(false);
  const [tags, setTags] = useState('');
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [outcomes, setOutcomes] = useState<ImportOutcome[]>([]);
  const [compressSent, setCompressSent] = useState(false);
  const [shreds, setShreds] = useState<ShredResult[] | null>(null);
  const [shredding, setShredding] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    api.fileScan(paths).then(
      (list) => live.current && setEntries(list as ScanEntry[]),
      (e: unknown) => live.current && setScanError(errorMessage(e)),
    );
    return () => {
      live.current = false;
    };
  }, [paths]);

  const importable = useMemo(() => (entries ?? []).filter((e) => !e.too_large), [entries]);
  const refused = (entries ?? []).length - importable.length;
  const hasImages = importable.some((e) => isImageKind(e.kind));
  const chosen = category === 'auto' ? null : category;
  const sensitive = sensitiveValue(explicit, chosen, importable);
  const imported = outcomes.filter((o) => o.id !== null);
  const failed = outcomes.filter((o) => o.id === null);
  const kept = imported.filter((o) => o.metadata_kept);
  const locked = step === 'importing' || shredding;

  const runImport = async () => {
    if (importable.length === 0) return;
    setStep('importing');
    setProgress(null);
    // In place before the command goes out, so no progress event is missed.
    let off: (() => void) | null = null;
    try {
      off = await onEvent<ImportProgress>('file-import-progress', (p) => live.current && setProgress(p));
    } catch {
      off = null;
    }
    const sendCompress = hasImages && compress;
    try {
      const result = (await api.fileImport(
        importable.map((e) => e.path),
        { category: chosen, sensitive, strip_metadata: strip, compress: sendCompress, tags: importTags(tags) },
      )) as ImportOutcome[];
      if (!live.current) return;
      setOutcomes(result);
      setCompressSent(sendCompress);
      setStep('done');
      const ids = result.flatMap((o) => (o.id ? [o.id] : []));
      if (ids.length > 0) onImported(ids);
    } catch (e) {
      toast.error(errorMessage(e));
      if (live.current) setStep('options');
    } finally {
      off?.();
    }
  };

  const shred = async () => {
    setShredding(true);
    try {
      const results = (await api.fileShred(imported.map((o) => o.path))) as ShredResult[];
      if (!live.current) return;
      setShreds(results);
      const ok = results.filter((r) => r.error === null).length;
      if (ok > 0) toast.success(`已删除 ${ok} 个原文件`);
    } catch (e) {
      toast.error(errorMessage(e));
    } finally {
      if (live.current) setShredding(false);
    }
  };

  const done = step === 'done';
  const offerShred = done && imported.length > 0 && shreds === null;

  return (
    <Dialog open onOpenChange={(o) => !o && !locked && onClose()}>
      <DialogContent
        width={640}
        showClose={!locked}
        onEscapeKeyDown={(e) => locked && e.preventDefault()}
        onPointerDownOutside={(e) => locked && e.preventDefault()}
        onInteractOutside={(e) => locked && e.preventDefault()}
        className="flex max-h-[86vh] flex-col p-0"
        data-testid="import-dialog"
        data-step={step}
      >
        <div className="border-b border-[var(--line)] px-5 pt-5 pb-4 pr-12">
          <DialogTitle>{done ? '导入完成' : '加密导入文件'}</DialogTitle>
          <DialogDescription className="mt-1">
            {done
              ? '文件已加密保存，有网络时在后台分块上传。'
              : '文件在本机加密后才写入磁盘，明文不落盘；同步到服务器的也只是密文块。'}
          </DialogDescription>
        </div>

        <div className="scroll-thin min-h-0 flex-1 overflow-y-auto px-5 py-4">
          {step === 'options' && (
            <OptionsBody
              entries={entries}
              scanError={scanError}
              category={category}
              onCategory={(c) => {
                setCategory(c);
                setExplicit(null);
              }}
              sensitive={sensitive}
              onSensitive={setExplicit}
              hasImages={hasImages}
              strip={strip}
              onStrip={setStrip}
              compress={compress}
              onCompress={setCompress}
              tags={tags}
              onTags={setTags}
            />
          )}
          {step === 'importing' && (
            <div className="flex flex-col items-center gap-3 py-8" data-testid="import-progress">
              <p className="flex items-center gap-2 text-[13px] text-[var(--ink-2)]">
                <Spinner />
                正在加密
                {progress && <span data-testid="import-count">{progressText(progress)}</span>}
              </p>
              <div className="h-1.5 w-full max-w-[420px] overflow-hidden rounded-full bg-[var(--bg-soft)]">
                <div
                  className="h-full rounded-full bg-[var(--brand)] transition-[width]"
                  style={{ width: `${progressWidth(progress)}%` }}
                />
              </div>
              <p className="h-5 max-w-[420px] truncate text-[12px] text-[var(--ink-3)]">{progress?.name ?? ''}</p>
            </div>
          )}
          {done && (
            <ResultBody
              outcomes={outcomes}
              refused={refused}
              failed={failed}
              kept={kept}
              offerShred={offerShred}
              compressed={compressSent}
              shreds={shreds}
            />
          )}
        </div>

        <div className="flex items-center justify-between gap-3 border-t border-[var(--line)] px-5 py-3">
          {step === 'options' && (
            <>
              <span className="text-[12px] text-[var(--ink-3)]" data-testid="import-summary">
                {entries && importable.length > 0 ? importSummary(importable) : ''}
              </span>
              <div className="flex gap-2">
                <Button variant="outline" onClick={onClose}>
                  取消
                </Button>
                <Button disabled={importable.length === 0} onClick={() => void runImport()}>
                  {importable.length > 1 ? `导入 ${importable.length} 个文件` : '导入'}
                </Button>
              </div>
            </>
          )}
          {step === 'importing' && <span className="text-[12px] text-[var(--ink-3)]">导入期间请不要关闭窗口</span>}
          {done && (
            <>
              <span className="flex items-center gap-1.5 text-[12px] text-[var(--ink-3)]">
                <ShieldCheck aria-hidden size={14} />
                保险箱里的是加密副本，原文件{shreds !== null ? '已处理' : '还在原处'}
              </span>
              <div className="flex gap-2">
                {offerShred ? (
                  <>
                    <Button variant="outline" disabled={shredding} onClick={onClose}>
                      保留原文件
                    </Button>
                    <Button variant="danger" disabled={shredding} onClick={() => void shred()}>
                      {shredding && <Spinner />}删除 {imported.length} 个原文件
                    </Button>
                  </>
                ) : (
                  <Button onClick={onClose}>完成</Button>
                )}
              </div>
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}

function OptionRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4 py-2">
      <div className="min-w-0">
        <p className="text-[13px] font-medium text-[var(--ink)]">{label}</p>
        {hint && <p className="mt-0.5 text-[12px] text-[var(--ink-3)]">{hint}</p>}
      </div>
      {children}
    </div>
  );
}

function OptionsBody(p: {
  entries: ScanEntry[] | null;
  scanError: string;
  category: CategoryChoice;
  onCategory: (c: CategoryChoice) => void;
  sensitive: boolean;
  onSensitive: (v: boolean) => void;
  hasImages: boolean;
  strip: boolean;
  onStrip: (v: boolean) => void;
  compress: boolean;
  onCompress: (v: boolean) => void;
  tags: string;
  onTags: (v: string) => void;
}) {
  const { status } = useStatus();
  if (p.scanError) {
    return (
      <p role="alert" className="rounded-[10px] bg-[var(--red-soft)] px-3 py-2 text-[13px] text-[var(--red)]">
        {p.scanError}
      </p>
    );
  }
  if (p.entries === null) {
    return (
      <p className="flex items-center gap-2 py-6 text-[13px] text-[var(--ink-3)]">
        <Spinner /> 正在读取文件…
      </p>
    );
  }
  if (p.entries.length === 0) {
    return <p className="py-6 text-center text-[13px] text-[var(--ink-3)]">没有可以导入的文件（隐藏文件已跳过）。</p>;
  }
  return (
    <div className="flex flex-col gap-3">
      <ScanList entries={p.entries} />
      {p.entries.length >= SCAN_LIMIT && (
        <p className="flex items-start gap-2 text-[12px] text-[var(--amber)]" data-testid="scan-limit">
          <TriangleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
          一次最多列出 {SCAN_LIMIT} 个文件，列表到此为止，其余文件这次不会导入。
        </p>
      )}
      <div>
        <p className="mb-1.5 text-[13px] font-medium text-[var(--ink)]">分类</p>
        <SegmentedChoice label="分类" options={CATEGORY_OPTIONS} value={p.category} onChange={p.onCategory} />
        {p.category === 'auto' && (
          <p className="mt-1.5 text-[12px] text-[var(--ink-3)]">按类型自动：图片归到照片，PDF 和文本归到文档，其余归到其他</p>
        )}
      </div>
      <OptionRow label="高敏感" hint={`缩略图模糊显示，打开前要验证${sensitiveCheckWords(status?.biometric_supported ?? false)}；证件默认打开`}>
        <Switch aria-label="高敏感" checked={p.sensitive} onCheckedChange={p.onSensitive} />
      </OptionRow>
      {p.hasImages && (
        <>
          <OptionRow label="去除位置和设备信息" hint="删掉照片里的 GPS 坐标、相机型号等；画面不变">
            <Switch aria-label="去除位置和设备信息" checked={p.strip} onCheckedChange={p.onStrip} />
          </OptionRow>
          <OptionRow label="压缩大图" hint="最长边超过 4096 像素的照片转成 JPEG，省空间和流量">
            <Switch aria-label="压缩大图" checked={p.compress} onCheckedChange={p.onCompress} />
          </OptionRow>
        </>
      )}
      <div>
        <label htmlFor="file-import-tags" className="mb-1.5 block text-[13px] font-medium text-[var(--ink)]">
          标签
        </label>
        <TagInput id="file-import-tags" value={p.tags} onChange={p.onTags} />
      </div>
    </div>
  );
}

function ResultBody({
  outcomes,
  refused,
  failed,
  kept,
  offerShred,
  compressed,
  shreds,
}: {
  outcomes: ImportOutcome[];
  refused: number;
  failed: ImportOutcome[];
  kept: ImportOutcome[];
  offerShred: boolean;
  compressed: boolean;
  shreds: ShredResult[] | null;
}) {
  const n = outcomes.length - failed.length;
  const notes = shredNotes(compressed);
  const shredResult = shreds ? shredView(shreds) : null;
  return (
    <div className="flex flex-col gap-4" data-testid="import-result">
      <div className="flex items-start gap-3">
        {n > 0 ? (
          <CircleCheck aria-hidden size={22} className="shrink-0 text-[var(--green)]" />
        ) : (
          <CircleAlert aria-hidden size={22} className="shrink-0 text-[var(--red)]" />
        )}
        <div>
          <p className="text-[14px] font-semibold text-[var(--ink)]" data-testid="result-title">
            {n > 0 ? `已加密导入 ${n} 个文件` : '没有导入任何文件'}
          </p>
          <p className="mt-0.5 text-[12.5px] text-[var(--ink-3)]" data-testid="result-line">
            {resultLine(outcomes, refused)}
          </p>
        </div>
      </div>
      {failed.length > 0 && (
        <ul className="flex flex-col gap-1" data-testid="result-failed">
          {failed.map((o) => (
            <li key={o.path} title={o.path} className="flex items-start gap-2 text-[12.5px]">
              <CircleAlert aria-hidden size={14} className="mt-0.5 shrink-0 text-[var(--red)]" />
              <span className="text-[var(--ink)]">{o.name}</span>
              <span className="text-[var(--red)]">{o.error}</span>
            </li>
          ))}
        </ul>
      )}
      {kept.length > 0 && (
        <p className="rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12.5px] text-[var(--amber)]">
          这些文件带位置信息但格式不支持去除，已原样保存：{kept.map((o) => o.name).join('、')}
        </p>
      )}
      {offerShred && (
        <div className="rounded-[12px] border border-[var(--line)] p-3" data-testid="shred-offer">
          <p className="flex items-center gap-2 text-[13px] font-medium text-[var(--ink)]">
            <FileLock2 aria-hidden size={15} />
            删除原文件？
          </p>
          <p className="mt-1 text-[12.5px] text-[var(--ink-3)]">{notes.text}</p>
          {notes.compressNote && (
            <p className="mt-2 flex items-start gap-1.5 text-[12.5px] text-[var(--amber)]" data-testid="compress-note">
              <TriangleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
              {notes.compressNote}
            </p>
          )}
        </div>
      )}
      {shredResult && (
        <div
          data-testid="shred-result"
          className={cx(
            'rounded-[12px] px-3 py-2 text-[12.5px]',
            shredResult.warn ? 'bg-[var(--amber-soft)] text-[var(--amber)]' : 'bg-[var(--green-soft)] text-[var(--green)]',
          )}
        >
          <p className="flex items-center gap-2 font-medium">
            {shredResult.warn ? <TriangleAlert aria-hidden size={14} /> : <CircleCheck aria-hidden size={14} />}
            {shredResult.text}
          </p>
          {shredResult.failed.length > 0 && (
            <ul className="mt-1.5 flex flex-col gap-0.5">
              {shredResult.failed.map((r) => (
                <li key={r.path}>
                  <span className="font-mono">{r.path}</span> {r.error}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

// A folder can list up to the scan limit; only the rows in view are painted.
// A row is 41 px (a 28 px tile, its padding and the line above it), so a
// jump to the end lands on the last row before the rows between are measured.
function ScanList({ entries }: { entries: ScanEntry[] }) {
  const list = useVirtualRows({ count: entries.length, estimateSize: () => 41, getItemKey: (i) => entries[i]!.path });
  return (
    <div className="scroll-thin max-h-[232px] overflow-y-auto rounded-[10px] ring-1 ring-[var(--line)]">
      <ul ref={list.listRef} className="relative" style={{ height: list.totalSize }} data-testid="scan-list">
        {list.rows.map((v) => {
          const e = entries[v.index]!;
          return (
            <li
              key={v.key}
              ref={list.measure}
              data-index={v.index}
              title={e.path}
              style={{ transform: `translateY(${list.top(v)}px)` }}
              className={cx(
                'absolute top-0 left-0 flex w-full items-center gap-2.5 px-3 py-1.5',
                v.index > 0 && 'border-t border-[var(--line)]',
                e.too_large && 'bg-[var(--red-soft)]',
              )}
            >
              <FileTypeTile mime={e.mime} category={e.default_category} size="sm" />
              <div className="min-w-0 flex-1">
                <p className={cx('truncate text-[13px]', e.too_large ? 'text-[var(--red)]' : 'text-[var(--ink)]')}>{e.name}</p>
                {e.too_large && <p className="text-[11.5px] text-[var(--red)]">超过 200 MB，不导入</p>}
              </div>
              <span className="text-[12px] text-[var(--ink-3)]">{FILE_KIND_LABELS[e.kind] ?? '其他'}</span>
              <span className={cx('w-16 text-right text-[12px]', e.too_large ? 'text-[var(--red)]' : 'text-[var(--ink-3)]')}>
                {formatSize(e.size)}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

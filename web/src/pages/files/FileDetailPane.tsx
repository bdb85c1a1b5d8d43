// One file's details beside the list: name, category, sensitivity, offline
// keeping, tags and notes edited in place; preview, export and delete.
// Edits show at once and the stored values come back on a failure.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Eye, HardDrive, Lock, ShieldCheck, Trash2, X } from 'lucide-react';
import { api, errorMessage, type Transfer } from '@/bridge';
import { TagInput } from '@/components/items/TagInput';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Button } from '@/components/ui/button';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { IconButton } from '@/components/ui/icon-button';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { useEvents } from '@/hooks/subscribe';
import { cx } from '@/lib/cx';
import { categoryLabel, FILE_CATEGORIES, fileTypeLabel, formatSize, formatTakenAt, formatTimestamp, type FileCategoryKey } from '@/lib/files';
import { toneStyle, type Tone } from '@/lib/tones';
import { importTags, syncText } from './fileModel';
import { FileThumbnail } from './FileThumbnail';

export interface FileDetail {
  id: string;
  filename: string;
  mime: string;
  kind: string;
  size: number;
  category: string;
  sensitive: boolean;
  width: number | null;
  height: number | null;
  tags: string[];
  notes: string;
  imported_at: number;
  updated_at: number;
  taken_at: string | null;
  metadata_removed: boolean;
  has_thumb: boolean;
  has_preview: boolean;
  local: boolean;
  offline: boolean;
  uploading: boolean;
  deleted: boolean;
}

type Patch = Partial<Pick<FileDetail, 'filename' | 'category' | 'sensitive' | 'tags' | 'notes'>>;

function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  return (
    <span className="chip gap-1" style={toneStyle[tone]}>
      {children}
    </span>
  );
}

export function FileDetailPane({
  id,
  transfer,
  syncOn,
  onClose,
  onPreview,
  onExport,
  ensureVerified,
}: {
  id: string;
  transfer: Transfer | null;
  syncOn: boolean;
  onClose: () => void;
  onPreview: (id: string, name: string, sensitive: boolean) => void;
  onExport: (id: string, name: string, sensitive: boolean) => void;
  ensureVerified: (name: string) => Promise<boolean>;
}) {
  const [detail, setDetail] = useState<FileDetail | null>(null);
  const [failed, setFailed] = useState('');
  const [name, setName] = useState('');
  const [notes, setNotes] = useState('');
  const [confirm, setConfirm] = useState(false);
  const live = useRef(true);

  const load = useCallback(() => {
    api.fileGet(id).then(
      (d) => {
        if (!live.current) return;
        const fd = d as FileDetail;
        setDetail(fd);
        setFailed('');
        setName(fd.filename);
        setNotes(fd.notes);
      },
      (e: unknown) => {
        if (!live.current) return;
        const message = errorMessage(e);
        toast.error(message);
        setFailed(message);
      },
    );
  }, [id]);

  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useEvents(['items-changed', 'files-changed'], load);

  const save = (patch: Patch) => {
    setDetail((d) => (d ? { ...d, ...patch } : d));
    api.fileUpdate(id, patch).catch((e: unknown) => {
      toast.error(errorMessage(e));
      load();
    });
  };

  const setOffline = (offline: boolean) => {
    setDetail((d) => (d ? { ...d, offline } : d));
    api.fileSetOffline(id, offline).then(
      () =>
        offline
          ? toast.success('已设为离线可用', { description: '原文件会保留在本机，不被缓存清理' })
          : toast.success('已取消离线可用'),
      (e: unknown) => {
        toast.error(errorMessage(e));
        load();
      },
    );
  };

  const remove = () => {
    api.deleteItem(id).then(
      () => {
        toast.success('已移到回收站', { description: '可以在回收站恢复' });
        onClose();
      },
      (e: unknown) => toast.error(errorMessage(e)),
    );
  };

  if (!detail) {
    return (
      <aside className="card flex w-[300px] shrink-0 flex-col gap-3 p-4 xl:w-[340px]" data-testid="file-detail" data-state={failed ? 'failed' : 'loading'}>
        {failed ? (
          <div className="flex flex-col items-center gap-3 py-10 text-center">
            <p role="alert" className="text-[13px] text-[var(--red)]" data-testid="detail-error">
              {failed}
            </p>
            <Button variant="outline" size="sm" onClick={load}>
              重试
            </Button>
          </div>
        ) : (
          <>
            <div className="aspect-[4/3] animate-pulse rounded-[12px] bg-[var(--bg-soft)]" />
            <div className="h-5 w-2/3 animate-pulse rounded bg-[var(--bg-soft)]" />
            <div className="h-4 w-1/2 animate-pulse rounded bg-[var(--bg-soft)]" />
          </>
        )}
      </aside>
    );
  }

  const d = detail;
  const active = transfer?.active?.item_id === d.id;
  const sync = syncText(d, transfer, syncOn);
  const facts: [string, string][] = [
    ['类型', fileTypeLabel(d.mime, d.filename)],
    ['大小', formatSize(d.size)],
    ...(d.width != null && d.height != null ? [['尺寸', `${d.width} × ${d.height}`] as [string, string]] : []),
    ...(d.taken_at ? [['拍摄时间', formatTakenAt(d.taken_at)] as [string, string]] : []),
    ['导入时间', formatTimestamp(d.imported_at)],
  ];

  const endName = () => {
    const next = name.trim();
    if (next !== '' && next !== d.filename) save({ filename: next });
    else setName(d.filename);
  };

  return (
    <aside
      className="card scroll-thin flex w-[300px] shrink-0 flex-col gap-3 overflow-y-auto p-4 xl:w-[340px]"
      data-testid="file-detail"
      data-state="loaded"
      data-item={d.id}
    >
      <div className="flex items-center justify-between">
        <h2 className="text-[13px] font-semibold text-[var(--ink)]">文件详情</h2>
        <IconButton label="关闭" onClick={onClose}>
          <X size={15} />
        </IconButton>
      </div>
      <Tooltip label="预览">
        <button
          type="button"
          aria-label="预览"
          className="group relative block w-full shrink-0 overflow-hidden rounded-[12px]"
          onClick={() => onPreview(d.id, d.filename, d.sensitive)}
        >
          <FileThumbnail
            id={d.id}
            updatedAt={d.updated_at}
            hasThumb={d.has_thumb}
            mime={d.mime}
            category={d.category}
            sensitive={d.sensitive}
            fit="contain"
            className="aspect-[4/3] w-full"
          />
          <span className="absolute inset-x-0 bottom-0 bg-black/45 py-1 text-[12px] text-white opacity-0 transition group-hover:opacity-100">
            预览
          </span>
        </button>
      </Tooltip>
      <input
        aria-label="文件名"
        title="点击修改文件名"
        value={name}
        spellCheck={false}
        onChange={(e) => setName(e.target.value)}
        onBlur={endName}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
          else if (e.key === 'Escape') {
            setName(d.filename);
            requestAnimationFrame(() => (e.target as HTMLInputElement).blur());
          }
        }}
        className="w-full rounded-md bg-transparent px-1 text-[15px] font-semibold text-[var(--ink)] outline-none hover:bg-[var(--bg-soft)] focus:bg-[var(--bg-soft)]"
      />
      <div className="flex flex-wrap gap-1.5" data-testid="detail-badges">
        <Badge tone="brand">{categoryLabel(d.category)}</Badge>
        {d.sensitive && (
          <Badge tone="amber">
            <Lock aria-hidden size={11} />
            高敏感
          </Badge>
        )}
        {d.metadata_removed && <Badge tone="green">已去除位置信息</Badge>}
        {d.uploading && syncOn && (active ? <Badge tone="blue">上传中</Badge> : <Badge tone="gray">仅在本机</Badge>)}
        {d.offline && (
          <Badge tone="gray">
            <HardDrive aria-hidden size={11} />
            离线可用
          </Badge>
        )}
      </div>
      <div className="flex items-center gap-2">
        <Button size="sm" onClick={() => onPreview(d.id, d.filename, d.sensitive)}>
          <Eye aria-hidden size={14} />
          预览
        </Button>
        <Button size="sm" variant="outline" onClick={() => onExport(d.id, d.filename, d.sensitive)}>
          导出
        </Button>
        <IconButton label="删除" variant="danger" onClick={() => setConfirm(true)}>
          <Trash2 size={15} />
        </IconButton>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5 text-[12.5px]" data-testid="detail-facts">
        {facts.map(([k, v]) => (
          <div key={k} className="contents">
            <dt className="text-[var(--ink-3)]">{k}</dt>
            <dd className="selectable text-[var(--ink)]">{v}</dd>
          </div>
        ))}
        <dt className="text-[var(--ink-3)]">同步</dt>
        <dd className={cx('selectable', sync.tone === 'amber' ? 'text-[var(--amber)]' : 'text-[var(--ink)]')} data-testid="detail-sync">
          {sync.text}
        </dd>
      </dl>
      <div>
        <p className="mb-1.5 text-[12.5px] font-medium text-[var(--ink-2)]">分类</p>
        <SegmentedChoice
          label="分类"
          options={FILE_CATEGORIES.map((c) => ({ value: c.key, label: c.label }))}
          value={(FILE_CATEGORIES.some((c) => c.key === d.category) ? d.category : 'other') as FileCategoryKey}
          onChange={(c) => c !== d.category && save({ category: c })}
          className="w-full [&>button]:flex-1 [&>button]:px-0"
        />
      </div>
      <SwitchRow
        label="高敏感"
        hint="缩略图模糊显示，打开前要验证"
        checked={d.sensitive}
        onChange={(on) => {
          // Taking the mark off is as good as opening the file: ask first.
          if (on) save({ sensitive: true });
          else void ensureVerified(d.filename).then((ok) => ok && live.current && save({ sensitive: false }));
        }}
      />
      <SwitchRow label="离线可用" hint="原文件常驻本机，不会被缓存清理" checked={d.offline} onChange={setOffline} />
      <div>
        <label htmlFor="file-detail-tags" className="mb-1.5 block text-[12.5px] font-medium text-[var(--ink-2)]">
          标签
        </label>
        <TagInput id="file-detail-tags" value={d.tags.join(',')} onChange={(text) => save({ tags: importTags(text) })} />
      </div>
      <div>
        <label htmlFor="file-detail-notes" className="mb-1.5 block text-[12.5px] font-medium text-[var(--ink-2)]">
          备注
        </label>
        <textarea
          id="file-detail-notes"
          rows={3}
          placeholder="比如证件的有效期、办理用途"
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
          onBlur={() => notes !== d.notes && save({ notes })}
          className="w-full resize-none rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-3 py-2 text-[13px] text-[var(--ink)] outline-none focus:border-[var(--brand)]"
        />
      </div>
      <p className="flex items-start gap-1.5 text-[11.5px] text-[var(--ink-3)]">
        <ShieldCheck aria-hidden size={13} className="mt-0.5 shrink-0" />
        文件分块加密保存，预览只在内存中解密，不写临时文件。
      </p>
      <ConfirmDialog
        open={confirm}
        onOpenChange={setConfirm}
        title={`删除「${d.filename}」？`}
        description="文件会移到回收站，之后可以恢复。"
        actionLabel="移到回收站"
        onConfirm={remove}
      />
    </aside>
  );
}

function SwitchRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="flex items-start justify-between gap-3">
      <div>
        <p className="text-[12.5px] font-medium text-[var(--ink)]">{label}</p>
        <p className="text-[11.5px] text-[var(--ink-3)]">{hint}</p>
      </div>
      <Switch aria-label={label} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

// "文件保险箱": the vault's files by category, as tiles (identity documents,
// photos) or rows (documents, other files), searched and filtered; the
// chosen file's details; the transfer panel; picking and dropping files for
// the shell's import dialog; and the check before a sensitive file opens.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { FileLock2, FileText, FolderOpen, IdCard, Image, File as FileIcon, Plus, Search } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { api, errorMessage, type Status } from '@/bridge';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { FileTypeTile } from '@/components/FileTypeTile';
import { Button } from '@/components/ui/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { toast } from '@/components/ui/toaster';
import { FilterChip } from '@/components/FilterChip';
import { useItems, useSyncInfo, useTransfer, useVerifyGate } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { cx } from '@/lib/cx';
import { categoryLabel, FILE_CATEGORIES, fileTypeLabel, formatSize, type FileGlyph } from '@/lib/files';
import { canUseBiometric } from '../unlock/biometric';
import { fileAge, fileRows, filterCounts, searchFiles, sections, tileCaption, type FileRow, type Filter, type Section } from './fileModel';
import { FileDetailPane } from './FileDetailPane';
import { FileThumbnail, ThumbCacheContext } from './FileThumbnail';
import { ThumbnailCache } from './thumbnailCache';
import { TransferPanel } from './TransferPanel';
import { VerifyModal } from './VerifyDialog';

/** How long the back end keeps a verification, and a second of slack. */
const VERIFIED_MS = 300_000 + 1_000;

const GLYPHS: Record<FileGlyph, typeof Image> = { id_card: IdCard, image: Image, text: FileText, file: FileIcon };

export default function FilesPage({
  status,
  focusId,
  onFocusHandled,
  onImport,
}: {
  status: Status;
  focusId: string | null;
  onFocusHandled: () => void;
  onImport: (paths: string[]) => void;
}) {
  const { rows: items, loaded } = useItems({ type: 'file' });
  const transfer = useTransfer();
  const { info } = useSyncInfo();
  const syncOn = !!info?.remote;
  const gate = useVerifyGate();
  const biometric = canUseBiometric(status);

  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<Filter>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const [dropping, setDropping] = useState(false);
  const [cache] = useState(() => new ThumbnailCache((id) => api.fileThumb(id)));

  const all = useMemo(() => fileRows(items), [items]);
  const matches = useMemo(() => searchFiles(all, query), [all, query]);
  const counts = useMemo(() => filterCounts(matches), [matches]);
  const shown = useMemo(() => sections(matches, filter), [matches, filter]);

  // The cache lives for this visit only.
  useEffect(() => () => cache.clear(), [cache]);
  useEffect(() => cache.retain(new Set(all.map((r) => r.id))), [cache, all]);

  // Clear thumbnails of sensitive files come back blurred once the back end's
  // verification window has ended, which it does without an event.
  const expiry = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (expiry.current && clearTimeout(expiry.current)), []);
  useEvents(['files-changed'], () => cache.invalidate());
  useEvents(['file-verified'], () => {
    cache.invalidate();
    if (expiry.current) clearTimeout(expiry.current);
    expiry.current = setTimeout(() => cache.invalidate(), VERIFIED_MS);
  });

  useEvents<{ paths?: string[] } | null>(['file-drop-enter', 'file-drop-leave', 'file-drop'], (payload, name) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths : [];
    if (name === 'file-drop-enter') setDropping(paths.length > 0);
    else {
      setDropping(false);
      if (name === 'file-drop' && paths.length > 0) onImport(paths);
    }
  });

  // A focus from outside applies once the list is in, so it finds its item.
  useEffect(() => {
    if (!focusId || !loaded) return;
    setSelected(focusId);
    setFilter('all');
    setQuery('');
    onFocusHandled();
  }, [focusId, loaded, onFocusHandled]);

  // The pane closes when its item leaves the list; an item just imported may
  // be chosen before the list that holds it has arrived, so only an item
  // once seen can leave.
  const selectedRow = selected ? all.find((r) => r.id === selected) : undefined;
  const seen = useRef<string | null>(null);
  useEffect(() => {
    if (selectedRow) seen.current = selectedRow.id;
    else if (selected && seen.current === selected) setSelected(null);
  }, [selected, selectedRow]);

  const pick = (folder: boolean) =>
    api.filePick(folder).then(
      (paths) => paths.length > 0 && onImport(paths),
      (e: unknown) => toast.error(errorMessage(e)),
    );

  const preview = useCallback(
    async (id: string, name: string, sensitive: boolean) => {
      if (sensitive && !(await gate.ensure(name))) return;
      api.fileOpenPreview(id).catch((e: unknown) => toast.error(errorMessage(e)));
    },
    [gate],
  );

  const exportFile = async (id: string, name: string, sensitive: boolean) => {
    if (sensitive && !(await gate.ensure(name))) return;
    api.fileExport(id).then(
      (path) => typeof path === 'string' && toast.success('已导出', { description: path }),
      (e: unknown) => toast.error(errorMessage(e)),
    );
  };

  const addMenu = (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button>
          <Plus size={15} />
          添加文件
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuItem onSelect={() => void pick(false)}>选择文件</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => void pick(true)}>选择文件夹</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );

  return (
    <ThumbCacheContext.Provider value={cache}>
      <div className="relative flex h-full min-h-0 flex-col gap-4 p-8" data-page="files">
        <PageHeader
          title="文件保险箱"
          count={all.length}
          subtitle="本机加密后分块同步，预览只在内存中解密，不写临时文件"
          actions={
            <>
              {all.length > 0 && (
                <div className="relative">
                  <Search aria-hidden size={15} className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--ink-3)]" />
                  <input
                    type="search"
                    aria-label="搜索文件名、标签"
                    placeholder="搜索文件名、标签"
                    spellCheck={false}
                    value={query}
                    onChange={(e) => setQuery(e.target.value)}
                    className="h-9 w-56 rounded-[10px] bg-[var(--card)] pr-3 pl-9 text-[13px] text-[var(--ink)] ring-1 ring-[var(--line)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
                  />
                </div>
              )}
              {addMenu}
            </>
          }
        />

        <TransferPanel transfer={transfer} syncOn={syncOn} />

        {all.length > 0 && (
          <div className="flex flex-wrap items-center gap-1.5" data-testid="file-filters">
            <FilterChip active={filter === 'all'} onClick={() => setFilter('all')}>
              全部 {counts.all}
            </FilterChip>
            {FILE_CATEGORIES.map((c) => (
              <FilterChip key={c.key} active={filter === c.key} onClick={() => setFilter(c.key)}>
                {c.label} {counts[c.key]}
              </FilterChip>
            ))}
          </div>
        )}

        <div className="flex min-h-0 flex-1 gap-4">
          <section className="card scroll-thin min-w-0 flex-1 overflow-y-auto p-4" data-testid="file-list">
            {!loaded ? null : all.length === 0 ? (
              <EmptyState
                icon={<FileLock2 size={24} />}
                title="还没有文件"
                text="证件照、私人照片、PDF 和隐私文本放在这里。文件在本机加密后分块同步，服务器只保存密文。也可以直接把文件拖进来。"
                action={
                  <div className="flex gap-2">
                    <Button onClick={() => void pick(false)}>选择文件</Button>
                    <Button variant="outline" onClick={() => void pick(true)}>
                      <FolderOpen size={15} />
                      选择文件夹
                    </Button>
                  </div>
                }
              />
            ) : shown.every((s) => s.rows.length === 0) ? (
              <EmptyState
                icon={<Search size={24} />}
                title={filter === 'all' || query.trim() !== '' ? '没有匹配的文件' : `还没有${categoryLabel(filter)}`}
              />
            ) : (
              <FileSections
                sections={shown}
                headings={filter === 'all'}
                selected={selected}
                onSelect={setSelected}
                onOpen={(r) => void preview(r.id, r.title, r.file.sensitive)}
              />
            )}
          </section>
          {selected && (
            <FileDetailPane
              key={selected}
              id={selected}
              transfer={transfer}
              syncOn={syncOn}
              onClose={() => setSelected(null)}
              onPreview={(id, name, sensitive) => void preview(id, name, sensitive)}
              onExport={(id, name, sensitive) => void exportFile(id, name, sensitive)}
              ensureVerified={gate.ensure}
            />
          )}
        </div>

        {dropping && (
          <div
            className="pointer-events-none absolute inset-3 z-40 flex flex-col items-center justify-center gap-2 rounded-[20px] border-2 border-dashed border-[var(--brand)] bg-[var(--card)]/90"
            data-testid="drop-overlay"
          >
            <FileLock2 aria-hidden size={36} className="text-[var(--brand)]" />
            <p className="text-[16px] font-semibold text-[var(--ink)]">松开以加密导入</p>
            <p className="text-[13px] text-[var(--ink-3)]">文件在本机加密后才写入磁盘，明文不落盘</p>
          </div>
        )}
        <VerifyModal open={gate.open} name={gate.fileName} biometric={biometric} onDone={gate.done} />
      </div>
    </ThumbCacheContext.Provider>
  );
}


// ---- The virtual list of sections ------------------------------------------------

const TILE_MIN = 132;
const TILE_GAP = 12;
const ROW_H = 52;
const HEAD_H = 36;

type Line =
  | { kind: 'head'; section: Section }
  | { kind: 'tiles'; rows: FileRow[]; key: string }
  | { kind: 'row'; row: FileRow };

function useWidth(el: HTMLElement | null): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!el) return;
    setWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return width;
}

/** Sections cut into lines (a heading, a line of tiles or a row), only those in view mounted. */
function FileSections({
  sections: list,
  headings,
  selected,
  onSelect,
  onOpen,
}: {
  sections: Section[];
  headings: boolean;
  selected: string | null;
  onSelect: (id: string) => void;
  onOpen: (row: FileRow) => void;
}) {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const width = useWidth(box);
  const columns = Math.max(1, Math.floor((width + TILE_GAP) / (TILE_MIN + TILE_GAP)));
  const tileW = width > 0 ? (width - TILE_GAP * (columns - 1)) / columns : TILE_MIN;
  const tileH = Math.round((tileW * 3) / 4) + 48;

  const lines = useMemo(() => {
    const out: Line[] = [];
    for (const s of list) {
      if (s.rows.length === 0) continue;
      if (headings) out.push({ kind: 'head', section: s });
      if (s.grid) {
        for (let i = 0; i < s.rows.length; i += columns) {
          const rows = s.rows.slice(i, i + columns);
          out.push({ kind: 'tiles', rows, key: `${s.category}:${rows[0]!.id}` });
        }
      } else for (const row of s.rows) out.push({ kind: 'row', row });
    }
    return out;
  }, [list, headings, columns]);

  const scroller = box?.parentElement ?? null;
  const v = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller,
    estimateSize: (i) => {
      const l = lines[i]!;
      return l.kind === 'head' ? HEAD_H : l.kind === 'tiles' ? tileH + TILE_GAP : ROW_H;
    },
    getItemKey: (i) => {
      const l = lines[i]!;
      return l.kind === 'head' ? `h:${l.section.category}` : l.kind === 'tiles' ? `t:${l.key}` : `r:${l.row.id}`;
    },
    overscan: 4,
  });
  // Column count and tile height change every line's size.
  useEffect(() => v.measure(), [v, columns, tileH]);

  const wide = width >= 576;
  const mid = width >= 448;
  const onKey = (row: FileRow) => (e: KeyboardEvent) => {
    if (e.key === 'Enter') onOpen(row);
  };

  return (
    <div ref={setBox} className="relative w-full" style={{ height: v.getTotalSize() }} data-testid="file-lines" data-count={lines.length}>
      {v.getVirtualItems().map((vi) => {
        const l = lines[vi.index]!;
        const style = { position: 'absolute' as const, top: 0, left: 0, width: '100%', transform: `translateY(${vi.start}px)` };
        if (l.kind === 'head') {
          const c = FILE_CATEGORIES.find((x) => x.key === l.section.category)!;
          const Glyph = GLYPHS[c.glyph];
          return (
            <h3 key={vi.key} style={style} className="flex h-9 items-center gap-1.5 text-[13px] font-semibold text-[var(--ink-2)]">
              <Glyph aria-hidden size={14} />
              {c.label}
              <span className="font-normal text-[var(--ink-3)]">{l.section.rows.length}</span>
            </h3>
          );
        }
        if (l.kind === 'tiles') {
          return (
            <div
              key={vi.key}
              style={{ ...style, display: 'grid', gap: TILE_GAP, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
            >
              {l.rows.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  title={`${r.title}（双击预览）`}
                  data-item={r.id}
                  data-testid="file-tile"
                  aria-pressed={r.id === selected}
                  onClick={() => onSelect(r.id)}
                  onDoubleClick={() => onOpen(r)}
                  onKeyDown={onKey(r)}
                  className={cx(
                    'flex flex-col overflow-hidden rounded-[12px] text-left ring-1 outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
                    r.id === selected ? 'ring-2 ring-[var(--brand)]' : 'ring-[var(--line)] hover:ring-[var(--line-strong)]',
                  )}
                >
                  <FileThumbnail
                    id={r.id}
                    updatedAt={r.updated_at}
                    hasThumb={r.file.has_thumb}
                    mime={r.file.mime}
                    category={r.file.category}
                    sensitive={r.file.sensitive}
                    className="aspect-[4/3] w-full"
                  />
                  <span className="truncate px-2.5 pt-2 text-[12.5px] font-medium text-[var(--ink)]">{r.title}</span>
                  <span className="truncate px-2.5 pb-2 text-[11.5px] text-[var(--ink-3)]">{tileCaption(r.file)}</span>
                </button>
              ))}
            </div>
          );
        }
        const r = l.row;
        return (
          <div key={vi.key} style={style}>
            <button
              type="button"
              title={`${r.title}（双击预览）`}
              data-item={r.id}
              data-testid="file-row"
              aria-pressed={r.id === selected}
              onClick={() => onSelect(r.id)}
              onDoubleClick={() => onOpen(r)}
              onKeyDown={onKey(r)}
              className={cx(
                'flex h-[48px] w-full items-center gap-3 rounded-[10px] px-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
                r.id === selected ? 'bg-[var(--brand-soft)]' : 'hover:bg-[var(--bg-soft)]',
              )}
            >
              {r.file.has_thumb ? (
                <FileThumbnail
                  id={r.id}
                  updatedAt={r.updated_at}
                  hasThumb
                  mime={r.file.mime}
                  category={r.file.category}
                  sensitive={r.file.sensitive}
                  iconSize="small"
                  className="size-9 shrink-0 rounded-[10px]"
                />
              ) : (
                <FileTypeTile mime={r.file.mime} category={r.file.category} />
              )}
              <span className="min-w-0 flex-1">
                <span className="flex items-center gap-1.5">
                  <span className="truncate text-[13px] font-medium text-[var(--ink)]">{r.title}</span>
                  {r.file.sensitive && !r.file.has_thumb && (
                    <span className="chip shrink-0 bg-[var(--amber-soft)] text-[var(--amber)]">高敏感</span>
                  )}
                </span>
                {r.tags.length > 0 && (
                  <span className="block truncate text-[11.5px] text-[var(--ink-3)]">{r.tags.map((t) => `#${t}`).join(' ')}</span>
                )}
              </span>
              {wide && <span className="shrink-0 text-[12px] text-[var(--ink-3)]">{fileTypeLabel(r.file.mime, r.title)}</span>}
              <span className="w-16 shrink-0 text-right text-[12px] text-[var(--ink-3)]">{formatSize(r.file.size)}</span>
              {mid && <span className="w-24 shrink-0 text-right text-[12px] text-[var(--ink-3)]">{fileAge(r.updated_at)}</span>}
            </button>
          </div>
        );
      })}
    </div>
  );
}

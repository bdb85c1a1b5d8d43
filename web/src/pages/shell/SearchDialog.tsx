// Search over the whole vault (Ctrl+K). The back end matches and ranks; this
// dialog shows its first rows and moves the selection. While the window holds
// the full item list, a keystroke first shows the back end's rules run over
// that list, and the back end is asked after the frame that paints them: its
// answer, nearly always the same rows, then only confirms or corrects them.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { Dialog as D } from 'radix-ui';
import { ChevronRight, FolderGit2, Gauge, NotebookText, Search } from 'lucide-react';
import { api, type ItemSummary } from '@/bridge';
import { fileTypeGlyph } from '@/components/FileTypeTile';
import { KeyCap } from '@/components/PageFrame';
import { ProviderMark } from '@/components/ProviderMark';
import { overlayClass } from '@/components/ui/dialog';
import { isSearch } from '@/hooks';
import { keys } from '@/hooks/cache';
import { cx } from '@/lib/cx';
import { categoryLabel, formatSize } from '@/lib/files';
import { searchRows } from '@/lib/itemSearch';
import { useVirtualRows } from '@/lib/virtualRows';
import { TYPE_LABELS } from './openItem';

export const SEARCH_ROWS = 30;

export function SearchDialog({
  open,
  onOpenChange,
  onOpenItem,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onOpenItem: (row: ItemSummary) => void;
}) {
  // Kept while the dialog is closed: the next opening searches the same text again.
  const [text, setText] = useState('');
  const [rows, setRows] = useState<ItemSummary[]>([]);
  const [selected, setSelected] = useState(0);
  const list = useVirtualRows({
    count: rows.length,
    estimateSize: () => 52,
    shapeOf: (i) => (subtitleOf(rows[i]!) ? 'two' : 'one'),
    getItemKey: (i) => rows[i]!.id,
    pinned: selected,
  });

  const shown = useRef(rows);
  shown.current = rows;
  const show = useCallback((next: ItemSummary[]) => {
    // The same rows again (the answer after the held list's rows) change nothing.
    if (sameIds(shown.current, next)) return;
    shown.current = next;
    setRows(next);
    setSelected(0);
  }, []);

  const client = useQueryClient();
  /** The rows the back end's search answers, run over the window's full list; null while none is held. */
  const fromHeld = useCallback(
    (query: string) => {
      const list = client.getQueryData<ItemSummary[]>(keys.listItems(null));
      return list ? searchRows(list, query).slice(0, SEARCH_ROWS) : null;
    },
    [client],
  );
  /** Asks the back end; with `shownFirst`, only after the frame that paints the rows shown meanwhile. */
  const ask = (query: string, shownFirst: boolean) => {
    const answer = shownFirst
      ? afterPaint().then(() => api.searchItems(query, null, SEARCH_ROWS))
      : api.searchItems(query, null, SEARCH_ROWS);
    answer.catch(() => {});
    return answer;
  };

  // The search for a typed text starts in the key's own handler, before
  // React renders the text.
  const early = useRef<{ text: string; answer: Promise<ItemSummary[]> } | null>(null);
  const typed = (next: string) => {
    const held = fromHeld(next);
    if (held) show(held);
    early.current = { text: next, answer: ask(next, held !== null) };
    setText(next);
  };

  useEffect(() => {
    if (!open) return;
    let live = true;
    const started = early.current;
    early.current = null;
    let answer = started?.text === text ? started.answer : null;
    if (!answer) {
      const held = fromHeld(text);
      if (held) show(held);
      answer = ask(text, held !== null);
    }
    answer.then(
      (rows) => {
        // An answer for an older text, or after the dialog closed, is dropped.
        if (live) show(rows.slice(0, SEARCH_ROWS));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [open, text, fromHeld, show]);

  const { reveal } = list;
  useEffect(() => reveal(selected), [selected, reveal]);

  const choose = (row: ItemSummary | undefined) => {
    if (!row) return;
    onOpenChange(false);
    setText('');
    onOpenItem(row);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') setSelected((s) => Math.min(s + 1, Math.max(rows.length - 1, 0)));
    else if (e.key === 'ArrowUp') setSelected((s) => Math.max(s - 1, 0));
    else if (e.key === 'Enter') choose(rows[selected]);
    else return;
    e.preventDefault();
  };

  return (
    <D.Root open={open} onOpenChange={onOpenChange}>
      <D.Portal>
        {/* No backdrop blur behind this dialog or on its surface: in software
            rendering each blur is redrawn with every keystroke's rows. The
            surface is the strong glass laid over the dimmed page colour,
            which is what the blur of the page behind it looked like. */}
        <D.Overlay className={cx(overlayClass, 'backdrop-filter-none!')} />
        <D.Content
          aria-describedby={undefined}
          className={cx(
            'fixed top-[18%] left-1/2 z-50 w-[600px] max-w-[calc(100%-2rem)] -translate-x-1/2 overflow-hidden rounded-2xl',
            'border border-[var(--line)] shadow-[var(--shadow-pop)] outline-none',
            '[background:linear-gradient(var(--glass-strong),var(--glass-strong)),color-mix(in_srgb,var(--bg)_70%,rgb(40_24_12))]',
            'data-[state=open]:animate-[zoom-in_100ms_ease-out]',
          )}
        >
          <D.Title className="sr-only">搜索</D.Title>
          <div className="flex items-center gap-2.5 border-b border-[var(--line)] px-4">
            <Search aria-hidden size={17} className="text-[var(--ink-3)]" />
            <input
              autoFocus
              role="combobox"
              aria-label="搜索"
              aria-expanded={rows.length > 0}
              aria-controls={rows.length > 0 ? 'search-results' : undefined}
              aria-activedescendant={rows[selected] ? `search-row-${selected}` : undefined}
              placeholder="搜索名称、服务商、标签…"
              spellCheck={false}
              value={text}
              onChange={(e) => typed(e.target.value)}
              onKeyDown={onKeyDown}
              className="h-13 flex-1 bg-transparent text-[15px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)]"
            />
            <KeyCap>Esc</KeyCap>
          </div>
          {rows.length === 0 ? (
            <p className="py-10 text-center text-[13px] text-[var(--ink-3)]" data-testid="search-empty">
              {isSearch(text) ? '没有匹配的条目' : '保险库还是空的'}
            </p>
          ) : (
            <div
              id="search-results"
              role="listbox"
              aria-label="搜索结果"
              className="scroll-thin max-h-[380px] overflow-y-auto p-2 [contain:content]"
            >
              <div ref={list.listRef} className="relative" style={{ height: list.totalSize }}>
                {list.rows.map((v) => {
                  const row = rows[v.index]!;
                  const i = v.index;
                  return (
                    <div
                      key={v.key}
                      ref={list.measure}
                      data-index={i}
                      id={`search-row-${i}`}
                      role="option"
                      aria-selected={i === selected}
                      aria-setsize={rows.length}
                      aria-posinset={i + 1}
                      onMouseMove={() => i !== selected && setSelected(i)}
                      onClick={() => choose(row)}
                      style={{ transform: `translateY(${list.top(v)}px)` }}
                      className={cx(
                        'absolute top-0 left-0 flex w-full cursor-pointer items-center gap-3 rounded-[10px] px-2.5 py-2',
                        i === selected && 'bg-[var(--brand-soft)]',
                      )}
                    >
                      <RowMark row={row} />
                      <div className="min-w-0 flex-1">
                        <div className="truncate text-[13.5px] text-[var(--ink)]">{row.title}</div>
                        <RowSubtitle row={row} />
                      </div>
                      <span className="shrink-0 text-[11.5px] text-[var(--ink-3)]">{TYPE_LABELS[row.type] ?? row.type}</span>
                      <ChevronRight
                        aria-hidden
                        size={14}
                        className={i === selected ? 'text-[var(--brand-ink)]' : 'invisible'}
                      />
                    </div>
                  );
                })}
              </div>
            </div>
          )}
          <footer className="flex items-center gap-3 border-t border-[var(--line)] px-4 py-2 text-[11.5px] text-[var(--ink-3)]">
            <span>
              <KeyCap>↑↓</KeyCap> 选择
            </span>
            <span>
              <KeyCap>Enter</KeyCap> 打开
            </span>
            <span className="ml-auto">只搜索名称、服务商、标签和仓库地址，不搜索密文内容</span>
          </footer>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

function RowMark({ row }: { row: ItemSummary }) {
  const Icon =
    row.type === 'note'
      ? NotebookText
      : row.type === 'git_repo'
        ? FolderGit2
        : row.type === 'ai_subscription'
          ? Gauge
          : row.type === 'file'
            ? fileTypeGlyph(row.file?.mime)
            : null;
  return (
    <ProviderMark provider={row.provider} fallback={row.title} size="sm" icon={Icon ? <Icon /> : undefined} />
  );
}

/** A result's second line (empty: the row has one line). */
function subtitleOf(row: ItemSummary): string {
  if (row.type === 'file' && row.file)
    return [categoryLabel(row.file.category), formatSize(row.file.size), ...row.tags.map((t) => `#${t}`)].join(' · ');
  return row.subtitle || row.tags.map((t) => `#${t}`).join(' ');
}

function RowSubtitle({ row }: { row: ItemSummary }) {
  return (
    <div className={cx('truncate text-[11.5px] text-[var(--ink-3)]', !(row.type === 'file' && row.file) && 'masked')}>
      {subtitleOf(row)}
    </div>
  );
}

function sameIds(a: readonly ItemSummary[], b: readonly ItemSummary[]): boolean {
  return a.length === b.length && a.every((r, i) => r.id === b[i]!.id && r.updated_at === b[i]!.updated_at);
}

/** Resolves once the frame now being prepared has been painted. */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// The unlocked panel: search, tabs, the web-app strip, the list the keyboard
// moves through, and the tab's footer. Values revealed and copy marks live
// here with their timers, never in the cache.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { FileText, FolderGit2, Gauge, KeyRound, Search, SearchX, X, type LucideIcon } from 'lucide-react';
import { api } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { useActiveWebApp, useItems, usePrefetchItems, useRepoList, useShortcutInfo, useWebApps } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { useQuotaList } from '@/hooks/useQuota';
import { useVirtualRows } from '@/lib/virtualRows';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import type { Repo, RepoBatch } from '@/lib/repos';
import { modKeyText } from '@/lib/shortcuts';
import { PanelFooter } from './PanelFooter';
import { panelKeyAction, panelPrimaryField, panelRows, panelSource, PANEL_TABS, type PanelRow, type PanelTab } from './panelModel';
import { PanelRowView, type RowActions } from './PanelRowView';
import { PanelWebApps } from './PanelWebApps';
import { QuotaRows } from './QuotaRows';

/** A revealed value disappears after this long. */
export const REVEAL_MS = 10_000;
/** A copy mark shows this long. */
export const COPY_MARK_MS = 1_600;

const TAB_ICONS: Record<PanelTab, LucideIcon> = { 1: KeyRound, 2: FolderGit2, 3: Gauge, 4: FileText };

const EMPTY: Record<PanelTab, [string, string]> = {
  1: ['还没有 API Key', '在主窗口添加第一把钥匙'],
  2: ['还没有仓库', '在主窗口导入或扫描本地目录'],
  3: ['还没有订阅', '在主窗口的 AI 余量里添加'],
  4: ['还没有文件', '在主窗口拖入文件，或用托盘菜单“添加文件”'],
};

/** Background refreshes of a tab; their failures are not shown. */
function refreshTab(tab: PanelTab) {
  if (tab === 2) api.repoRefresh().catch(() => {});
  if (tab === 3) api.quotaRefreshStale().catch(() => {});
}

function textSelected(): boolean {
  const el = document.activeElement;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    if (el.selectionStart !== null && el.selectionStart !== el.selectionEnd) return true;
  }
  return (window.getSelection()?.toString() ?? '') !== '';
}

export function PanelContent() {
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<PanelTab>(1);
  // The selection goes back to the first row whenever the tab or the search
  // text changes: held with the pair it belongs to, so that happens in the
  // same render rather than one render later.
  const selectionKey = `${tab}\n${search}`;
  const [held, setHeld] = useState({ key: selectionKey, index: 0 });
  const selection = held.key === selectionKey ? held.index : 0;
  const setSelection = (next: number | ((index: number) => number)) =>
    setHeld((h) => {
      const current = h.key === selectionKey ? h.index : 0;
      return { key: selectionKey, index: typeof next === 'function' ? next(current) : next };
    });
  const [revealed, setRevealed] = useState<{ key: string; value: string } | null>(null);
  const [mark, setMark] = useState<{ key: string } | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const searching = /\S/u.test(search);
  const tabType = PANEL_TABS[tab - 1]!.type;
  const { panelAccel, lockAccel } = useShortcutInfo();
  const { rows: items, loaded } = useItems({ type: searching ? null : tabType, query: search });
  const prefetch = usePrefetchItems();
  const quota = useQuotaList({ enabled: tab === 3 && !searching });
  const { list: repoList, batch } = useRepoList();
  const { apps } = useWebApps();
  const activeApp = useActiveWebApp();

  const repos = useMemo(() => new Map(((repoList?.repos ?? []) as Repo[]).map((r) => [r.id, r])), [repoList]);
  const hiddenRepos = useMemo(() => new Set([...repos.values()].filter((r) => r.hidden).map((r) => r.id)), [repos]);
  const source = useMemo(() => panelSource(items, { searching, tab, hiddenRepos }), [items, searching, tab, hiddenRepos]);
  const rows = useMemo(() => panelRows(source, search), [source, search]);
  const selected = rows[Math.min(selection, rows.length - 1)] ?? null;
  const showQuota = tab === 3 && !searching;

  const focusInput = useCallback(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  // Every tab change, the first display included: focus, and the tab's refresh.
  useEffect(() => {
    focusInput();
    refreshTab(tab);
  }, [tab, focusInput]);
  const latestTab = useRef(tab);
  latestTab.current = tab;
  useEvents(['panel-shown'], () => {
    focusInput();
    refreshTab(latestTab.current);
  });
  useEvents(['vault-changed'], () => setRevealed(null));

  useEffect(() => {
    if (!revealed) return;
    const t = setTimeout(() => setRevealed(null), REVEAL_MS);
    return () => clearTimeout(t);
  }, [revealed]);
  useEffect(() => {
    if (!mark) return;
    const t = setTimeout(() => setMark(null), COPY_MARK_MS);
    return () => clearTimeout(t);
  }, [mark]);

  const selectTab = (next: PanelTab) => {
    setTab(next);
    setSearch('');
    focusInput();
  };

  const actions: RowActions = {
    copyItem: (row) => {
      const field = panelPrimaryField(row);
      if (!field) return;
      api.copyField(row.id, field).then(() => setMark({ key: row.id }), toastError);
    },
    revealItem: (row) => {
      const field = panelPrimaryField(row);
      if (!field) return;
      if (revealed?.key === row.id) return setRevealed(null);
      api.revealField(row.id, field).then((value) => setRevealed({ key: row.id, value }), toastError);
    },
    copyPassword: (note, account) =>
      void api.noteEntryCopy(note.id, account.id).then(() => setMark({ key: `${note.id}:${account.id}:password` }), toastError),
    copyUsername: (note, account) => {
      if (!account.username) return void toast('这个账号没有填写用户名');
      api.copyText(account.username).then(() => setMark({ key: `${note.id}:${account.id}:username` }), toastError);
    },
    revealPassword: (note, account) => {
      const key = `${note.id}:${account.id}`;
      if (revealed?.key === key) return setRevealed(null);
      (api.noteEntryReveal(note.id, account.id) as Promise<string>).then((value) => setRevealed({ key, value }), toastError);
    },
    preview: (row) => void api.fileOpenPreview(row.id).then(() => api.hidePanel()).catch(toastError),
    openRepo: (row, target) => void api.repoOpen(row.id, target).catch(toastError),
    pullRepo: (row) => void api.repoRun('pull', [row.id]).catch(toastError),
  };

  const run = (row: PanelRow | null, action: NonNullable<ReturnType<typeof panelKeyAction>>) => {
    switch (action.do) {
      case 'next':
        return setSelection((s) => Math.max(0, Math.min(s + 1, rows.length - 1)));
      case 'previous':
        return setSelection((s) => Math.max(0, s - 1));
      case 'webapp': {
        const app = apps[action.index];
        if (app) api.webAppOpen(app.id).catch(toastError);
        return;
      }
      case 'tab':
        return selectTab(action.tab);
    }
    if (!row) return;
    if (row.kind === 'account') {
      if (action.do === 'copy-account') {
        if (action.field === 'username') actions.copyUsername(row.item, row.account);
        else actions.copyPassword(row.item, row.account);
      } else if (action.do === 'reveal-account') actions.revealPassword(row.item, row.account);
      return;
    }
    if (action.do === 'open-repo') actions.openRepo(row.item, action.target);
    else if (action.do === 'preview') actions.preview(row.item);
    else if (action.do === 'copy') actions.copyItem(row.item);
    else if (action.do === 'reveal') actions.revealItem(row.item);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing) return;
    const key = { key: e.key, mod: e.ctrlKey || e.metaKey, shift: e.shiftKey, textSelected: textSelected() };
    const action = panelKeyAction(key, showQuota ? null : selected);
    if (!action) return;
    e.preventDefault();
    run(showQuota ? null : selected, action);
  };

  const list = useVirtualRows({
    count: showQuota ? 0 : rows.length,
    estimateSize: (i) => (rows[i]?.kind === 'account' && rows[i].first ? 78 : 52),
    getItemKey: (i) => rows[i]?.key ?? String(i),
    pinned: selection,
  });
  const { reveal } = list;
  useEffect(() => reveal(selection), [selection, reveal]);

  const [emptyTitle, emptyText] = searching ? ['没有匹配的条目', '换个关键词试试'] : EMPTY[tab];
  const quotaRows = quota.rows;
  const showEmpty = showQuota ? quotaRows !== null && quotaRows.length === 0 : loaded && rows.length === 0;

  return (
    <div className="flex h-full min-h-0 flex-col" data-screen="panel" data-tab={tab} onKeyDown={onKeyDown}>
      <div className="flex items-center gap-2 border-b border-[var(--line)] px-3.5 py-2.5">
        <Search aria-hidden size={16} className="shrink-0 text-[var(--ink-3)]" />
        <input
          ref={input}
          id="panel-search"
          aria-label="搜索"
          placeholder="搜索 Key、笔记、仓库…"
          spellCheck={false}
          autoComplete="off"
          className="h-7 min-w-0 flex-1 bg-transparent text-[14px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)]"
          value={search}
          onChange={(e) => {
            const next = e.target.value;
            // The request leaves before the panel renders the new text.
            prefetch({ type: /\S/u.test(next) ? null : tabType, query: next });
            setSearch(next);
          }}
        />
        {search !== '' && (
          <button
            type="button"
            aria-label="清除"
            className="inline-flex size-6 items-center justify-center rounded-md text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
            onClick={() => {
              setSearch('');
              focusInput();
            }}
          >
            <X size={14} />
          </button>
        )}
      </div>

      <div className="flex gap-1 px-2.5 pt-2" role="tablist" aria-label="分类">
        {PANEL_TABS.map(({ tab: t, label }) => {
          const Icon = TAB_ICONS[t];
          const current = t === tab && !searching;
          return (
            <Tooltip key={t} label={modKeyText(String(t))}>
              <button
                type="button"
                role="tab"
                aria-selected={current}
                data-tab-button={t}
                className={cx(
                  'inline-flex h-7 flex-1 items-center justify-center gap-1.5 rounded-lg text-[12.5px] font-medium transition',
                  current ? 'bg-[var(--brand-soft)] text-[var(--brand-ink)]' : 'text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]',
                )}
                onClick={() => selectTab(t)}
              >
                <Icon aria-hidden size={14} />
                {label}
              </button>
            </Tooltip>
          );
        })}
      </div>

      {apps.length > 0 && <PanelWebApps apps={apps} activeId={activeApp} />}

      {searching && (
        <p className="px-4 pt-2 text-[11.5px] text-[var(--ink-3)]" data-result-count>
          搜索全部 · {source.length} 个结果
        </p>
      )}

      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto px-2 py-1.5" data-list>
        {showEmpty ? (
          <div className="flex flex-col items-center justify-center px-6 py-10 text-center" data-empty>
            <div aria-hidden className="mb-3 flex size-11 items-center justify-center rounded-xl bg-[var(--bg-soft)] text-[var(--ink-3)]">
              {searching ? <SearchX size={20} /> : (() => { const Icon = TAB_ICONS[tab]; return <Icon size={20} />; })()}
            </div>
            <p className="text-[13.5px] font-semibold text-[var(--ink)]">{emptyTitle}</p>
            <p className="mt-1 text-[12px] text-[var(--ink-3)]">{emptyText}</p>
          </div>
        ) : showQuota ? (
          <QuotaRows rows={quotaRows ?? []} />
        ) : (
          <div ref={list.listRef} style={{ height: list.totalSize, position: 'relative' }}>
            {list.rows.map((v) => {
              const row = rows[v.index]!;
              return (
                <div
                  key={v.key}
                  data-index={v.index}
                  ref={list.measure}
                  style={{ position: 'absolute', top: list.top(v), left: 0, right: 0 }}
                  onMouseMove={() => v.index !== selection && setSelection(v.index)}
                >
                  <PanelRowView
                    row={row}
                    selected={v.index === selection}
                    revealed={revealed}
                    mark={mark?.key ?? null}
                    repo={row.kind === 'repo' ? (repos.get(row.item.id) ?? null) : null}
                    home={repoList?.home ?? null}
                    actions={actions}
                  />
                </div>
              );
            })}
          </div>
        )}
      </div>

      <PanelFooter
        tab={tab}
        searching={searching}
        selected={selected}
        mark={mark?.key ?? null}
        quotaRows={quotaRows}
        repos={[...repos.values()]}
        batch={batch as RepoBatch | null}
        panelAccel={panelAccel}
        lockAccel={lockAccel}
      />
    </div>
  );
}

// The frame of every page while the vault is unlocked: the sidebar, the page
// area, the search dialog, and the back end's navigate and files-add requests.

import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { api, errorMessage, type ItemSummary, type Settings, type Status } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { updateAvailable, useItems, useRepoList, useUpdateInfo, useWebApps } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { sidebarCounts, visibleRepos } from './counts';
import { NAVIGABLE, pageForItem, type PageKey, type PageState } from './openItem';
import { pageId, PAGES } from './pages';
import { SearchDialog } from './SearchDialog';
import { Sidebar } from './Sidebar';

const ImportDialog = lazy(() => import('../files/ImportDialog'));

export default function MainShell({ status }: { status: Status }) {
  const [page, setPage] = useState<PageState>({ key: 'overview' });
  const [focusId, setFocusId] = useState<string | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);

  // Read again on every page switch, so a changed auto-lock time shows after the next switch.
  useEffect(() => {
    let live = true;
    api.getSettings().then(
      (s) => live && setSettings(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [page]);

  const { rows: items } = useItems();
  const { rows: trash } = useItems({ trash: true });
  const { list: repoList } = useRepoList();
  const update = useUpdateInfo();
  const { apps } = useWebApps();
  const counts = useMemo(
    () => sidebarCounts({ items, trash, repos: repoList, update: updateAvailable(update), webApps: apps.length }),
    [items, trash, repoList, update, apps.length],
  );
  const repos = useMemo(() => visibleRepos(repoList), [repoList]);

  const focusHandled = useCallback(() => setFocusId(null), []);

  const pick = useCallback((next: PageState) => {
    setPage(next);
    setFocusId(null);
  }, []);

  const openItem = useCallback((row: ItemSummary) => {
    const target = pageForItem(row);
    if (!target) return;
    setPage(target);
    setFocusId(row.id);
  }, []);

  // Ctrl+K (or ⌘K) anywhere in the window opens the search.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setSearchOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEvents<string>(['navigate'], (key) => {
    if (typeof key === 'string' && NAVIGABLE.has(key)) setPage({ key: key as PageKey });
  });
  // The import dialog's paths (none: closed) and a counter, so every opening starts afresh.
  const [importing, setImporting] = useState<{ paths: string[]; n: number } | null>(null);
  const openImport = useCallback((paths: string[]) => {
    if (paths.length > 0) setImporting((cur) => ({ paths, n: (cur?.n ?? 0) + 1 }));
  }, []);
  const imported = useCallback((ids: string[]) => {
    setPage({ key: 'files' });
    setFocusId(ids.length === 1 ? ids[0]! : null);
  }, []);

  // The tray's add-file item: the files page, the chooser, then the import dialog.
  useEvents(['files-add'], () => {
    pick({ key: 'files' });
    api.filePick(false).then(openImport, (e: unknown) => toast.error(errorMessage(e)));
  });

  return (
    <div className="flex h-full min-h-0" data-screen="shell" data-page={page.key} data-focus={focusId ?? ''}>
      <Sidebar
        page={page}
        counts={counts}
        settings={settings}
        biometricEnabled={status.biometric_enabled}
        onPick={pick}
        onSearch={() => setSearchOpen(true)}
      />
      <main className="scroll-thin min-w-0 flex-1 overflow-y-auto" data-covered={searchOpen || undefined}>
        <Suspense fallback={null}>
          {PAGES[pageId(page)].render({
            page,
            status,
            settings,
            items,
            counts,
            repos,
            focusId,
            onFocusHandled: focusHandled,
            onOpen: openItem,
            onNavigate: pick,
            onImport: openImport,
            onSettings: setSettings,
          })}
        </Suspense>
      </main>
      <SearchDialog open={searchOpen} onOpenChange={setSearchOpen} onOpenItem={openItem} />
      {importing && (
        <Suspense fallback={null}>
          <ImportDialog
            key={importing.n}
            paths={importing.paths}
            stripDefault={settings?.file_strip_metadata !== false}
            onClose={() => setImporting(null)}
            onImported={imported}
          />
        </Suspense>
      )}
    </div>
  );
}

// The frame of every page while the vault is unlocked: the sidebar, the page
// area, the search dialog, and the back end's navigate and files-add requests.

import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { api, errorMessage, type ItemSummary, type Settings, type Status } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { updateAvailable, useItems, useRepoList, useUpdateInfo, useWebApps } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { sidebarCounts, visibleRepos } from './counts';
import { NAVIGABLE, pageForItem, type PageKey, type PageState } from './openItem';
import { SearchDialog } from './SearchDialog';
import { Sidebar } from './Sidebar';

// The overview is the first page after every unlock: its code is fetched
// together with the shell's rather than after the shell has drawn.
const overviewChunk = import('../overview/OverviewPage');
const OverviewPage = lazy(() => overviewChunk);
const TrashPage = lazy(() => import('../trash/TrashPage'));
const LaterPage = lazy(() => import('../later/LaterPage'));
const ItemListPage = lazy(() => import('../items/ItemListPage'));

/** A pending file import: the chosen paths and a number that makes each request a fresh dialog. */
export interface ImportRequest {
  paths: string[];
  n: number;
}

export default function MainShell({ status }: { status: Status }) {
  const [page, setPage] = useState<PageState>({ key: 'overview' });
  const [focusId, setFocusId] = useState<string | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [, setImportRequest] = useState<ImportRequest | null>(null);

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
  useEvents(['files-add'], () => {
    pick({ key: 'files' });
    api.filePick(false).then(
      (paths) => {
        if (paths.length > 0) setImportRequest((r) => ({ paths, n: (r?.n ?? 0) + 1 }));
      },
      (e: unknown) => toast.error(errorMessage(e)),
    );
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
      <main className="scroll-thin min-w-0 flex-1 overflow-y-auto">
        <Suspense fallback={null}>
          {page.key === 'overview' ? (
            <OverviewPage
              status={status}
              settings={settings}
              items={items}
              counts={counts}
              repos={repos}
              onOpen={openItem}
              onNavigate={pick}
            />
          ) : page.key === 'trash' ? (
            <TrashPage />
          ) : page.key === 'items' && page.type ? (
            <ItemListPage key={page.type} type={page.type} focusId={focusId} onFocusHandled={focusHandled} />
          ) : (
            <LaterPage key={`${page.key}:${page.type ?? ''}`} page={page} />
          )}
        </Suspense>
      </main>
      <SearchDialog open={searchOpen} onOpenChange={setSearchOpen} onOpenItem={openItem} />
    </div>
  );
}

// The main window's pages, one row each: the title and the screen, loaded
// on first use as its own chunk, given what the shell hands it. Pages still
// to come show the frame's placeholder under their title. The sidebar's
// entries (labels, icons, counts, dots) are in Sidebar.tsx.

import { lazy, type ReactNode } from 'react';
import type { ItemSummary, RepoRow, Settings, Status } from '@/bridge';
import type { SidebarCounts } from './counts';
import type { PageState } from './openItem';

/** What the shell has for its pages; each page takes its part. */
export interface ShellInputs {
  page: PageState;
  status: Status;
  settings: Settings | null;
  items: ItemSummary[];
  counts: SidebarCounts;
  repos: RepoRow[];
  focusId: string | null;
  onFocusHandled: () => void;
  onOpen: (row: ItemSummary) => void;
  onNavigate: (page: PageState) => void;
}

export type PageId =
  | 'overview'
  | 'items:api_key'
  | 'items:note'
  | 'repos'
  | 'ssh'
  | 'files'
  | 'quota'
  | 'webapps'
  | 'trash'
  | 'settings'
  | 'sync'
  | 'about';

interface PageRow {
  title: string;
  render: (inputs: ShellInputs) => ReactNode;
}

// The overview is the first page after every unlock: its code is fetched
// together with the shell's rather than after the shell has drawn.
const overviewChunk = import('../overview/OverviewPage');
const OverviewPage = lazy(() => overviewChunk);
const ItemListPage = lazy(() => import('../items/ItemListPage'));
const TrashPage = lazy(() => import('../trash/TrashPage'));
const LaterPage = lazy(() => import('../later/LaterPage'));

function later(title: string): PageRow {
  return { title, render: ({ page }) => <LaterPage key={pageId(page)} page={page} title={title} /> };
}

function itemList(type: 'api_key' | 'note', title: string): PageRow {
  return {
    title,
    // A fresh page for each type.
    render: ({ focusId, onFocusHandled }) => (
      <ItemListPage key={type} type={type} focusId={focusId} onFocusHandled={onFocusHandled} />
    ),
  };
}

export const PAGES: Record<PageId, PageRow> = {
  overview: {
    title: '概览',
    render: ({ status, settings, items, counts, repos, onOpen, onNavigate }) => (
      <OverviewPage
        status={status}
        settings={settings}
        items={items}
        counts={counts}
        repos={repos}
        onOpen={onOpen}
        onNavigate={onNavigate}
      />
    ),
  },
  'items:api_key': itemList('api_key', 'API Keys'),
  'items:note': itemList('note', '笔记'),
  repos: later('仓库'),
  ssh: later('私钥'),
  files: later('文件保险箱'),
  quota: later('AI 余量'),
  webapps: later('Web Apps'),
  trash: { title: '回收站', render: () => <TrashPage /> },
  settings: later('设置'),
  sync: later('同步与设备'),
  about: later('关于'),
};

/** The row of a page state; the item list is the API keys' unless a type says otherwise. */
export function pageId(page: PageState): PageId {
  return page.key === 'items' ? (page.type === 'note' ? 'items:note' : 'items:api_key') : page.key;
}

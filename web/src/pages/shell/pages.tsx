// The main window's pages, one row each: the title, the sidebar entry (its
// group, icon, count and dot) and the screen, loaded on first use as its own
// chunk, given what the shell hands it. Pages still to come show the frame's
// placeholder under their title.

import type { LucideIcon } from 'lucide-react';
import {
  AppWindow,
  FileLock2,
  FolderGit2,
  Gauge,
  KeyRound,
  KeySquare,
  LayoutDashboard,
  NotebookText,
  RefreshCw,
  Settings as SettingsIcon,
  Trash2,
} from 'lucide-react';
import { lazy, type ReactNode } from 'react';
import type { ItemSummary, RepoRow, Settings, Status } from '@/bridge';
import type { SidebarCounts } from './counts';
import type { ListType, PageKey, PageState } from './openItem';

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
  onImport: (paths: string[]) => void;
  /** Takes each settings record the settings page holds. */
  onSettings: (settings: Settings) => void;
}

/** A page state as one key: the item list is one page per type. */
export type PageId = Exclude<PageKey, 'items'> | `items:${ListType}`;

export type Dot = 'amber' | 'blue';

/** Where a page's entry sits in the sidebar: the top, a titled group, or below the divider. */
export type SidebarGroup = 'top' | '保管' | '工具' | 'tail';

export interface SidebarEntry {
  group: SidebarGroup;
  icon: LucideIcon;
  count?: (c: SidebarCounts) => number;
  dot?: (c: SidebarCounts) => Dot | null;
}

export interface PageRow {
  /** The page's title, which is also its sidebar label. */
  title: string;
  /** The page state its sidebar entry picks. */
  page: PageState;
  sidebar?: SidebarEntry;
  render: (inputs: ShellInputs) => ReactNode;
}

// The overview is the first page after every unlock: its code is fetched
// together with the shell's rather than after the shell has drawn.
const overviewChunk = import('../overview/OverviewPage');
const OverviewPage = lazy(() => overviewChunk);
const ItemListPage = lazy(() => import('../items/ItemListPage'));
const TrashPage = lazy(() => import('../trash/TrashPage'));
const SshKeysPage = lazy(() => import('../ssh/SshKeysPage'));
const QuotaPage = lazy(() => import('../quota/QuotaPage'));
const FilesPage = lazy(() => import('../files/FilesPage'));
const ReposPage = lazy(() => import('../repos/ReposPage'));
const SyncPage = lazy(() => import('../sync/SyncPage'));
const AboutPage = lazy(() => import('../about/AboutPage'));
const SettingsPage = lazy(() => import('../settings/SettingsPage'));
const WebAppsPage = lazy(() => import('../webapps/WebAppsPage'));

function itemList(type: 'api_key' | 'note', title: string, sidebar: SidebarEntry): PageRow {
  return {
    title,
    page: { key: 'items', type },
    sidebar,
    // A fresh page for each type.
    render: ({ focusId, onFocusHandled }) => (
      <ItemListPage key={type} type={type} focusId={focusId} onFocusHandled={onFocusHandled} />
    ),
  };
}

// In sidebar order.
export const PAGES: Record<PageId, PageRow> = {
  overview: {
    title: '概览',
    page: { key: 'overview' },
    sidebar: { group: 'top', icon: LayoutDashboard },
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
  'items:api_key': itemList('api_key', 'API Keys', {
    group: '保管',
    icon: KeyRound,
    count: (c) => c.byType.api_key ?? 0,
    dot: (c) => (c.expiring > 0 ? 'amber' : null),
  }),
  ssh: {
    title: '私钥',
    page: { key: 'ssh' },
    sidebar: { group: '保管', icon: KeySquare, count: (c) => c.byType.ssh_key ?? 0 },
    render: ({ focusId, onFocusHandled }) => <SshKeysPage focusId={focusId} onFocusHandled={onFocusHandled} />,
  },
  'items:note': itemList('note', '笔记', { group: '保管', icon: NotebookText, count: (c) => c.byType.note ?? 0 }),
  files: {
    title: '文件保险箱',
    page: { key: 'files' },
    sidebar: { group: '保管', icon: FileLock2, count: (c) => c.byType.file ?? 0 },
    render: ({ status, focusId, onFocusHandled, onImport }) => (
      <FilesPage status={status} focusId={focusId} onFocusHandled={onFocusHandled} onImport={onImport} />
    ),
  },
  repos: {
    title: '仓库',
    page: { key: 'repos' },
    sidebar: {
      group: '工具',
      icon: FolderGit2,
      count: (c) => c.byType.git_repo ?? 0,
      dot: (c) => (c.repoUpdates > 0 ? 'blue' : null),
    },
    render: ({ focusId, onFocusHandled }) => <ReposPage focusId={focusId} onFocusHandled={onFocusHandled} />,
  },
  quota: {
    title: 'AI 余量',
    page: { key: 'quota' },
    sidebar: { group: '工具', icon: Gauge, count: (c) => c.byType.ai_subscription ?? 0 },
    render: ({ focusId, onFocusHandled }) => <QuotaPage focusId={focusId} onFocusHandled={onFocusHandled} />,
  },
  webapps: {
    title: 'Web Apps',
    page: { key: 'webapps' },
    sidebar: { group: '工具', icon: AppWindow, count: (c) => c.webApps },
    render: () => <WebAppsPage />,
  },
  trash: {
    title: '回收站',
    page: { key: 'trash' },
    sidebar: { group: 'tail', icon: Trash2, count: (c) => c.trash },
    render: () => <TrashPage />,
  },
  sync: {
    title: '同步与设备',
    page: { key: 'sync' },
    sidebar: { group: 'tail', icon: RefreshCw },
    render: () => <SyncPage />,
  },
  settings: {
    title: '设置',
    page: { key: 'settings' },
    sidebar: { group: 'tail', icon: SettingsIcon, dot: (c) => (c.update ? 'blue' : null) },
    render: ({ status, onSettings, onNavigate }) => (
      <SettingsPage status={status} onSettings={onSettings} onOpenAbout={() => onNavigate({ key: 'about' })} />
    ),
  },
  // The about page has no entry: the settings page opens it.
  about: { title: '关于', page: { key: 'about' }, render: () => <AboutPage /> },
};

/** The row of a page state; the item list is the API keys' unless a type says otherwise. */
export function pageId(page: PageState): PageId {
  return page.key === 'items' ? (page.type === 'note' ? 'items:note' : 'items:api_key') : page.key;
}

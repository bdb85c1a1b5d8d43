import type { ItemSummary } from '@/bridge';

export type PageKey =
  | 'overview'
  | 'items'
  | 'repos'
  | 'ssh'
  | 'files'
  | 'quota'
  | 'webapps'
  | 'trash'
  | 'settings'
  | 'sync'
  | 'about';

export type ListType = 'api_key' | 'note';

export interface PageState {
  key: PageKey;
  type?: ListType;
}

export function samePage(a: PageState, b: PageState): boolean {
  return a.key === b.key && (a.type ?? null) === (b.type ?? null);
}

/** The page that shows an item row, or null for rows that have no page (such as GPG keys). */
export function pageForItem(row: Pick<ItemSummary, 'type'>): PageState | null {
  switch (row.type) {
    case 'api_key':
    case 'note':
      return { key: 'items', type: row.type };
    case 'git_repo':
      return { key: 'repos' };
    case 'ssh_key':
      return { key: 'ssh' };
    case 'file':
      return { key: 'files' };
    case 'ai_subscription':
      return { key: 'quota' };
    default:
      return null;
  }
}

/** Pages the back end may ask the main window to show. */
export const NAVIGABLE: ReadonlySet<string> = new Set(['settings', 'repos', 'quota', 'about', 'webapps']);

/** Type labels of search rows. */
export const TYPE_LABELS: Record<string, string> = {
  api_key: 'API Key',
  ssh_key: '私钥',
  note: '笔记',
  git_repo: '仓库',
  file: '文件',
  ai_subscription: 'AI 订阅',
};

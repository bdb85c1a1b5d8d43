// What the quick panel lists and what its keys do, without the page: the
// tabs, the rows the keyboard moves through (a password list opens into its
// matching accounts) and the key table.

import type { AccountSummary, ItemSummary, ItemType } from '@/bridge';
import { primaryField } from '@/components/items/primaryField';
import { searchTerms } from '@/lib/itemSearch';

export type PanelTab = 1 | 2 | 3 | 4;

export const PANEL_TABS: readonly { tab: PanelTab; label: string; type: ItemType }[] = [
  { tab: 1, label: 'Keys', type: 'api_key' },
  { tab: 2, label: '仓库', type: 'git_repo' },
  { tab: 3, label: '余量', type: 'ai_subscription' },
  { tab: 4, label: '文件', type: 'file' },
];

/** Accounts of one password list shown at most. */
export const ACCOUNTS_SHOWN = 8;

export type PanelRow =
  | { kind: 'account'; key: string; item: ItemSummary; account: AccountSummary; first: boolean; total: number }
  | { kind: 'repo'; key: string; item: ItemSummary }
  | { kind: 'file'; key: string; item: ItemSummary }
  | { kind: 'item'; key: string; item: ItemSummary };

export function isPasswordList(row: ItemSummary): boolean {
  return row.type === 'note' && row.note?.format === 'password_list';
}

/**
 * The field Enter copies and Mod+R reveals in the panel. A GPG key has none
 * here: its only secret is the private key, and Enter on the first search
 * result (selected by default) must never put a private key on the clipboard.
 */
export function panelPrimaryField(row: Pick<ItemSummary, 'type' | 'note'>): string | null {
  return row.type === 'gpg_key' ? null : primaryField(row);
}

/**
 * The rows the list starts from: every search result while searching; the
 * repositories not hidden on this device on tab 2; nothing on tab 3 (the
 * quota list is shown there); the tab's rows otherwise.
 */
export function panelSource(
  rows: readonly ItemSummary[],
  { searching, tab, hiddenRepos }: { searching: boolean; tab: PanelTab; hiddenRepos: ReadonlySet<string> },
): readonly ItemSummary[] {
  if (searching) return rows;
  if (tab === 3) return [];
  if (tab === 2) return rows.filter((r) => !hiddenRepos.has(r.id));
  return rows;
}

function accountRows(item: ItemSummary, terms: readonly string[]): PanelRow[] {
  const accounts = item.note?.accounts ?? [];
  let shown: AccountSummary[] = accounts;
  if (terms.length > 0) {
    const itemText = [item.title, ...(item.tags ?? [])].join(' ').toLowerCase();
    const textOf = (a: AccountSummary) => [a.title, a.username, a.host].join(' ').toLowerCase();
    const matches = (a: AccountSummary) => {
      const text = textOf(a);
      return terms.some((t) => text.includes(t)) && terms.every((t) => text.includes(t) || itemText.includes(t));
    };
    const matching = accounts.filter(matches);
    const wholeList = terms.every((t) => itemText.includes(t)) || matching.length === 0;
    shown = wholeList ? [...matching, ...accounts.filter((a) => !matching.includes(a))] : matching;
  }
  return shown.slice(0, ACCOUNTS_SHOWN).map((account, i) => ({
    kind: 'account',
    key: `${item.id}:${account.id}`,
    item,
    account,
    first: i === 0,
    total: accounts.length,
  }));
}

/** The rows the keyboard moves through, for the source rows and the search text. */
export function panelRows(source: readonly ItemSummary[], search: string): PanelRow[] {
  const terms = searchTerms(search);
  const out: PanelRow[] = [];
  for (const item of source) {
    if (isPasswordList(item) && (item.note?.accounts.length ?? 0) > 0) out.push(...accountRows(item, terms));
    else if (item.type === 'git_repo') out.push({ kind: 'repo', key: item.id, item });
    else if (item.type === 'file' && item.file) out.push({ kind: 'file', key: item.id, item });
    else out.push({ kind: 'item', key: item.id, item });
  }
  return out;
}

export interface PanelKey {
  key: string;
  /** Command or Control (either counts). */
  mod: boolean;
  shift: boolean;
  /** Text is selected in the page (Mod+C then copies it as usual). */
  textSelected: boolean;
}

export type PanelAction =
  | { do: 'next' }
  | { do: 'previous' }
  | { do: 'copy-account'; field: 'password' | 'username' }
  | { do: 'reveal-account' }
  | { do: 'open-repo'; target: 'editor' | 'terminal' }
  | { do: 'preview' }
  | { do: 'copy' }
  | { do: 'reveal' }
  | { do: 'webapp'; index: number }
  | { do: 'tab'; tab: PanelTab };

/** What a key does with the selected row, checked in the table's order; null leaves the key alone. */
export function panelKeyAction(k: PanelKey, row: PanelRow | null): PanelAction | null {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  const enter = key === 'Enter';
  const copyKeys = k.mod && key === 'c' && !k.textSelected;
  const kind = row?.kind ?? null;
  if (key === 'ArrowDown') return { do: 'next' };
  if (key === 'ArrowUp') return { do: 'previous' };
  if (kind === 'account' && (enter || copyKeys)) return { do: 'copy-account', field: k.mod && k.shift ? 'username' : 'password' };
  if (kind === 'account' && k.mod && key === 'r') return { do: 'reveal-account' };
  if (enter && kind === 'repo') return { do: 'open-repo', target: 'editor' };
  if (enter && kind === 'file') return { do: 'preview' };
  if (enter && kind === 'item') return { do: 'copy' };
  if (kind === 'repo' && k.mod && key === 't') return { do: 'open-repo', target: 'terminal' };
  if (copyKeys && (kind === 'file' || kind === 'item')) return { do: 'copy' };
  if (k.mod && key === 'r' && kind !== null && kind !== 'account') return { do: 'reveal' };
  if (k.mod && /^[5-9]$/u.test(key)) return { do: 'webapp', index: Number(key) - 5 };
  if (k.mod && /^[1-4]$/u.test(key)) return { do: 'tab', tab: Number(key) as PanelTab };
  return null;
}

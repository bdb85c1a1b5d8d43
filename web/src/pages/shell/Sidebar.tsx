import { Search } from 'lucide-react';
import type { Settings } from '@/bridge';
import { BrandTitle } from '@/components/BrandTitle';
import { KeyCap } from '@/components/PageFrame';
import { cx } from '@/lib/cx';
import { modKeyText } from '@/lib/shortcuts';
import { LockCard } from '../unlock/LockCard';
import type { SidebarCounts } from './counts';
import { samePage, type PageState } from './openItem';
import { PAGES, type PageRow, type SidebarEntry, type SidebarGroup } from './pages';

interface Entry extends SidebarEntry {
  label: string;
  page: PageState;
}

const ENTRIES: Entry[] = Object.values(PAGES).flatMap((row: PageRow) =>
  row.sidebar ? [{ ...row.sidebar, label: row.title, page: row.page }] : [],
);
const inGroup = (group: SidebarGroup) => ENTRIES.filter((e) => e.group === group);

const GROUPS: { title: string | null; entries: Entry[] }[] = [
  { title: null, entries: inGroup('top') },
  { title: '保管', entries: inGroup('保管') },
  { title: '工具', entries: inGroup('工具') },
];

const TAIL: Entry[] = inGroup('tail');

export function Sidebar({
  page,
  counts,
  settings,
  biometricEnabled,
  onPick,
  onSearch,
}: {
  page: PageState;
  counts: SidebarCounts;
  settings: Settings | null;
  biometricEnabled: boolean;
  onPick: (page: PageState) => void;
  onSearch: () => void;
}) {
  const item = (e: Entry) => (
    <SidebarEntry key={e.label} entry={e} counts={counts} active={samePage(e.page, page)} onPick={onPick} />
  );
  // Glass without a live backdrop blur: behind the sidebar is only the
  // window's background, already soft enough that blurring it changes
  // nothing visible, while WebKitGTK's software rendering redrew the blur
  // with every frame of the page beside it (every keystroke in a filter).
  return (
    <aside className="relative flex w-[232px] shrink-0 flex-col border-r border-[var(--line)] bg-[var(--glass)]">
      <div className="sidebar-mountains pointer-events-none" aria-hidden />
      <div className="relative z-10 flex min-h-0 flex-1 flex-col p-3">
        <div className="px-2 pt-2 pb-4">
          <BrandTitle />
        </div>
        <button
          type="button"
          onClick={onSearch}
          className="mb-3 flex h-9 items-center gap-2 rounded-[10px] border border-[var(--line)] bg-[var(--card)]/70 px-3 text-[13px] text-[var(--ink-3)] hover:text-[var(--ink)]"
        >
          <Search aria-hidden size={15} />
          搜索
          <KeyCap className="ml-auto">{modKeyText('K')}</KeyCap>
        </button>
        <nav aria-label="页面" className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
          {GROUPS.map((g) => (
            <div key={g.title ?? 'top'} className="mb-2">
              {g.title && <p className="px-2.5 pt-2 pb-1 text-[11px] font-medium text-[var(--ink-3)]">{g.title}</p>}
              <ul>{g.entries.map((e) => <li key={e.label}>{item(e)}</li>)}</ul>
            </div>
          ))}
          <hr className="my-2 border-[var(--line)]" />
          <ul>{TAIL.map((e) => <li key={e.label}>{item(e)}</li>)}</ul>
        </nav>
        <div className="pt-3">
          <LockCard settings={settings} biometricEnabled={biometricEnabled} onOpenSync={() => onPick({ key: 'sync' })} />
        </div>
      </div>
    </aside>
  );
}

function SidebarEntry({
  entry,
  counts,
  active,
  onPick,
}: {
  entry: Entry;
  counts: SidebarCounts;
  active: boolean;
  onPick: (page: PageState) => void;
}) {
  const Icon = entry.icon;
  const count = entry.count?.(counts) ?? 0;
  const dot = entry.dot?.(counts) ?? null;
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      data-entry={entry.label}
      onClick={() => onPick(entry.page)}
      className={cx(
        'flex h-9 w-full items-center gap-2.5 rounded-[10px] px-2.5 text-[13px] transition',
        active
          ? 'bg-[var(--brand-soft)] font-medium text-[var(--brand-ink)]'
          : 'text-[var(--ink-2)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]',
      )}
    >
      <Icon aria-hidden size={16} />
      <span className="flex-1 text-left">{entry.label}</span>
      {dot && (
        <span
          data-dot={dot}
          aria-hidden
          className="size-1.5 rounded-full"
          style={{ background: dot === 'amber' ? 'var(--amber)' : 'var(--blue)' }}
        />
      )}
      {count > 0 && (
        <span data-count className="text-[11.5px] text-[var(--ink-3)] tabular-nums">
          {count}
        </span>
      )}
    </button>
  );
}

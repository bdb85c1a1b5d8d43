// The "API Keys" and "笔记" pages: the items of one type beside the chosen
// item's detail, editor or note editor. Rows show only masked values.

import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { KeyRound, NotebookText, Plus, Search, SquareTerminal } from 'lucide-react';
import { api, type ItemSummary, type Settings } from '@/bridge';
import { GroupDialog, useGroups } from '@/components/items/groups';
import { ItemDetailPane } from '@/components/items/ItemDetailPane';
import { ItemEditor } from '@/components/items/ItemEditor';
import { itemSchemas } from '@/components/items/schemas';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import { FilterChip } from '@/components/FilterChip';
import { GroupChips } from '@/components/items/GroupChips';
import { useItems, usePrefetchItems } from '@/hooks';
import { providerLabel } from '@/lib/providers';
import { modKeyText } from '@/lib/shortcuts';
import { useVirtualRows } from '@/lib/virtualRows';
import { NoteBody } from '../notes/NoteBody';
import { NoteEditor } from '../notes/NoteEditor';
import type { ListType } from '../shell/openItem';
import { ApiKeyGroupSelect } from './ApiKeyGroupSelect';
import { EnvExportDialog } from './EnvExportDialog';
import { ItemRow, rowHeightGuess, rowShape } from './ItemRow';
import { effectiveGroup, facetCounts, facetsOf, filterByGroup, groupCounts, liveFilter, PUBLIC } from './listModel';

type Pane = { kind: 'none' } | { kind: 'view'; id: string; autoAdd?: boolean } | { kind: 'edit'; id: string } | { kind: 'new' };

export default function ItemListPage({
  type,
  focusId,
  onFocusHandled,
}: {
  type: ListType;
  focusId: string | null;
  onFocusHandled: () => void;
}) {
  const schema = itemSchemas[type];
  const isKeys = type === 'api_key';
  const [query, setQuery] = useState('');
  const [facet, setFacet] = useState<string | null>(null);
  const [groupFilter, setGroupFilter] = useState<string | null>(null);
  const [pane, setPane] = useState<Pane>({ kind: 'none' });
  const [dialog, setDialog] = useState<'env' | 'groups' | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);

  const { rows, loaded } = useItems({ type, query });
  const prefetch = usePrefetchItems();
  const groups = useGroups('api_key', isKeys);

  useEffect(() => {
    if (!isKeys) return;
    let live = true;
    api.getSettings().then(
      (s) => live && setSettings(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [isKeys]);

  const currentGroup = useMemo(() => {
    const id = typeof settings?.api_key_group === 'string' ? settings.api_key_group : '';
    return groups.some((g) => g.id === id) ? id : null;
  }, [settings, groups]);
  const filter = liveFilter(groupFilter, groups);
  const grouped = useMemo(() => (isKeys ? filterByGroup(rows, filter, groups) : rows), [isKeys, rows, filter, groups]);
  const facets = useMemo(() => facetCounts(grouped, type), [grouped, type]);
  const shown = useMemo(
    () => (facet === null ? grouped : grouped.filter((r) => facetsOf(r, type).includes(facet))),
    [grouped, facet, type],
  );
  const perGroup = useMemo(() => groupCounts(rows, groups), [rows, groups]);
  const clearSecs = settings?.clipboard_clear_secs ?? 30;

  // A focus id from elsewhere opens that item at once.
  useEffect(() => {
    if (focusId) {
      setPane({ kind: 'view', id: focusId });
      onFocusHandled();
    }
  }, [focusId, onFocusHandled]);

  // Nothing chosen: the first shown row; an item shown with no rows left:
  // nothing. An open editor is never closed from here: a search without
  // hits must not throw away what is being typed.
  useEffect(() => {
    if (pane.kind === 'none' && shown.length > 0) setPane({ kind: 'view', id: shown[0]!.id });
    else if (pane.kind === 'view' && loaded && rows.length === 0) setPane({ kind: 'none' });
  }, [pane, shown, rows.length, loaded]);

  const activeId = pane.kind === 'view' || pane.kind === 'edit' ? pane.id : null;
  const newButton = (
    <Button onClick={() => setPane({ kind: 'new' })}>
      <Plus size={15} />
      {schema.newLabel}
    </Button>
  );
  const Icon = isKeys ? KeyRound : NotebookText;
  const groupName = useCallback(
    (r: ItemSummary) => {
      const g = effectiveGroup(r, groups);
      return g ? groups.find((x) => x.id === g)?.name : undefined;
    },
    [groups],
  );
  const openRow = useCallback((id: string) => setPane({ kind: 'view', id }), []);

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-8" data-page="items" data-type={type}>
      <PageHeader
        title={schema.label}
        count={rows.length}
        subtitle={isKeys ? `复制后 ${clearSecs} 秒自动清空剪贴板，明文不经过界面` : '隐私文本、密码清单，内容加密保存'}
        actions={
          isKeys ? (
            <>
              <ApiKeyGroupSelect groups={groups} value={currentGroup} onSaved={setSettings} />
              <Button variant="outline" onClick={() => setDialog('env')}>
                <SquareTerminal size={15} />
                环境变量
              </Button>
              {newButton}
            </>
          ) : (
            newButton
          )
        }
      />

      {isKeys && (rows.length > 0 || groups.length > 0) && (
        <GroupChips
          total={rows.length}
          groups={groups}
          perGroup={perGroup}
          filter={filter}
          current={currentGroup}
          onFilter={setGroupFilter}
          onManage={() => setDialog('groups')}
        />
      )}

      {facets.length >= 2 && (
        <div className="flex flex-wrap items-center gap-1.5" data-testid="facet-chips">
          <FilterChip active={facet === null} onClick={() => setFacet(null)}>
            全部 {grouped.length}
          </FilterChip>
          {facets.map(([value, count]) => (
            <FilterChip key={value} active={facet === value} onClick={() => setFacet(facet === value ? null : value)}>
              {isKeys ? providerLabel(value) : `#${value}`} {count}
            </FilterChip>
          ))}
        </div>
      )}

      <div className="flex min-h-0 flex-1 gap-4">
        <section className="card flex w-[310px] shrink-0 flex-col overflow-hidden">
          <div className="relative border-b border-[var(--line)] p-3">
            <Search aria-hidden size={15} className="absolute top-1/2 left-6 -translate-y-1/2 text-[var(--ink-3)]" />
            <input
              type="search"
              aria-label={`搜索${schema.label}`}
              placeholder={`搜索${schema.label}`}
              spellCheck={false}
              value={query}
              onChange={(e) => {
                prefetch({ type, query: e.target.value });
                setQuery(e.target.value);
              }}
              className="h-9 w-full rounded-[10px] bg-[var(--bg-soft)] pr-3 pl-9 text-[13px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
            />
          </div>
          {/* Contained: rows changing with each key typed lay out and paint
              this box alone, not the page around it. */}
          <div className="scroll-thin min-h-0 flex-1 overflow-y-auto p-2 [contain:strict]">
            {shown.length === 0 ? (
              query.trim() !== '' || facet !== null ? (
                <EmptyState icon={<Icon size={24} />} title="没有匹配的条目" />
              ) : (
                <EmptyState
                  icon={<Icon size={24} />}
                  title={`还没有${schema.label}`}
                  text={isKeys ? '粘贴 Key 时会按前缀自动识别服务商。' : '适合放隐私文本和密码清单。'}
                />
              )
            ) : (
              <RowList
                rows={shown}
                activeId={activeId}
                groupName={isKeys ? groupName : undefined}
                onOpen={openRow}
              />
            )}
          </div>
        </section>

        <section className="card min-w-0 flex-1 overflow-hidden" data-pane={pane.kind} data-item={activeId ?? undefined}>
          {pane.kind === 'none' ? (
            rows.length > 0 ? (
              <EmptyState icon={<Icon size={24} />} title="选择左侧的条目" text={`或者按 ${modKeyText('K')} 搜索全部条目。`} />
            ) : (
              <EmptyState
                icon={<Icon size={24} />}
                title={`添加第一个${isKeys ? ' API Key' : '笔记'}`}
                text="所有内容在本机加密后才写入磁盘。"
                action={newButton}
              />
            )
          ) : pane.kind === 'view' ? (
            <ItemDetailPane
              key={pane.id}
              id={pane.id}
              schema={schema}
              onEdit={() => setPane({ kind: 'edit', id: pane.id })}
              onDeleted={() => setPane({ kind: 'none' })}
              renderNote={(item, reload) => <NoteBody item={item} onChanged={reload} autoAdd={pane.autoAdd ?? false} />}
            />
          ) : type === 'note' ? (
            <NoteEditor
              key={pane.kind === 'edit' ? pane.id : 'new'}
              id={pane.kind === 'edit' ? pane.id : null}
              onSaved={(id, format) => setPane({ kind: 'view', id, autoAdd: pane.kind === 'new' && format === 'password_list' })}
              onCancel={() => setPane(pane.kind === 'edit' ? { kind: 'view', id: pane.id } : { kind: 'none' })}
            />
          ) : (
            <ItemEditor
              key={pane.kind === 'edit' ? pane.id : 'new'}
              type={type}
              schema={schema}
              id={pane.kind === 'edit' ? pane.id : null}
              defaults={pane.kind === 'new' && filter !== null && filter !== PUBLIC ? { group_id: filter } : undefined}
              onSaved={(id) => setPane({ kind: 'view', id })}
              onCancel={() => setPane(pane.kind === 'edit' ? { kind: 'view', id: pane.id } : { kind: 'none' })}
            />
          )}
        </section>
      </div>

      {isKeys && (
        <>
          <EnvExportDialog open={dialog === 'env'} onOpenChange={(o) => setDialog(o ? 'env' : null)} clearSecs={clearSecs} />
          <GroupDialog
            open={dialog === 'groups'}
            onOpenChange={(o) => setDialog(o ? 'groups' : null)}
            kind="api_key"
            groups={groups.map((g) => ({ ...g, count: perGroup.get(g.id) ?? 0 }))}
          />
        </>
      )}
    </div>
  );
}

/**
 * The shown rows, only those in view painted; arrow keys walk them. Kept from
 * re-rendering while its rows stay the same (a key typed in the filter before
 * the search answers).
 */
const RowList = memo(function RowList({
  rows,
  activeId,
  groupName,
  onOpen,
}: {
  rows: readonly ItemSummary[];
  activeId: string | null;
  groupName: ((r: ItemSummary) => string | undefined) | undefined;
  onOpen: (id: string) => void;
}) {
  const list = useVirtualRows({
    count: rows.length,
    estimateSize: (i) => rowHeightGuess(rows[i]!),
    shapeOf: (i) => rowShape(rows[i]!),
    gap: 2,
    getItemKey: (i) => rows[i]!.id,
  });
  return (
    <ul
      ref={list.listRef}
      className="relative"
      style={{ height: list.totalSize }}
      data-testid="rows"
      data-count={rows.length}
      onKeyDown={list.onKeyDown('[role=button]')}
    >
      {list.rows.map((v) => {
        const r = rows[v.index]!;
        return (
          <ItemRow
            key={v.key}
            ref={list.measure}
            index={v.index}
            top={list.top(v)}
            row={r}
            groupName={groupName?.(r)}
            active={r.id === activeId}
            onClick={() => onOpen(r.id)}
          />
        );
      })}
    </ul>
  );
});


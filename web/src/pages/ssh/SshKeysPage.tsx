// The "私钥" page: the vault's SSH keys with their place in the order offered
// to ssh, beside the chosen key's detail or editor; the mode card above.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type Ref } from 'react';
import { Copy, KeySquare, Plus, Search, Sparkles } from 'lucide-react';
import { api, type ItemSummary } from '@/bridge';
import { GroupDialog, useGroups, type Group } from '@/components/items/groups';
import { ItemEditor } from '@/components/items/ItemEditor';
import { itemSchemas } from '@/components/items/schemas';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { GroupChips } from '@/components/items/GroupChips';
import { RowButton } from '@/components/RowButton';
import { useItems, usePrefetchItems } from '@/hooks';
import { useEvents } from '@/hooks/subscribe';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { useVirtualRows } from '@/lib/virtualRows';
import { effectiveGroup, filterByGroup, groupCounts, liveFilter, PUBLIC } from '../items/listModel';
import { GenerateKeyDialog, ImportKeyDialog } from './KeyDialogs';
import { MODE_SUBTITLES, offerPositions, rowLine, writtenFile, type AgentInfo } from './model';
import { SshKeyDetail } from './SshKeyDetail';
import { SshModeCard } from './SshModeCard';

type Pane = { kind: 'none' } | { kind: 'view'; id: string } | { kind: 'edit'; id: string };

/** The agent record: read on mount and on every event that may change it; a failed read keeps the last one. */
function useAgentInfo(): [AgentInfo | null, () => void] {
  const [info, setInfo] = useState<AgentInfo | null>(null);
  const live = useRef(true);
  const read = useCallback(() => {
    (api.agentInfo() as Promise<AgentInfo>).then(
      (i) => live.current && i && typeof i === 'object' && setInfo(i),
      () => {},
    );
  }, []);
  useEffect(() => {
    live.current = true;
    read();
    return () => {
      live.current = false;
    };
  }, [read]);
  useEvents(['agent-changed', 'items-changed', 'vault-changed'], read);
  return [info, read];
}

export default function SshKeysPage({ focusId, onFocusHandled }: { focusId: string | null; onFocusHandled: () => void }) {
  const [query, setQuery] = useState('');
  const [groupFilter, setGroupFilter] = useState<string | null>(null);
  const [pane, setPane] = useState<Pane>({ kind: 'none' });
  const [dialog, setDialog] = useState<'import' | 'generate' | 'groups' | null>(null);
  const { rows, loaded } = useItems({ type: 'ssh_key', query });
  const prefetch = usePrefetchItems();
  const groups = useGroups('ssh_key');
  const [info, reread] = useAgentInfo();

  const filter = liveFilter(groupFilter, groups);
  const shown = useMemo(() => filterByGroup(rows, filter, groups), [rows, filter, groups]);
  const perGroup = useMemo(() => groupCounts(rows, groups), [rows, groups]);
  const current = info?.group?.id ?? null;
  const mode = info?.mode ?? 'agent';

  useEffect(() => {
    if (focusId) {
      setPane({ kind: 'view', id: focusId });
      onFocusHandled();
    }
  }, [focusId, onFocusHandled]);

  // A key whose read answered not_found: its row may outlive it until the
  // list is read again, and must not be chosen meanwhile.
  const [gone, setGone] = useState<string | null>(null);
  const leave = useCallback((id: string) => {
    setGone(id);
    setPane({ kind: 'none' });
  }, []);

  // Nothing shown: the first visible row; the last key gone: nothing.
  useEffect(() => {
    const first = shown.find((r) => r.id !== gone);
    if (pane.kind === 'none' && first) setPane({ kind: 'view', id: first.id });
    else if (pane.kind !== 'none' && loaded && rows.length === 0 && query === '') setPane({ kind: 'none' });
  }, [pane, shown, rows.length, loaded, query, gone]);

  const activeId = pane.kind === 'none' ? null : pane.id;
  const defaultGroup = filter !== null && filter !== PUBLIC ? filter : null;
  // Stable between keystrokes, so the row list skips the renders where its
  // rows stay the same (a key typed before the search answers).
  const groupName = useCallback(
    (r: ItemSummary) => {
      const g = effectiveGroup(r, groups);
      return g ? groups.find((x) => x.id === g)?.name : undefined;
    },
    [groups],
  );
  const positions = useMemo(() => offerPositions(info), [info]);
  const position = useCallback((id: string) => positions.get(id) ?? 0, [positions]);
  const created = (row: ItemSummary) => {
    setDialog(null);
    setGroupFilter(null);
    setPane({ kind: 'view', id: row.id });
  };
  const openImport = () => setDialog('import');
  const openGenerate = () => setDialog('generate');
  // Stable, so the card and the detail skip the renders of each search keystroke.
  const showKey = useCallback((id: string) => setPane({ kind: 'view', id }), []);
  const edit = useCallback((id: string) => setPane({ kind: 'edit', id }), []);
  const clearPane = useCallback(() => setPane({ kind: 'none' }), []);

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-8" data-page="ssh">
      <PageHeader
        title="私钥"
        count={rows.length}
        subtitle={MODE_SUBTITLES[mode]}
        actions={
          <>
            {groups.length > 0 && <CurrentGroupSelect groups={groups} value={current} />}
            <Button variant="outline" onClick={openImport}>
              <Plus size={15} />
              导入
            </Button>
            <Button onClick={openGenerate}>
              <Sparkles size={15} />
              生成新私钥
            </Button>
          </>
        }
      />

      <SshModeCard info={info} onReread={reread} onShowKey={showKey} />

      {(rows.length > 0 || groups.length > 0) && (
        <GroupChips
          total={rows.length}
          groups={groups}
          perGroup={perGroup}
          filter={filter}
          current={current}
          onFilter={setGroupFilter}
          onManage={() => setDialog('groups')}
        />
      )}

      <div className="flex min-h-0 flex-1 gap-4">
        <section className="card flex w-[310px] shrink-0 flex-col overflow-hidden">
          <div className="relative border-b border-[var(--line)] p-3">
            <Search aria-hidden size={15} className="absolute top-1/2 left-6 -translate-y-1/2 text-[var(--ink-3)]" />
            <input
              type="search"
              aria-label="搜索名称、指纹"
              placeholder="搜索名称、指纹"
              spellCheck={false}
              value={query}
              onChange={(e) => {
                prefetch({ type: 'ssh_key', query: e.target.value });
                setQuery(e.target.value);
              }}
              className="h-9 w-full rounded-[10px] bg-[var(--bg-soft)] pr-3 pl-9 text-[13px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
            />
          </div>
          {/* Contained: rows changing with each key typed lay out and paint
              this box alone, not the page around it. */}
          <div className="scroll-thin min-h-0 flex-1 overflow-y-auto p-2 [contain:strict]">
            {shown.length === 0 ? (
              query.trim() !== '' || filter !== null ? (
                <EmptyState icon={<KeySquare size={24} />} title="没有匹配的私钥" />
              ) : (
                <EmptyState
                  icon={<KeySquare size={24} />}
                  title="还没有私钥"
                  text="导入 ~/.ssh 里已有的私钥，或者生成一把新的 Ed25519。"
                />
              )
            ) : (
              <KeyRows
                rows={shown}
                activeId={activeId}
                position={position}
                groupName={groupName}
                onOpen={showKey}
              />
            )}
          </div>
        </section>

        <section className="card min-w-0 flex-1 overflow-hidden" data-pane={pane.kind} data-item={activeId ?? undefined}>
          {pane.kind === 'none' ? (
            rows.length > 0 ? (
              <EmptyState icon={<KeySquare size={24} />} title="选择左侧的私钥" text="选中后可以复制公钥、设置提供方式、导出。" />
            ) : (
              <EmptyState
                icon={<KeySquare size={24} />}
                title="添加第一把私钥"
                text="私钥在本机加密后才写入磁盘，同步到其他电脑也是密文。"
                action={
                  <div className="flex gap-2">
                    <Button variant="outline" onClick={openImport}>
                      从 ~/.ssh 导入
                    </Button>
                    <Button onClick={openGenerate}>生成 Ed25519</Button>
                  </div>
                }
              />
            )
          ) : pane.kind === 'view' ? (
            <SshKeyDetail
              key={pane.id}
              id={pane.id}
              groups={groups}
              position={position(pane.id)}
              mode={mode}
              writtenPath={writtenFile(info, pane.id)?.path ?? null}
              onEdit={edit}
              onDeleted={clearPane}
              onGone={leave}
            />
          ) : (
            <ItemEditor
              key={pane.id}
              type="ssh_key"
              schema={itemSchemas.ssh_key}
              id={pane.id}
              onSaved={(id) => setPane({ kind: 'view', id })}
              onCancel={() => setPane({ kind: 'view', id: pane.id })}
            />
          )}
        </section>
      </div>

      <ImportKeyDialog
        open={dialog === 'import'}
        onOpenChange={(o) => setDialog(o ? 'import' : null)}
        groups={groups}
        defaultGroup={defaultGroup}
        onDone={created}
      />
      <GenerateKeyDialog
        open={dialog === 'generate'}
        onOpenChange={(o) => setDialog(o ? 'generate' : null)}
        groups={groups}
        defaultGroup={defaultGroup}
        onDone={created}
      />
      <GroupDialog
        open={dialog === 'groups'}
        onOpenChange={(o) => setDialog(o ? 'groups' : null)}
        kind="ssh_key"
        groups={groups.map((g) => ({ ...g, count: perGroup.get(g.id) ?? 0 }))}
      />
    </div>
  );
}

/** This device's current key group; the back end announces the change itself. */
function CurrentGroupSelect({ groups, value }: { groups: readonly Group[]; value: string | null }) {
  const choose = (id: string) =>
    api.sshSetGroup(id || null).then(() => {
      const name = groups.find((g) => g.id === id)?.name;
      toast.success(name ? `本机当前私钥组：${name}` : '本机只用公用的私钥');
    }, toastError);
  return (
    <Tooltip label="本机当前私钥组，只对这台电脑生效；托盘菜单里也能切换">
      <label className="inline-flex h-9 w-48 items-center gap-2 rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] pl-3 text-[12px] text-[var(--ink-3)]">
        当前组
        <select
          aria-label="当前组"
          className="h-full min-w-0 flex-1 bg-transparent pr-2 text-[13px] text-[var(--ink)] outline-none"
          value={value && groups.some((g) => g.id === value) ? value : ''}
          onChange={(e) => void choose(e.target.value)}
        >
          <option value="">只用公用</option>
          {groups.map((g) => (
            <option key={g.id} value={g.id}>
              {g.name}
            </option>
          ))}
        </select>
      </label>
    </Tooltip>
  );
}

/** The shown keys, only those in view painted; arrow keys walk them. */
const KeyRows = memo(function KeyRows({
  rows,
  activeId,
  position,
  groupName,
  onOpen,
}: {
  rows: readonly ItemSummary[];
  activeId: string | null;
  position: (id: string) => number;
  groupName: (r: ItemSummary) => string | undefined;
  onOpen: (id: string) => void;
}) {
  const list = useVirtualRows({ count: rows.length, estimateSize: () => 58, gap: 2, getItemKey: (i) => rows[i]!.id });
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
          <SshKeyRow
            key={v.key}
            ref={list.measure}
            index={v.index}
            top={list.top(v)}
            row={r}
            position={position(r.id)}
            groupName={groupName(r)}
            active={r.id === activeId}
            onClick={() => onOpen(r.id)}
          />
        );
      })}
    </ul>
  );
});

function SshKeyRow({
  row,
  position,
  groupName,
  active,
  onClick,
  index,
  top,
  ref,
}: {
  row: ItemSummary;
  position: number;
  groupName?: string;
  active: boolean;
  onClick: () => void;
  index: number;
  top: number;
  ref: Ref<HTMLLIElement>;
}) {
  const copy = () => api.sshCopyPublic(row.id).then(() => toast.success(`已复制 ${row.title} 的公钥`), toastError);
  return (
    <li
      ref={ref}
      className="group absolute top-0 left-0 w-full"
      style={{ transform: `translateY(${top}px)` }}
      data-index={index}
      data-row={row.id}
      data-position={position}
    >
      <RowButton active={active} onClick={onClick}>
        <div
          aria-hidden
          data-tone={position > 0 ? 'teal' : 'gray'}
          className={cx(
            'flex size-9 shrink-0 items-center justify-center rounded-[10px]',
            position > 0 ? 'bg-[var(--teal-soft)] text-[var(--teal)]' : 'bg-[var(--bg-soft)] text-[var(--ink-3)]',
          )}
        >
          <KeySquare size={17} />
        </div>
        <div className="min-w-0 flex-1 pr-8">
          <div className="flex items-baseline gap-2">
            <span className="truncate text-[13.5px] font-medium text-[var(--ink)]">{row.title}</span>
            {groupName && (
              <span data-testid="row-group" className="shrink-0 text-[11px] text-[var(--ink-3)]">
                {groupName}
              </span>
            )}
          </div>
          <div data-testid="row-subtitle" className="truncate font-mono text-[11.5px] text-[var(--ink-3)]">
            {rowLine(row.subtitle)}
          </div>
        </div>
      </RowButton>
      <div className="absolute top-3 right-3 text-[12px] text-[var(--ink-3)] group-focus-within:hidden group-hover:hidden">
        <span data-testid="row-position" title={position > 0 ? `第 ${position} 个提供给 ssh` : '没有提供给 ssh'}>
          {position > 0 ? `#${position}` : '—'}
        </span>
      </div>
      <div className="absolute top-2.5 right-2 hidden group-focus-within:block group-hover:block">
        {/* A plain title, not a tooltip component: lists hold thousands of rows. */}
        <button
          type="button"
          title="复制公钥"
          aria-label="复制公钥"
          onClick={() => void copy()}
          className="inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
        >
          <Copy size={14} />
        </button>
      </div>
    </li>
  );
}


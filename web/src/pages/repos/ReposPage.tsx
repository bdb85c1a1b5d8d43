// The "仓库" page: the synchronised repository list with this device's state
// of each one, its filters, runs of clone, pull and fetch, and the editor,
// delete, group and secret files dialogs.

import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { ChevronDown, EyeOff, FolderGit2, Loader2, Plus, Search } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { GroupDialog } from '@/components/items/groups';
import { FilterChip } from '@/components/FilterChip';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { Button } from '@/components/ui/button';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { toast } from '@/components/ui/toaster';
import { useRepoList, useSecretRows } from '@/hooks';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import {
  batchSummaryText,
  OP_LABELS,
  summaryTone,
  type BatchSummary,
  type Repo,
  type RepoBatch,
  type RepoOp,
  type Repos,
} from '@/lib/repos';
import { useVirtualRows } from '@/lib/virtualRows';
import { batchPercent, buildRepoView, NO_GROUP, notClonedText, secretCounts, type SecretCount, type StatusFilter } from './model';
import { RepoDeleteDialog, RepoEditorDialog } from './RepoEditorDialog';
import { useImportDialogs } from './ImportDialogs';
import { RepoListRow, type OpenTarget, type RowActions } from './RepoListRow';
import { SecretFilesDialog } from './SecretFilesDialog';

type Dialog =
  | { kind: 'none' }
  | { kind: 'new'; fromFolder: boolean }
  | { kind: 'edit'; id: string }
  | { kind: 'secrets'; id: string }
  | { kind: 'delete'; id: string }
  | { kind: 'groups' };

const NO_DIALOG: Dialog = { kind: 'none' };

export default function ReposPage({ focusId, onFocusHandled }: { focusId: string | null; onFocusHandled: () => void }) {
  const repoList = useRepoList({ refresh: true });
  const list = repoList.list as Repos | null;
  const batch = repoList.batch as RepoBatch | null;
  const secretRows = useSecretRows();
  const secrets = useMemo(() => secretCounts(secretRows), [secretRows]);
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [group, setGroup] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [dialog, setDialog] = useState<Dialog>(NO_DIALOG);
  const close = useCallback(() => setDialog(NO_DIALOG), []);

  const view = useMemo(
    () => (list ? buildRepoView(list, { filter, group, query, secrets }) : null),
    [list, filter, group, query, secrets],
  );

  // A focus id from the search opens its repository once the list is here.
  useEffect(() => {
    if (!focusId || !list) return;
    if (list.repos.some((r) => r.id === focusId)) setDialog({ kind: 'edit', id: focusId });
    onFocusHandled();
  }, [focusId, list, onFocusHandled]);

  const foreground = batch !== null && !batch.background;
  const anyCloned = view?.visible.some((r) => r.local_path) ?? false;

  const run = useCallback(async (op: RepoOp, ids?: string[], root?: string | null) => {
    try {
      const summary = (await api.repoRun(op, ids ?? null, root)) as BatchSummary;
      if (ids?.length === 1) return;
      const text = batchSummaryText(summary);
      toast[summaryTone(summary)](text);
    } catch (e) {
      toastError(e);
    }
  }, []);

  const imports = useImportDialogs(list, run);

  const actions: RowActions = useMemo(
    () => ({
      open: (id) => setDialog({ kind: 'edit', id }),
      run: (op, id) => void run(op, [id]),
      openIn: (id, target: OpenTarget) => void api.repoOpen(id, target).catch(toastError),
      copy: (text, what) =>
        void api.copyText(text).then(() => toast.success(what === 'url' ? '已复制远程地址' : '已复制本地路径'), toastError),
      setHidden: (repo, hidden) => void setRepoHidden(repo, hidden),
      remove: (id) => setDialog({ kind: 'delete', id }),
      secrets: (id) => setDialog({ kind: 'secrets', id }),
    }),
    [run],
  );

  const editing = dialog.kind === 'edit' ? (list?.repos.find((r) => r.id === dialog.id) ?? null) : null;
  const secretsOf = dialog.kind === 'secrets' ? (list?.repos.find((r) => r.id === dialog.id) ?? null) : null;
  const deleting = dialog.kind === 'delete' ? (list?.repos.find((r) => r.id === dialog.id) ?? null) : null;
  const selectedGroup = view?.group && view.group !== NO_GROUP ? view.group : null;

  return (
    <div className="flex flex-col gap-4 p-8" data-page="repos">
      <PageHeader
        title="仓库"
        count={view?.visible.length}
        subtitle={
          <>
            清单跨设备同步，本地路径只记在本机
            {list?.last_fetch_at ? ` · 上次 fetch ${relativeTime(list.last_fetch_at)}` : ''}
          </>
        }
        actions={
          <>
            <Button variant="outline" disabled={foreground || !anyCloned} onClick={() => void run('fetch')}>
              Fetch
            </Button>
            <Button variant="outline" disabled={foreground || !anyCloned} onClick={() => void run('pull')}>
              全部 Pull
            </Button>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button>
                  <Plus size={15} />
                  添加
                  <ChevronDown size={14} />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuItem onSelect={() => setDialog({ kind: 'new', fromFolder: false })}>添加仓库</DropdownMenuItem>
                <DropdownMenuItem onSelect={() => setDialog({ kind: 'new', fromFolder: true })}>添加本机已有的仓库</DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem onSelect={imports.openHosting}>从 GitHub / GitLab / Gitee 导入</DropdownMenuItem>
                <DropdownMenuItem onSelect={imports.openScan}>扫描本地目录</DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem onSelect={() => setDialog({ kind: 'groups' })}>管理分组</DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          </>
        }
      />

      {list?.git_error && (
        <div role="alert" data-testid="git-error" className="rounded-[10px] bg-[var(--red-soft)] px-4 py-3 text-[13px] text-[var(--red)]">
          {`${list.git_error}。安装后重新打开这一页即可，不需要重启。`}
        </div>
      )}

      {batch && batch.total > 1 && <BatchProgressCard batch={batch} />}

      {list && view && list.repos.length > 0 && (
        <FilterRow
          view={view}
          groupsExist={list.groups.length > 0}
          query={query}
          onQuery={setQuery}
          onFilter={setFilter}
          onGroup={(id) => setGroup((cur) => (cur === id ? null : id))}
          onManage={() => setDialog({ kind: 'groups' })}
        />
      )}

      {list && view && view.notCloned.length > 0 && (
        <div className="flex items-center gap-3 rounded-[10px] bg-[var(--blue-soft)] px-4 py-3 text-[13px] text-[var(--blue)]">
          <span data-testid="not-cloned" className="min-w-0 flex-1">
            {notClonedText(view.notCloned.length, { group: view.group, groups: list.groups, root: list.root, home: list.home })}
          </span>
          <Button size="sm" disabled={foreground} onClick={() => imports.openClone(view.notCloned)}>
            批量 Clone
          </Button>
        </div>
      )}
      {imports.dialogs}

      <section className="card p-2" data-testid="repo-list">
        {!list ? (
          repoList.error ? (
            <EmptyState
              icon={<FolderGit2 size={24} />}
              title={errorMessage(repoList.error)}
              action={
                <Button variant="outline" onClick={repoList.reload}>
                  重试
                </Button>
              }
            />
          ) : (
            <EmptyState icon={<FolderGit2 size={24} />} title="正在读取…" />
          )
        ) : list.repos.length === 0 ? (
          <EmptyState
            icon={<FolderGit2 size={24} />}
            title="还没有仓库"
            text="导入托管平台上的“我的仓库”，或者扫描这台电脑上已经 clone 的目录。清单会同步到你的其他电脑。"
            action={
              <div className="flex gap-2">
                <Button onClick={imports.openHosting}>从 GitHub 等导入</Button>
                <Button variant="outline" onClick={imports.openScan}>
                  扫描本地目录
                </Button>
              </div>
            }
          />
        ) : view!.rows.length === 0 ? (
          view!.visible.length === 0 && view!.filter !== 'hidden' ? (
            <EmptyState
              icon={<EyeOff size={24} />}
              title="仓库都已在本机隐藏"
              action={
                <Button variant="outline" onClick={() => setFilter('hidden')}>
                  {`查看已隐藏的 ${view!.hidden.length} 个`}
                </Button>
              }
            />
          ) : (
            <EmptyState icon={<Search size={24} />} title="没有符合条件的仓库" />
          )
        ) : (
          <RepoRows rows={view!.rows} home={list.home} secrets={secrets} actions={actions} />
        )}
      </section>

      {(dialog.kind === 'new' || editing) && list && (
        <RepoEditorDialog
          key={editing?.id ?? 'new'}
          row={editing}
          fromFolder={dialog.kind === 'new' && dialog.fromFolder}
          groups={list.groups}
          preselectedGroup={selectedGroup}
          root={list.root}
          onClose={close}
        />
      )}
      {secretsOf && <SecretFilesDialog key={secretsOf.id} repo={secretsOf} onClose={close} />}
      <RepoDeleteDialog repo={deleting} onClose={close} onDeleted={close} />
      {list && (
        <GroupDialog
          open={dialog.kind === 'groups'}
          onOpenChange={(o) => setDialog(o ? { kind: 'groups' } : NO_DIALOG)}
          kind="repo"
          groups={list.groups.map((g) => ({ id: g.id, name: g.name, count: g.count, dir: g.dir }))}
          dirs={{ root: list.root, home: list.home }}
        />
      )}
    </div>
  );
}

async function setRepoHidden(repo: Repo, hidden: boolean): Promise<void> {
  try {
    await api.repoSetLocal(repo.id, null, null, hidden);
  } catch (e) {
    toastError(e);
    return;
  }
  if (!hidden) {
    toast.success(`「${repo.name}」已恢复显示`);
    return;
  }
  toast.success(`已在本机隐藏「${repo.name}」`, {
    description: '在“已隐藏”里可以找回，其他设备不受影响',
    action: { label: '撤销', onClick: () => void api.repoSetLocal(repo.id, null, null, false).catch(toastError) },
  });
}

function BatchProgressCard({ batch }: { batch: RepoBatch }) {
  const pct = batchPercent(batch.done, batch.total);
  return (
    <div data-testid="repo-progress" className="card flex items-center gap-3 px-4 py-3">
      <Loader2 aria-hidden size={16} className="shrink-0 animate-spin text-[var(--brand)]" />
      <span className="shrink-0 text-[13px] text-[var(--ink)]">
        {`${batch.background ? '后台 ' : ''}${OP_LABELS[batch.op]} 中 · ${batch.done} / ${batch.total}`}
      </span>
      <div
        role="progressbar"
        aria-label="进度"
        aria-valuenow={pct}
        aria-valuemin={0}
        aria-valuemax={100}
        className="h-1.5 flex-1 overflow-hidden rounded-full bg-[var(--bg-soft)]"
      >
        <div className="h-full rounded-full bg-[var(--brand)]" style={{ width: `${pct}%` }} />
      </div>
    </div>
  );
}

function FilterRow({
  view,
  groupsExist,
  query,
  onQuery,
  onFilter,
  onGroup,
  onManage,
}: {
  view: NonNullable<ReturnType<typeof buildRepoView>>;
  groupsExist: boolean;
  query: string;
  onQuery: (q: string) => void;
  onFilter: (f: StatusFilter) => void;
  onGroup: (id: string) => void;
  onManage: () => void;
}) {
  return (
    <div className="flex flex-wrap items-center gap-2" data-testid="repo-filters">
      {view.statusChips.map((c) => (
        <FilterChip key={c.key} active={view.filter === c.key} onClick={() => onFilter(c.key)}>
          {`${c.label} ${c.n}`}
        </FilterChip>
      ))}
      {view.secrets !== null && (
        <FilterChip active={view.filter === 'secrets'} onClick={() => onFilter('secrets')}>
          {`密档待处理 ${view.secrets}`}
        </FilterChip>
      )}
      {view.hiddenChip !== null && (
        <FilterChip active={view.filter === 'hidden'} onClick={() => onFilter(view.filter === 'hidden' ? 'all' : 'hidden')}>
          <EyeOff aria-hidden size={12} className="mr-1" />
          {`已隐藏 ${view.hiddenChip}`}
        </FilterChip>
      )}
      <span aria-hidden className="mx-1 h-4 w-px bg-[var(--line-strong)]" />
      {view.groupChips.map((c) => (
        <FilterChip key={c.key} active={view.group === c.key} onClick={() => onGroup(c.key)}>
          {`${c.label} ${c.n}`}
        </FilterChip>
      ))}
      {view.ungrouped !== null && (
        <FilterChip active={view.group === NO_GROUP} onClick={() => onGroup(NO_GROUP)}>
          {`未分组 ${view.ungrouped}`}
        </FilterChip>
      )}
      <Button variant="ghost" size="sm" title="管理分组" onClick={onManage}>
        {groupsExist ? '管理分组' : '分组'}
      </Button>
      <div className="relative ml-auto w-56">
        <Search aria-hidden size={15} className="absolute top-1/2 left-3 -translate-y-1/2 text-[var(--ink-3)]" />
        <input
          type="search"
          aria-label="搜索仓库"
          placeholder="搜索仓库"
          spellCheck={false}
          value={query}
          onChange={(e) => onQuery(e.target.value)}
          className="h-8 w-full rounded-[10px] bg-[var(--card)] pr-3 pl-9 text-[13px] text-[var(--ink)] ring-1 ring-[var(--line)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
        />
      </div>
    </div>
  );
}

/** The shown repositories, only those in view painted; arrow keys walk them. */
const RepoRows = memo(function RepoRows({
  rows,
  home,
  secrets,
  actions,
}: {
  rows: readonly Repo[];
  home: string;
  secrets: ReadonlyMap<string, SecretCount>;
  actions: RowActions;
}) {
  const list = useVirtualRows({ count: rows.length, estimateSize: () => 62, gap: 2, getItemKey: (i) => rows[i]!.id });
  const now = Date.now();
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
          <RepoListRow
            key={v.key}
            ref={list.measure}
            index={v.index}
            top={list.top(v)}
            repo={r}
            home={home}
            secrets={secrets.get(r.id)}
            now={now}
            actions={actions}
          />
        );
      })}
    </ul>
  );
});

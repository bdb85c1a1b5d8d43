// "扫描本地目录": clones found under a folder of this computer are added to
// the list with their path here; listed repositories only get the path.

import { memo, useMemo, useState } from 'react';
import { api } from '@/bridge';
import { CheckBox } from '@/components/CheckBox';
import { ListNote, ListPane, useListRead } from './ListPane';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import { homeRelative } from '@/lib/files';
import { toastError } from '@/lib/notify';
import type { RepoGroup } from '@/lib/repos';
import { useVirtualRows } from '@/lib/virtualRows';
import { GroupPlacementSelect } from './GroupPlacementSelect';
import {
  hitsToAdd,
  livePlacement,
  scanEntries,
  scanHitStatus,
  scanSelection,
  scanToast,
  type ImportSummary,
  type Placement,
  type ScanHit,
} from './importModel';

/** What the dialog keeps between openings: the folder stays, its hits do not. */
export interface ScanPrefs {
  folder: string | null;
  placement: Placement;
}

export function FolderScanDialog({
  groups,
  home,
  root,
  prefs,
  onPrefs,
  onClose,
}: {
  groups: readonly RepoGroup[];
  home: string;
  root: string;
  prefs: ScanPrefs;
  onPrefs: (patch: Partial<ScanPrefs>) => void;
  onClose: () => void;
}) {
  const { rows: hits, selected, setSelected, loading: scanning, error, read } = useListRead<ScanHit>(scanSelection);
  const [importing, setImporting] = useState(false);

  const scan = (folder: string) => {
    onPrefs({ folder });
    return read(async () => (await api.repoScan(folder)) as ScanHit[]);
  };

  const choose = async () => {
    let folder: string | null;
    try {
      folder = await api.repoPickFolder('选择要扫描的目录', prefs.folder || home || root);
    } catch {
      return;
    }
    if (folder) await scan(folder);
  };

  const chosen = useMemo(() => (hits ? hitsToAdd(hits, selected) : []), [hits, selected]);
  const placement = livePlacement(prefs.placement, groups);

  const add = async () => {
    if (chosen.length === 0) return;
    setImporting(true);
    try {
      const summary = (await api.repoImport(scanEntries(chosen, placement))) as ImportSummary;
      const t = scanToast(summary);
      toast.success(t.title, t.description ? { description: t.description } : undefined);
      onClose();
    } catch (e) {
      toastError(e);
    } finally {
      setImporting(false);
    }
  };

  const toggle = (path: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={720} unblurred className="flex flex-col" style={{ height: 'min(640px, 86vh)' }} data-dialog="folder-scan">
        <DialogHeader>
          <DialogTitle>扫描本地目录</DialogTitle>
          <DialogDescription>找出目录下已经 clone 的仓库（最多往下 4 层），加入清单并记下本机路径；清单里已有的只补上路径。</DialogDescription>
        </DialogHeader>

        <div className="flex items-center gap-3 rounded-[10px] bg-[var(--bg-soft)] px-3 py-2">
          {prefs.folder ? (
            <span className="min-w-0 flex-1 truncate font-mono text-[12.5px] text-[var(--ink)]" data-testid="scan-folder" title={prefs.folder}>
              {homeRelative(prefs.folder, home)}
            </span>
          ) : (
            <span className="min-w-0 flex-1 text-[12.5px] text-[var(--ink-3)]">还没有选择目录</span>
          )}
          <Button size="sm" variant={prefs.folder ? 'outline' : 'primary'} disabled={scanning} onClick={() => void choose()}>
            {prefs.folder ? '换个目录' : '选择目录…'}
          </Button>
        </div>

        <ListPane testId="scan-list" error={error} busy={scanning ? '正在扫描…' : null}>
          {hits === null ? (
            !error && (
              <ListNote relaxed>
                比如选择放代码的 ~/work 或 ~/code。
                <br />
                不会进入 node_modules、target 等依赖和构建目录。
              </ListNote>
            )
          ) : hits.length === 0 ? (
            <ListNote>这个目录下没有找到 git 仓库</ListNote>
          ) : (
            <HitRows hits={hits} home={home} selected={selected} onToggle={toggle} />
          )}
        </ListPane>

        <div className="mt-4 flex flex-wrap items-center gap-3">
          <p className="min-w-0 flex-1 text-[12px] text-[var(--ink-3)]">分组只用于新加入清单的仓库，已在清单里的不变。</p>
          <div className="ml-auto flex items-center gap-2">
            <GroupPlacementSelect groups={groups} value={placement} onChange={(p) => onPrefs({ placement: p })} />
            <Button variant="outline" onClick={onClose}>
              取消
            </Button>
            <Button disabled={chosen.length === 0 || importing} onClick={() => void add()}>
              {importing && <Spinner size={13} />}
              {importing ? '导入中…' : `加入清单 ${chosen.length} 个`}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

const HitRows = memo(function HitRows({
  hits,
  home,
  selected,
  onToggle,
}: {
  hits: readonly ScanHit[];
  home: string;
  selected: ReadonlySet<string>;
  onToggle: (path: string) => void;
}) {
  const list = useVirtualRows({ count: hits.length, estimateSize: () => 52, getItemKey: (i) => hits[i]!.path });
  return (
    <ul
      ref={list.listRef}
      className="relative"
      style={{ height: list.totalSize }}
      data-testid="hit-rows"
      data-count={hits.length}
      onKeyDown={list.onKeyDown('[role=checkbox]')}
    >
      {list.rows.map((v) => {
        const h = hits[v.index]!;
        const status = scanHitStatus(h);
        const ticked = status.canAdd ? selected.has(h.path) : h.linked;
        return (
          <li
            key={v.key}
            ref={list.measure}
            data-index={v.index}
            data-row={h.path}
            className="absolute inset-x-0 flex cursor-pointer items-center gap-3 border-b border-[var(--line)] px-3 py-2 hover:bg-[var(--bg-soft)]"
            style={{ top: list.top(v) }}
            onClick={() => status.canAdd && onToggle(h.path)}
          >
            <CheckBox label={h.path} checked={ticked} disabled={!status.canAdd} onChange={() => onToggle(h.path)} />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-1.5 text-[13px]">
                <span className="truncate font-semibold text-[var(--ink)]">{h.matched_name ?? h.name}</span>
                {h.group && <span className="truncate text-[var(--ink-3)]">{h.group}</span>}
              </div>
              <p className="truncate font-mono text-[12px] text-[var(--ink-3)]">{homeRelative(h.path, home)}</p>
            </div>
            <ToneChip tone={status.tone}>{status.text}</ToneChip>
          </li>
        );
      })}
    </ul>
  );
});

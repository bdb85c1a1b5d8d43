// Every trashed item of every type: restored with one click, deleted for good
// after a confirmation.

import { useState } from 'react';
import { FolderGit2, Gauge, KeySquare, NotebookText, Trash2 } from 'lucide-react';
import { api, type ItemSummary } from '@/bridge';
import { fileTypeGlyph } from '@/components/FileTypeTile';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { ProviderMark } from '@/components/ProviderMark';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { useItems } from '@/hooks';
import { cx } from '@/lib/cx';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import { useVirtualRows } from '@/lib/virtualRows';
import { TYPE_LABELS } from '../shell/openItem';

// The search rows' labels, plus the two kinds only the trash holds.
export const TRASH_TYPE_LABELS: Record<string, string> = {
  ...TYPE_LABELS,
  repo_secret: '密档（停止跟踪）',
  group: '分组',
};

const TYPE_ICONS: Partial<Record<string, typeof NotebookText>> = {
  note: NotebookText,
  git_repo: FolderGit2,
  ai_subscription: Gauge,
  repo_secret: KeySquare,
};

export default function TrashPage() {
  const { rows } = useItems({ trash: true });
  const [purging, setPurging] = useState<ItemSummary | null>(null);

  const restore = (row: ItemSummary) =>
    api.restoreItem(row.id).then(() => toast.success(`已恢复 ${row.title}`), toastError);

  const purge = (row: ItemSummary) =>
    api.purgeItem(row.id).then(() => toast.success('已彻底删除'), toastError);

  return (
    <div className="flex h-full flex-col gap-5 p-8" data-page="trash">
      <PageHeader title="回收站" count={rows.length} subtitle="删除的条目先放在这里。同步上线后，回收站保留 30 天。" />
      <section className="card scroll-thin min-h-0 flex-1 overflow-y-auto">
        {rows.length === 0 ? (
          <EmptyState
            icon={<Trash2 size={24} />}
            title="回收站是空的"
            text="删除的条目和停止跟踪的密档会先放在这里，可以随时恢复。"
          />
        ) : (
          <TrashRows rows={rows} onRestore={(row) => void restore(row)} onPurge={setPurging} />
        )}
      </section>

      <ConfirmDialog
        open={purging !== null}
        onOpenChange={(open) => !open && setPurging(null)}
        title={`彻底删除「${purging?.title ?? ''}」？`}
        description="条目及其历史版本会从本机永久删除，无法恢复。"
        actionLabel="彻底删除"
        onConfirm={() => purging && void purge(purging)}
      />
    </div>
  );
}

/** One line per trashed item; only the lines in view are painted. */
function TrashRows({
  rows,
  onRestore,
  onPurge,
}: {
  rows: readonly ItemSummary[];
  onRestore: (row: ItemSummary) => void;
  onPurge: (row: ItemSummary) => void;
}) {
  const list = useVirtualRows({ count: rows.length, estimateSize: () => 62, getItemKey: (i) => rows[i]!.id });
  return (
    <ul ref={list.listRef} className="relative" style={{ height: list.totalSize }}>
      {list.rows.map((v) => {
        const row = rows[v.index]!;
        const Icon = row.type === 'file' ? fileTypeGlyph(row.file?.mime) : TYPE_ICONS[row.type];
        return (
          <li
            key={v.key}
            ref={list.measure}
            data-index={v.index}
            data-row={row.id}
            style={{ transform: `translateY(${list.top(v)}px)` }}
            className={cx(
              'absolute top-0 left-0 flex w-full items-center gap-3 px-4 py-3',
              v.index > 0 && 'border-t border-[var(--line)]',
            )}
          >
            <ProviderMark provider={row.provider} fallback={row.title} size="sm" icon={Icon ? <Icon /> : undefined} />
            <div className="min-w-0 flex-1">
              <div className="truncate text-[13px] text-[var(--ink)]">{row.title}</div>
              <div className="text-[11.5px] text-[var(--ink-3)]">
                {TRASH_TYPE_LABELS[row.type] ?? row.type} · 删除于 {relativeTime(row.updated_at)}
              </div>
            </div>
            <Button variant="outline" size="sm" onClick={() => onRestore(row)}>
              恢复
            </Button>
            <Button variant="danger" size="sm" onClick={() => onPurge(row)}>
              彻底删除
            </Button>
          </li>
        );
      })}
    </ul>
  );
}

// One list row: mark, title (with the group for API keys), the masked or
// summary line, badges, and a copy button that never opens the row.

import type { Ref } from 'react';
import { Copy, NotebookText } from 'lucide-react';
import { api, type ItemSummary } from '@/bridge';
import { primaryField } from '@/components/items/primaryField';
import { FORMAT_LABELS } from '@/components/items/schemas';
import { ProviderMark } from '@/components/ProviderMark';
import { ToneChip } from '@/components/ToneChip';
import { toast } from '@/components/ui/toaster';
import { RowButton } from '@/components/RowButton';
import { expiryBadge } from '@/lib/dates';
import { toastError } from '@/lib/notify';

function noteLine(row: ItemSummary): string {
  if (row.subtitle) return row.subtitle;
  if (row.tags.length > 0) return row.tags.map((t) => `#${t}`).join(' ');
  return FORMAT_LABELS[row.note?.format ?? 'plain'] ?? '笔记';
}

/** The chips under a row's lines: an expiry that needs attention, and an API key's first tags. */
function chipsOf(row: ItemSummary) {
  const badge = expiryBadge(row.expires_at);
  return { loud: badge && badge.tone !== 'gray' ? badge : null, tags: row.type === 'api_key' ? row.tags.slice(0, 3) : [] };
}

// Rows never change in place, so each row's shape is worked out once: it is
// asked for every row whenever the list changes, and reads a date.
const shapes = new WeakMap<ItemSummary, 'two' | 'three'>();

/** A row's shape: two lines, or three with its chips. */
export function rowShape(row: ItemSummary): 'two' | 'three' {
  let shape = shapes.get(row);
  if (shape === undefined) {
    const { loud, tags } = chipsOf(row);
    shape = loud || tags.length > 0 ? 'three' : 'two';
    shapes.set(row, shape);
  }
  return shape;
}

/** A row's height before any row of its shape was measured. */
export function rowHeightGuess(row: ItemSummary): number {
  return rowShape(row) === 'three' ? 84 : 58;
}

/**
 * `index`, `top` and `ref` place the row in a virtual list (lib/virtualRows):
 * its position in the list, its offset from the list's top, the measuring ref.
 */
export function ItemRow({
  row,
  groupName,
  active,
  onClick,
  index,
  top,
  ref,
}: {
  row: ItemSummary;
  groupName?: string;
  active: boolean;
  onClick: () => void;
  index: number;
  top: number;
  ref: Ref<HTMLLIElement>;
}) {
  const isNote = row.type === 'note';
  const { loud, tags } = chipsOf(row);
  const field = primaryField(row);

  const copy = () =>
    field && api.copyField(row.id, field).then(() => toast.success(`已复制 ${row.title}`), toastError);

  return (
    <li
      ref={ref}
      className="group absolute top-0 left-0 w-full"
      style={{ transform: `translateY(${top}px)` }}
      data-index={index}
      data-row={row.id}
    >
      <RowButton active={active} onClick={onClick}>
        {isNote ? (
          <ProviderMark fallback={row.title} icon={<NotebookText />} />
        ) : (
          <ProviderMark provider={row.provider} fallback={row.title} />
        )}
        <div className="min-w-0 flex-1 pr-7">
          <div className="flex items-baseline gap-2">
            <span className="truncate text-[13.5px] font-medium text-[var(--ink)]">{row.title}</span>
            {groupName && <span className="shrink-0 text-[11px] text-[var(--ink-3)]">{groupName}</span>}
          </div>
          {isNote ? (
            <div className="truncate text-[12px] text-[var(--ink-3)]">{noteLine(row)}</div>
          ) : (
            <div data-testid="row-subtitle" className="masked truncate text-[12px] text-[var(--ink-3)]">
              {row.subtitle}
            </div>
          )}
          {(loud || tags.length > 0) && (
            <div className="mt-1 flex flex-wrap gap-1">
              {loud && <ToneChip tone={loud.tone}>{loud.text}</ToneChip>}
              {tags.map((t) => (
                <ToneChip key={t}>{t}</ToneChip>
              ))}
            </div>
          )}
        </div>
      </RowButton>
      {field && (
        <div className="absolute top-2.5 right-2 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100">
          {/* A plain title, not a tooltip component: lists hold thousands of rows. */}
          <button
            type="button"
            title="复制"
            aria-label="复制"
            onClick={() => void copy()}
            className="inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
          >
            <Copy size={14} />
          </button>
        </div>
      )}
    </li>
  );
}

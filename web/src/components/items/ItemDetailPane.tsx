// The chosen item beside the list: its header, its secret fields (hidden
// until asked for), its other fields, and deletion to the trash.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { NotebookText, ShieldCheck, Trash2 } from 'lucide-react';
import { api, errorMessage, type GroupKind } from '@/bridge';
import { ProviderMark } from '@/components/ProviderMark';
import { ToneChip } from '@/components/ToneChip';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { useEvents } from '@/hooks/subscribe';
import { expiryBadge, relativeTime } from '@/lib/dates';
import { providerLabel } from '@/lib/providers';
import { conventionalEnv, findProvider, useProviderCatalogue, variantOf } from './catalogue';
import { useGroups } from './groups';
import { FORMAT_LABELS, isSecretKind, type Field, type Schema } from './schemas';
import { SecretFieldBlock } from './SecretFieldBlock';

/** An item as `get_item` answers it. */
export interface LoadedItem {
  id: string;
  type: string;
  data: Record<string, unknown>;
  secret_fields: string[];
  updated_at: number;
}

export function DetailSkeleton() {
  return (
    <div data-testid="detail-skeleton" className="flex flex-col gap-4 p-6" aria-hidden>
      <div className="flex items-center gap-3">
        <div className="skeleton size-12" />
        <div className="flex flex-1 flex-col gap-2">
          <div className="skeleton h-4 w-1/3" />
          <div className="skeleton h-3 w-1/4" />
        </div>
      </div>
      <div className="skeleton h-4 w-full" />
      <div className="skeleton h-20 w-full" />
    </div>
  );
}

const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

export function ItemDetailPane({
  id,
  schema,
  onEdit,
  onDeleted,
  renderNote,
}: {
  id: string;
  schema: Schema;
  onEdit: () => void;
  onDeleted: () => void;
  /** The body of a note, given the item and a request to read it again. */
  renderNote?: (item: LoadedItem, reload: () => void) => ReactNode;
}) {
  const [item, setItem] = useState<LoadedItem | null>(null);
  const [asking, setAsking] = useState(false);
  const live = useRef(true);
  const catalogue = useProviderCatalogue();
  const groupField = schema.fields.find((f) => f.kind === 'group');
  const groups = useGroups((groupField?.groupKind ?? 'api_key') as GroupKind, !!groupField);

  const load = useCallback(() => {
    (api.getItem(id) as Promise<LoadedItem>).then(
      (it) => live.current && setItem(it),
      (e: unknown) => live.current && toast.error(errorMessage(e)),
    );
  }, [id]);
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useEvents(['items-changed'], load);

  if (!item) return <DetailSkeleton />;

  const data = item.data ?? {};
  const first = schema.fields[0]!;
  const title = text(data[first.key]).trim() || '未命名';
  const isNote = item.type === 'note';
  const provider = findProvider(catalogue, text(data.provider));
  const variant = variantOf(provider, text(data.variant));
  const convention = conventionalEnv(provider, variant);
  const badge = expiryBadge(text(data.expires_at) || null);
  const format = text(data.format);

  const remove = () =>
    api.deleteItem(item.id).then(() => {
      toast.success('已移到回收站', { description: '可以在回收站恢复' });
      onDeleted();
    }, (e: unknown) => toast.error(errorMessage(e)));

  const rows = schema.fields.filter((f) => {
    if (isSecretKind(f.kind) || f === first || ['tags', 'notes', 'provider', 'format'].includes(f.key)) return false;
    if (text(data[f.key]) !== '') return true;
    if (f.key === 'env_name' && convention) return true;
    return f.kind === 'variant' && (provider?.variants.length ?? 0) > 1;
  });
  const valueOf = (f: Field): ReactNode => {
    const v = text(data[f.key]);
    if (f.kind === 'select') return f.options?.find((o) => o.value === v)?.label ?? v;
    if (f.kind === 'group') return groups.find((g) => g.id === v)?.name ?? '分组已删除，按公用处理';
    if (f.kind === 'variant') return variant?.label ?? v;
    if (f.key === 'env_name' && v === '' && convention)
      return (
        <span className="inline-flex items-center gap-2">
          <span className="font-mono">{convention}</span>
          <ToneChip>按{providerLabel(text(data.provider))}约定</ToneChip>
        </span>
      );
    return <span className={f.mono ? 'font-mono break-all' : undefined}>{v}</span>;
  };
  const fieldLabel = (f: Field) =>
    f.key === 'base_url' && ['gitlab', 'github'].includes(provider?.id ?? '') ? '服务器地址' : f.label;

  const endpoints: [string, string][] = [];
  if (variant?.anthropic) endpoints.push(['Anthropic', variant.anthropic]);
  if (variant?.responses) endpoints.push(['Responses', variant.responses]);
  if (variant?.chat) endpoints.push(['Chat Completions', variant.chat]);
  const tags = Array.isArray(data.tags) ? (data.tags as unknown[]).map(String) : [];
  const notes = text(data.notes);

  return (
    <div className="scroll-thin flex h-full min-h-0 flex-col overflow-y-auto" data-detail={item.id}>
      <header className="flex items-start gap-4 border-b border-[var(--line)] px-6 py-5">
        {isNote ? (
          <ProviderMark fallback={title} size="lg" icon={<NotebookText />} />
        ) : (
          <ProviderMark provider={text(data.provider) || null} fallback={title} size="lg" />
        )}
        <div className="min-w-0 flex-1">
          <h2 className="selectable truncate text-[19px] font-semibold text-[var(--ink)]">{title}</h2>
          <div className="mt-1.5 flex flex-wrap items-center gap-1.5" data-testid="detail-chips">
            {text(data.provider) && <ToneChip tone="brand">{providerLabel(text(data.provider))}</ToneChip>}
            {variant?.plan === 'coding' && <ToneChip tone="violet">编程套餐</ToneChip>}
            {isNote && <ToneChip tone="violet">{FORMAT_LABELS[format] ?? '纯文本'}</ToneChip>}
            {badge && <ToneChip tone={badge.tone}>{badge.text}</ToneChip>}
            <span className="text-[12px] text-[var(--ink-3)]">更新于 {relativeTime(item.updated_at)}</span>
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <Button variant="outline" size="sm" onClick={onEdit}>
            编辑
          </Button>
          <IconButton label="删除" variant="danger" onClick={() => setAsking(true)}>
            <Trash2 size={15} />
          </IconButton>
        </div>
      </header>

      <div className="flex flex-col gap-5 px-6 py-5">
        {isNote
          ? renderNote?.(item, load)
          : schema.fields
              .filter((f) => isSecretKind(f.kind))
              .map((f) => <SecretFieldBlock key={f.key} id={item.id} field={f} present={item.secret_fields.includes(f.key)} />)}

        {rows.length > 0 && (
          <table className="w-full text-[13px]" data-testid="detail-fields">
            <tbody>
              {rows.map((f) => (
                <tr key={f.key} className="border-t border-[var(--line)] first:border-t-0">
                  <th scope="row" className="w-32 py-2 text-left font-normal text-[var(--ink-3)]">
                    {fieldLabel(f)}
                  </th>
                  <td className="selectable py-2 text-[var(--ink)]">{valueOf(f)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}

        {endpoints.length > 0 && (
          <section className="flex flex-col gap-1.5">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">协议入口</h3>
            {endpoints.map(([label, url]) => (
              <p key={label} className="text-[12.5px] text-[var(--ink-2)]">
                {label} <span className="selectable font-mono break-all">{url}</span>
              </p>
            ))}
            {text(data.base_url) && <p className="text-[12px] text-[var(--ink-3)]">填了 Base URL，指定给工具时以它为准。</p>}
            {variant?.note && <p className="text-[12px] text-[var(--amber)]">{variant.note}</p>}
          </section>
        )}

        {tags.length > 0 && (
          <section className="flex flex-col gap-1.5">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">标签</h3>
            <div className="flex flex-wrap gap-1.5">
              {tags.map((t) => (
                <ToneChip key={t}>#{t}</ToneChip>
              ))}
            </div>
          </section>
        )}
        {notes && (
          <section className="flex flex-col gap-1.5">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">备注</h3>
            <p className="selectable text-[13px] whitespace-pre-wrap text-[var(--ink)]">{notes}</p>
          </section>
        )}
        <p className="flex items-center gap-1.5 text-[12px] text-[var(--ink-3)]">
          <ShieldCheck aria-hidden size={14} className="text-[var(--green)]" />
          内容用 XChaCha20-Poly1305 加密保存在本机，锁定后界面不保留任何明文。
        </p>
      </div>

      <ConfirmDialog
        open={asking}
        onOpenChange={setAsking}
        title={`删除「${title}」？`}
        description="条目会移到回收站，之后可以恢复。"
        actionLabel="移到回收站"
        onConfirm={() => void remove()}
      />
    </div>
  );
}

// "AI 余量": every AI subscription with what its last measurement found, the
// local coding tools whose logins can be borrowed, and one-click additions.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Gauge, Plus, RefreshCw } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { EmptyState, PageHeader } from '@/components/PageFrame';
import { ToneDot, TOOL_INK, ToolGuideDialog } from '@/components/quota/ToolGuide';
import { localToolChipText, localToolStatus, toolEntry, type ToolStatus } from '@/components/quota/tools';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { useQuotaList, useQuotaTools } from '@/hooks/useQuota';
import { cx } from '@/lib/cx';
import { BALANCE_PROVIDER } from '@/lib/quota';
import { toastError } from '@/lib/notify';
import { QuotaCard } from './QuotaCard';
import { SubscriptionEditor } from './SubscriptionEditor';

/** A subscription the back end offers to add: a detected login or an unlinked key. */
export interface Suggestion {
  provider: string;
  credential_ref: string;
  name: string;
  source: string;
}

/** A card chosen in the search keeps its ring this long. */
export const HIGHLIGHT_MS = 1_600;

type EditorTarget = { id: string | null } | null;

/** The suggestions, read with the first list and whenever the number of subscriptions changes; `reads` counts the answers. */
function useSuggestions(count: number | null): { list: Suggestion[]; reads: number } {
  const [state, setState] = useState<{ list: Suggestion[]; reads: number }>({ list: [], reads: 0 });
  useEffect(() => {
    // Asked once the list has answered, so its count does not ask a second time.
    if (count === null) return;
    let live = true;
    const settle = (list: Suggestion[]) => live && setState((s) => ({ list, reads: s.reads + 1 }));
    (api.quotaSuggestions() as Promise<Suggestion[]>).then(settle, () => settle([]));
    return () => {
      live = false;
    };
  }, [count]);
  return state;
}

export default function QuotaPage({ focusId, onFocusHandled }: { focusId: string | null; onFocusHandled: () => void }) {
  const { rows, error, reload } = useQuotaList();
  const { tools } = useQuotaTools();
  const { list: suggestions, reads: suggestionReads } = useSuggestions(rows?.length ?? null);
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [guide, setGuide] = useState<{ tool: string; rejected: boolean } | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [adding, setAdding] = useState<ReadonlySet<string>>(new Set());
  const cards = useRef(new Map<string, HTMLElement>());

  const loaded = rows !== null;
  const checking = rows?.some((r) => r.checking) ?? false;

  // A card chosen elsewhere: ring it for a moment and bring it into view.
  useEffect(() => {
    if (!focusId || !loaded) return;
    setHighlighted(focusId);
    cards.current.get(focusId)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    onFocusHandled();
  }, [focusId, loaded, onFocusHandled]);
  useEffect(() => {
    if (!highlighted) return;
    const t = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
    return () => clearTimeout(t);
  }, [highlighted]);

  const refresh = useCallback((ids: string[]) => void api.quotaRefresh(ids, true).catch(toastError), []);
  const refreshOne = useCallback((id: string) => refresh([id]), [refresh]);
  const edit = useCallback((id: string) => setEditor({ id }), []);
  const openGuide = useCallback((tool: string, rejected: boolean) => setGuide({ tool, rejected }), []);
  const mountCard = useCallback((id: string, el: HTMLElement | null) => {
    if (el) cards.current.set(id, el);
    else cards.current.delete(id);
  }, []);

  // A suggestion's button stays off from its press until the suggestions are
  // read again: a second press before that would add the same one twice.
  const pending = useRef(new Set<string>());
  useEffect(() => {
    pending.current.clear();
    setAdding(new Set());
  }, [suggestionReads]);
  const addSuggestion = (s: Suggestion) => {
    const key = s.credential_ref;
    if (pending.current.has(key)) return;
    pending.current.add(key);
    setAdding(new Set(pending.current));
    const data = {
      name: s.name,
      provider: s.provider,
      credential_ref: s.credential_ref,
      alert_threshold: s.provider === BALANCE_PROVIDER ? 10 : 20,
    };
    (api.createItem('ai_subscription', data) as Promise<{ id?: string } | null>).then(
      (item) => {
        toast.success(`已添加 ${s.name}`);
        if (item?.id) api.quotaRefresh([item.id], true).catch(() => {});
      },
      (e: unknown) => {
        pending.current.delete(key);
        setAdding(new Set(pending.current));
        toastError(e);
      },
    );
  };

  const openNew = () => setEditor({ id: null });

  return (
    <div className="scroll-thin flex h-full min-h-0 flex-col gap-5 overflow-y-auto p-8" data-page="quota">
      <PageHeader
        title="AI 余量"
        count={rows?.length}
        subtitle="解锁后在后台定时查询各订阅的用量，快照只存本机，不同步"
        actions={
          <>
            {rows && rows.length > 0 && (
              <Button variant="outline" disabled={checking} onClick={() => refresh([])}>
                <RefreshCw size={15} className={cx(checking && 'animate-spin')} />
                全部刷新
              </Button>
            )}
            <Button onClick={openNew}>
              <Plus size={15} />
              添加订阅
            </Button>
          </>
        }
      />

      {tools.length > 0 && <LocalToolChips tools={tools} onOpen={(tool) => setGuide({ tool, rejected: false })} />}

      {rows && rows.length > 0 && suggestions.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 rounded-[var(--radius)] border border-dashed border-[var(--line-strong)] px-3 py-2" data-suggestions>
          <span className="text-[12.5px] text-[var(--ink-3)]">还可以添加：</span>
          {suggestions.map((s) => (
            <Button
              key={s.credential_ref}
              variant="outline"
              size="sm"
              disabled={adding.has(s.credential_ref)}
              onClick={() => addSuggestion(s)}
            >
              <Plus size={13} />
              {`${s.name} · ${s.source}`}
            </Button>
          ))}
        </div>
      )}

      {!loaded && error !== null && error !== undefined && (
        <section className="card flex flex-col items-center gap-3 px-6 py-10 text-center" data-list-error>
          <p className="text-[13px] text-[var(--red)]">读取订阅失败：{errorMessage(error)}</p>
          <Button variant="outline" size="sm" onClick={reload}>
            重试
          </Button>
        </section>
      )}

      {rows && rows.length === 0 && (
        <section className="card">
          <EmptyState
            icon={<Gauge size={24} />}
            title="还没有订阅"
            text="Claude 和 ChatGPT / Codex 借用本机 CLI 的登录（安装和登录方法见上方“本机 CLI”）；Kimi Code、GLM Coding Plan、OpenCode Go 和 DeepSeek 关联保险库里的 API Key；其他服务可以手动记下续费日。"
            action={
              <div className="flex flex-wrap justify-center gap-2" data-empty-actions>
                {suggestions.map((s) => (
                  <Button
                    key={s.credential_ref}
                    variant="outline"
                    disabled={adding.has(s.credential_ref)}
                    onClick={() => addSuggestion(s)}
                  >
                    {s.name}
                    <span className="text-[11.5px] font-normal text-[var(--ink-3)]">{s.source}</span>
                  </Button>
                ))}
                {suggestions.length > 0 ? (
                  <Button variant="ghost" onClick={openNew}>
                    手动添加…
                  </Button>
                ) : (
                  <Button onClick={openNew}>添加订阅</Button>
                )}
              </div>
            }
          />
        </section>
      )}

      {rows && rows.length > 0 && (
        <div className="grid gap-4" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(320px, 1fr))' }} data-cards>
          {rows.map((row) => (
            <QuotaCard
              key={row.id}
              row={row}
              highlighted={highlighted === row.id}
              onRefresh={refreshOne}
              onEdit={edit}
              onGuide={openGuide}
              onMount={mountCard}
            />
          ))}
        </div>
      )}

      <SubscriptionEditor open={editor !== null} id={editor?.id ?? null} onClose={() => setEditor(null)} />
      <ToolGuideDialog tools={tools} toolKey={guide?.tool ?? null} rejected={guide?.rejected ?? false} onClose={() => setGuide(null)} />
    </div>
  );
}

function LocalToolChips({ tools, onOpen }: { tools: readonly ToolStatus[]; onOpen: (tool: string) => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2" data-tools>
      <span className="text-[12px] font-medium text-[var(--ink-3)]">本机 CLI</span>
      {tools.map((t) => {
        const line = localToolStatus(t);
        return (
          <Tooltip key={t.source} label={line.text}>
            <button
              type="button"
              data-tool={t.source}
              data-state={t.state}
              onClick={() => onOpen(t.source)}
              className="inline-flex h-7 items-center gap-1.5 rounded-full border border-[var(--line)] bg-[var(--card)] px-2.5 text-[12px] outline-none hover:bg-[var(--bg-soft)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
            >
              <ToneDot tone={line.tone} />
              <span className="text-[var(--ink)]">{toolEntry(t.source)?.name ?? t.source}</span>
              <span style={{ color: TOOL_INK[line.tone] }}>{localToolChipText(t)}</span>
            </button>
          </Tooltip>
        );
      })}
    </div>
  );
}

// "从 GitHub / GitLab / Gitee 导入": the account's repositories, read with a
// token kept in the vault, and the chosen ones added to the list. The token
// itself never reaches the page: the back end reads it from the item.

import { memo, useEffect, useMemo, useState } from 'react';
import { Archive, GitFork, KeyRound, Lock } from 'lucide-react';
import { api } from '@/bridge';
import { CheckBox } from '@/components/CheckBox';
import { ListNote, ListPane, useListRead } from './ListPane';
import { FilterChip } from '@/components/FilterChip';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import { useItems } from '@/hooks';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import { providerLabel } from '@/lib/providers';
import { HOSTING_PROVIDERS, type RepoGroup } from '@/lib/repos';
import { useVirtualRows } from '@/lib/virtualRows';
import { GroupPlacementSelect } from './GroupPlacementSelect';
import {
  addressHint,
  hostingEntries,
  importToast,
  initialSelection,
  livePlacement,
  masterState,
  rowsToImport,
  tokenHostLabel,
  toggleVisible,
  visibleRows,
  type AddressKind,
  type ImportSummary,
  type Placement,
  type RemoteRow,
} from './importModel';

/** What the dialog keeps between openings (rows, error and filter do not stay). */
export interface HostingPrefs {
  tokenId: string | null;
  kind: AddressKind;
  hideForks: boolean;
  hideArchived: boolean;
  placement: Placement;
}

const ADDRESS_KINDS = [
  { value: 'ssh', label: 'SSH 地址' },
  { value: 'https', label: 'HTTPS 地址' },
] as const;

export function HostingImportDialog({
  groups,
  prefs,
  onPrefs,
  onClose,
}: {
  groups: readonly RepoGroup[];
  prefs: HostingPrefs;
  onPrefs: (patch: Partial<HostingPrefs>) => void;
  onClose: () => void;
}) {
  // API keys are loaded only while this dialog is open (it is mounted only then).
  const keys = useItems({ type: 'api_key' });
  const tokens = useMemo(() => keys.rows.filter((k) => HOSTING_PROVIDERS.includes((k.provider ?? '').toLowerCase())), [keys.rows]);
  const token = tokens.find((t) => t.id === prefs.tokenId) ?? tokens[0] ?? null;

  const { rows, selected, setSelected, loading, error, read: readList } = useListRead<RemoteRow>(initialSelection);
  const [importing, setImporting] = useState(false);
  const [filter, setFilter] = useState('');

  const read = (id: string) => {
    onPrefs({ tokenId: id });
    return readList(async () => (await api.repoRemoteList(id)) as RemoteRow[]);
  };

  const visible = useMemo(
    () => (rows ? visibleRows(rows, { hideForks: prefs.hideForks, hideArchived: prefs.hideArchived, text: filter }) : []),
    [rows, prefs.hideForks, prefs.hideArchived, filter],
  );
  const chosen = useMemo(() => rowsToImport(visible, selected), [visible, selected]);
  const master = masterState(visible, selected);
  const placement = livePlacement(prefs.placement, groups);

  const toggle = (name: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (!next.delete(name)) next.add(name);
      return next;
    });

  const doImport = async () => {
    if (!token || chosen.length === 0) return;
    setImporting(true);
    try {
      const entries = hostingEntries(chosen, { kind: prefs.kind, placement, tokenId: token.id, provider: token.provider });
      const summary = (await api.repoImport(entries)) as ImportSummary;
      const t = importToast(summary);
      toast.success(t.title, t.description ? { description: t.description } : undefined);
      onClose();
    } catch (e) {
      toastError(e);
    } finally {
      setImporting(false);
    }
  };

  const noTokens = keys.loaded && tokens.length === 0;

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={720} unblurred className="flex flex-col" style={{ height: 'min(680px, 86vh)' }} data-dialog="hosting-import">
        <DialogHeader>
          <DialogTitle>从 GitHub / GitLab / Gitee 导入</DialogTitle>
          <DialogDescription>用保险库里的 Token 读取“我的仓库”列表。Token 只在本机使用，不经过界面。</DialogDescription>
        </DialogHeader>

        {noTokens ? (
          <NoTokens />
        ) : (
          <>
            <div className="flex flex-wrap items-center gap-2">
              <select
                aria-label="Token"
                className="field-select h-8 w-56"
                value={token?.id ?? ''}
                disabled={loading}
                onChange={(e) => e.target.value && void read(e.target.value)}
              >
                {!token && <option value="">选择 Token</option>}
                {tokens.map((t) => (
                  <option key={t.id} value={t.id}>
                    {`${t.title} · ${providerLabel(t.provider)}`}
                  </option>
                ))}
              </select>
              <Button
                size="sm"
                variant={rows === null ? 'primary' : 'outline'}
                disabled={loading || !token}
                onClick={() => token && void read(token.id)}
              >
                {loading && <Spinner size={13} />}
                {rows === null ? '读取仓库列表' : '重新读取'}
              </Button>
              {token && <TokenHostLabel key={token.id} id={token.id} provider={token.provider} />}
              <SegmentedChoice
                className="ml-auto"
                label="地址类型"
                options={ADDRESS_KINDS}
                value={prefs.kind}
                onChange={(kind) => onPrefs({ kind })}
              />
            </div>

            {rows !== null && (
              <div className="mt-3 flex items-center gap-2" data-testid="hosting-bar">
                <CheckBox
                  label="全选"
                  checked={master.checked}
                  disabled={master.disabled}
                  onChange={(on) => setSelected((s) => toggleVisible(s, visible, on))}
                />
                <input
                  type="search"
                  aria-label="筛选"
                  placeholder="筛选"
                  spellCheck={false}
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                  className="h-8 w-48 rounded-[10px] bg-[var(--card)] px-3 text-[13px] text-[var(--ink)] ring-1 ring-[var(--line)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
                />
                <FilterChip active={prefs.hideForks} onClick={() => onPrefs({ hideForks: !prefs.hideForks })}>
                  隐藏 fork
                </FilterChip>
                <FilterChip active={prefs.hideArchived} onClick={() => onPrefs({ hideArchived: !prefs.hideArchived })}>
                  隐藏已归档
                </FilterChip>
                <span className="ml-auto text-[12px] text-[var(--ink-3)]">{`共 ${rows.length} 个`}</span>
              </div>
            )}

            <ListPane testId="hosting-list" error={error} busy={loading ? '正在读取…' : null}>
              {rows === null ? (
                !error && <ListNote>选择 Token 后读取仓库列表</ListNote>
              ) : (
                <RemoteRows rows={visible} selected={selected} onToggle={toggle} />
              )}
            </ListPane>
          </>
        )}

        <div className="mt-4 flex flex-wrap items-center gap-3">
          {!noTokens && (
            <p className="min-w-0 flex-1 text-[12px] text-[var(--ink-3)]" data-testid="address-hint">
              {addressHint(prefs.kind, token?.provider)}
            </p>
          )}
          <div className="ml-auto flex items-center gap-2">
            <GroupPlacementSelect groups={groups} value={placement} onChange={(p) => onPrefs({ placement: p })} />
            <Button variant="outline" onClick={onClose}>
              取消
            </Button>
            <Button disabled={chosen.length === 0 || importing} onClick={() => void doImport()}>
              {importing && <Spinner size={13} />}
              {importing ? '导入中…' : `导入 ${chosen.length} 个`}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function NoTokens() {
  return (
    <div className="flex min-h-0 flex-1 flex-col items-center justify-center rounded-[10px] px-8 text-center ring-1 ring-[var(--line)]" data-testid="no-tokens">
      <KeyRound aria-hidden size={24} className="mb-3 text-[var(--brand)]" />
      <p className="text-[15px] font-semibold text-[var(--ink)]">先添加一个平台 Token</p>
      <p className="mt-2 max-w-[30rem] text-[13px] leading-relaxed text-[var(--ink-3)]">
        在“API 密钥”里新建一项，服务选 GitHub、GitLab 或 Gitee，Key 填一个能读取仓库的 Token：GitHub 用 Personal access token（classic 勾选
        repo，fine-grained 给 Metadata 只读），GitLab 用带 read_api 权限的 Personal access token，Gitee 用勾选 projects 的私人令牌。自建的 GitLab 或
        GitHub Enterprise 在“部署方式”里选自托管，并填写服务器地址。
      </p>
    </div>
  );
}

/** "官方 · github.com" or "自托管 · {address}", from the token item's server address. */
function TokenHostLabel({ id, provider }: { id: string; provider: string | null }) {
  const [base, setBase] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.getItem(id).then(
      (item) => live && setBase(String((item as { data?: { base_url?: unknown } } | null)?.data?.base_url ?? '')),
      // A failed read shows the official form.
      () => live && setBase(''),
    );
    return () => void (live = false);
  }, [id]);
  const label = tokenHostLabel(base, provider);
  if (!label.host) return null;
  return (
    <span className="text-[12px] text-[var(--ink-3)]" title={label.title} data-testid="token-host">
      {label.prefix}
      <span className="font-mono">{label.host}</span>
    </span>
  );
}

const RemoteRows = memo(function RemoteRows({
  rows,
  selected,
  onToggle,
}: {
  rows: readonly RemoteRow[];
  selected: ReadonlySet<string>;
  onToggle: (fullName: string) => void;
}) {
  const list = useVirtualRows({ count: rows.length, estimateSize: () => 52, getItemKey: (i) => rows[i]!.full_name });
  const now = Date.now();
  return (
    <ul
      ref={list.listRef}
      className="relative"
      style={{ height: list.totalSize }}
      data-testid="remote-rows"
      data-count={rows.length}
      onKeyDown={list.onKeyDown('[role=checkbox]')}
    >
      {list.rows.map((v) => {
        const r = rows[v.index]!;
        const ticked = r.exists || selected.has(r.full_name);
        const pushed = r.pushed_at ? Date.parse(r.pushed_at) : NaN;
        return (
          <li
            key={v.key}
            ref={list.measure}
            data-index={v.index}
            data-row={r.full_name}
            className="absolute inset-x-0 flex cursor-pointer items-center gap-3 border-b border-[var(--line)] px-3 py-2 hover:bg-[var(--bg-soft)]"
            style={{ top: list.top(v) }}
            onClick={() => !r.exists && onToggle(r.full_name)}
          >
            <CheckBox label={r.full_name} checked={ticked} disabled={r.exists} onChange={() => onToggle(r.full_name)} />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-1.5 text-[13px]">
                <span className="truncate font-semibold text-[var(--ink)]">{r.name}</span>
                <span className="truncate text-[var(--ink-3)]">{r.group}</span>
                {r.private && <Lock aria-label="私有" size={12} className="shrink-0 text-[var(--ink-3)]" />}
                {r.fork && <GitFork aria-label="fork" size={12} className="shrink-0 text-[var(--ink-3)]" />}
                {r.archived && <Archive aria-label="已归档" size={12} className="shrink-0 text-[var(--ink-3)]" />}
              </div>
              {r.description && <p className="truncate text-[12px] text-[var(--ink-3)]">{r.description}</p>}
            </div>
            {r.exists ? (
              <ToneChip tone="green">已在清单</ToneChip>
            ) : (
              !Number.isNaN(pushed) && <span className="shrink-0 text-[12px] text-[var(--ink-3)]">{relativeTime(pushed, now)}</span>
            )}
          </li>
        );
      })}
    </ul>
  );
});

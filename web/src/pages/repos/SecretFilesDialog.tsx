// A repository's secret files (密档): files git does not manage, such as .env
// files and certificates, kept encrypted in the vault and written back into
// the work tree. Three views: the list with each file's state and action,
// the add view over a scan of the work tree, and the comparison of one
// file's versions to settle a conflict.

import { useEffect, useId, useState, type ReactNode } from 'react';
import { ArrowLeft, FileKey, Info, KeyRound, LoaderCircle } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { CheckBox } from '@/components/CheckBox';
import { ErrorBox } from '@/components/ErrorBox';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { MoreButton } from '@/components/MoreButton';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useRepoSecrets } from '@/hooks';
import { relativeTime } from '@/lib/dates';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import type { Repo } from '@/lib/repos';
import { toneStyle } from '@/lib/tones';
import {
  addManualPath,
  canCompare,
  choosable,
  compareColumns,
  conflictSource,
  formatKb,
  normalizeManualPath,
  otherVersionLabel,
  SCOPE_CHOICES,
  scopeLabel,
  secretRowAction,
  secretStateChip,
  setCandidateScope,
  shownKeys,
  startCandidates,
  toggleCandidate,
  trackEntries,
  trackToast,
  type Candidate,
  type RowAction,
  type ScanRow,
  type SecretDiff,
  type SecretRow,
  type Side,
  type TrackSummary,
} from './secretsModel';

type View = { kind: 'list' } | { kind: 'scan' } | { kind: 'resolve'; id: string };

/** The dialog for one repository; the page mounts it afresh for each opening. */
export function SecretFilesDialog({ repo, onClose }: { repo: Repo; onClose: () => void }) {
  const [view, setView] = useState<View>({ kind: 'list' });
  const [auto, setAuto] = useState(true);
  const secrets = useRepoSecrets<SecretRow>(repo.id);
  const cloned = !!repo.local_path && repo.state === 'ok';

  // Each opening reads the mode and asks for an immediate check pass.
  useEffect(() => {
    let live = true;
    api.getSettings().then(
      (s) => {
        if (live && typeof s?.secret_auto === 'boolean') setAuto(s.secret_auto);
      },
      () => {},
    );
    api.secretCheck().catch(() => {});
    return () => {
      live = false;
    };
  }, [repo.id]);

  const toList = () => setView({ kind: 'list' });

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        width={760}
        className="flex flex-col"
        style={{ height: 'min(640px, 86vh)' }}
        data-dialog="secrets"
        data-view={view.kind}
      >
        {view.kind === 'list' && (
          <ListView
            repo={repo}
            cloned={cloned}
            auto={auto}
            secrets={secrets}
            onScan={() => setView({ kind: 'scan' })}
            onCompare={(id) => setView({ kind: 'resolve', id })}
            onClose={onClose}
          />
        )}
        {view.kind === 'scan' && <AddView repoId={repo.id} onBack={toList} />}
        {view.kind === 'resolve' && (
          <CompareView id={view.id} row={secrets.rows?.find((r) => r.id === view.id) ?? null} onBack={toList} />
        )}
      </DialogContent>
    </Dialog>
  );
}

function ViewHeader({ title, description, onBack, mono }: { title: string; description: ReactNode; onBack?: () => void; mono?: boolean }) {
  return (
    <div className="mb-4 flex items-start gap-2 pr-6">
      {onBack && (
        <button
          type="button"
          title="返回"
          aria-label="返回"
          onClick={onBack}
          className="-ml-1 inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
        >
          <ArrowLeft size={16} />
        </button>
      )}
      <div className="flex min-w-0 flex-col gap-1.5">
        <DialogTitle className={cx('break-all', mono && 'font-mono')}>{title}</DialogTitle>
        <DialogDescription>{description}</DialogDescription>
      </div>
    </div>
  );
}

function Footer({ children }: { children: ReactNode }) {
  return <div className="mt-4 flex shrink-0 items-center justify-end gap-2">{children}</div>;
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-2 py-10 text-center text-[13px] text-[var(--ink-3)]">{children}</div>;
}

// --- list ------------------------------------------------------------------

function ListView({
  repo,
  cloned,
  auto,
  secrets,
  onScan,
  onCompare,
  onClose,
}: {
  repo: Repo;
  cloned: boolean;
  auto: boolean;
  secrets: ReturnType<typeof useRepoSecrets<SecretRow>>;
  onScan: () => void;
  onCompare: (id: string) => void;
  onClose: () => void;
}) {
  const [untracking, setUntracking] = useState<SecretRow | null>(null);
  const rows = secrets.rows;

  const untrack = () => {
    const row = untracking;
    setUntracking(null);
    if (!row) return;
    api.secretUntrack(row.id).then(() => toast.success(`已停止跟踪 ${row.path}`), toastError);
  };

  let body: ReactNode;
  if (rows === null && secrets.error && !secrets.loading) {
    body = (
      <Centered>
        <p role="alert" data-testid="list-error" className="text-[var(--red)]">
          {errorMessage(secrets.error)}
        </p>
        <Button variant="outline" size="sm" onClick={secrets.reload}>
          重试
        </Button>
      </Centered>
    );
  } else if (rows === null) {
    body = (
      <Centered>
        <Spinner />
        正在读取…
      </Centered>
    );
  } else if (rows.length === 0) {
    body = (
      <Centered>
        <KeyRound aria-hidden size={24} className="text-[var(--ink-4)]" />
        <p>
          还没有跟踪任何密档。
          <br />
          扫描仓库，找出被 .gitignore 忽略的 .env、*.pem 等文件。
        </p>
        <Button variant="outline" size="sm" disabled={!cloned} onClick={onScan}>
          扫描候选文件
        </Button>
      </Centered>
    );
  } else {
    body = (
      <ul data-testid="secret-rows" className="flex flex-col gap-1">
        {rows.map((r) => (
          <SecretFileRow key={r.id} row={r} auto={auto} onCompare={() => onCompare(r.id)} onUntrack={() => setUntracking(r)} />
        ))}
      </ul>
    );
  }

  return (
    <>
      <ViewHeader
        title={`密档 · ${repo.name}`}
        description="git 不管理的 .env、证书等文件。内容加密存进保险库；多机的会写到每台 clone 了这个仓库的电脑，本机的只写回这台，其他电脑上只作备份。"
      />
      <p data-testid="secret-mode" className="mb-2 flex items-start gap-1.5 text-[12px] text-[var(--ink-3)]">
        <Info aria-hidden size={13} className="mt-0.5 shrink-0" />
        {auto
          ? '自动双向同步：本机改动自动存进保险库，保险库有新版本自动写入本机；冲突时停下等你选。'
          : '手动同步：有改动时在这里点保存或写入。可在设置 → 仓库里开启自动同步。'}
      </p>
      {!cloned && (
        <p data-testid="not-cloned-note" className="mb-2 rounded-[10px] px-3 py-2 text-[12.5px]" style={toneStyle.amber}>
          本机还没有 clone 这个仓库。clone 之后，多机密档会自动写进去。
        </p>
      )}
      <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">{body}</div>
      <Footer>
        {rows !== null && rows.length > 0 && (
          <Button variant="outline" disabled={!cloned} onClick={onScan} className="mr-auto">
            添加密档
          </Button>
        )}
        <Button variant="outline" onClick={onClose}>
          关闭
        </Button>
      </Footer>
      <ConfirmDialog
        open={untracking !== null}
        onOpenChange={(o) => !o && setUntracking(null)}
        title={untracking ? `停止跟踪 ${untracking.path}？` : ''}
        description="所有电脑都不再同步这个文件，磁盘上已有的文件保留不动。保险库里的内容进回收站，可以恢复。"
        actionLabel="停止跟踪"
        onConfirm={untrack}
      />
    </>
  );
}

/** Runs a row's command and shows its toast; failures are error toasts. */
function runAction(row: SecretRow, action: Exclude<RowAction, { kind: 'compare' }>): Promise<unknown> {
  const call =
    action.kind === 'resolve'
      ? api.secretResolve(row.id, action.choice)
      : action.kind === 'claim'
        ? api.secretSetScope(row.id, 'device')
        : api.secretExclude(row.id);
  return call.then(() => toast.success(action.done), toastError);
}

function SecretFileRow({ row, auto, onCompare, onUntrack }: { row: SecretRow; auto: boolean; onCompare: () => void; onUntrack: () => void }) {
  const [busy, setBusy] = useState(false);
  const chip = secretStateChip(row, auto);
  const action = secretRowAction(row, auto);
  const tone = row.scope === 'all' ? 'brand' : 'violet';

  const act = () => {
    if (!action) return;
    if (action.kind === 'compare') {
      onCompare();
      return;
    }
    setBusy(true);
    void runAction(row, action).finally(() => setBusy(false));
  };

  const setScope = (scope: 'all' | 'device') =>
    api.secretSetScope(row.id, scope).then(() => toast.success(scope === 'device' ? '已改为本机：其他电脑不再写入' : '已改为多机'), toastError);

  return (
    <li data-secret={row.path} className="flex items-center gap-3 rounded-xl px-2 py-2 hover:bg-[var(--bg-soft)]">
      <div aria-hidden className="flex size-9 shrink-0 items-center justify-center rounded-[10px]" style={toneStyle[tone]}>
        <FileKey size={17} />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="selectable truncate font-mono text-[13px] text-[var(--ink)]">{row.path}</span>
          <ToneChip tone={tone} className="h-[18px] shrink-0 px-1.5 text-[10.5px]">
            {scopeLabel(row)}
          </ToneChip>
        </div>
        <div data-testid="secret-line" className="truncate text-[11.5px] text-[var(--ink-3)]">
          {formatKb(row.size)}
          {row.edited_on ? ` · ${row.edited_on} 修改` : ''}
          {` · ${relativeTime(row.updated_at)}`}
          {row.conflict ? ` · 另一版来自 ${conflictSource(row)}` : ''}
        </div>
        {row.state?.kind === 'blocked' && row.state.reason && (
          <div data-testid="secret-reason" className="text-[11.5px] text-[var(--red)]">
            {row.state.reason}
          </div>
        )}
      </div>
      <span data-testid="secret-chip">
        <ToneChip tone={chip.tone}>{chip.text}</ToneChip>
      </span>
      {action && (
        <Button variant={action.kind === 'compare' ? 'primary' : 'outline'} size="sm" disabled={busy} onClick={act}>
          {busy && <Spinner size={13} />}
          {action.label}
        </Button>
      )}
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <MoreButton className="hover:bg-[var(--card)]" />
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="min-w-[9rem]">
          {row.scope === 'all' ? (
            <DropdownMenuItem onSelect={() => void setScope('device')}>改为本机</DropdownMenuItem>
          ) : (
            <DropdownMenuItem onSelect={() => void setScope('all')}>改为多机</DropdownMenuItem>
          )}
          {canCompare(row) && <DropdownMenuItem onSelect={onCompare}>对比版本…</DropdownMenuItem>}
          <DropdownMenuSeparator />
          <DropdownMenuItem variant="destructive" onSelect={onUntrack}>
            停止跟踪
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}

// --- add -------------------------------------------------------------------

function AddView({ repoId, onBack }: { repoId: string; onBack: () => void }) {
  const [list, setList] = useState<readonly Candidate[]>([]);
  const [scanning, setScanning] = useState(true);
  const [error, setError] = useState('');
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const ids = useId();

  useEffect(() => {
    let live = true;
    api.secretScan(repoId).then(
      (answer) => {
        if (!live) return;
        const found = startCandidates(Array.isArray(answer) ? (answer as ScanRow[]) : []);
        // Paths typed meanwhile stay after the found ones.
        setList((typedMeanwhile) => [...found, ...typedMeanwhile.filter((c) => !found.some((f) => f.path === c.path))]);
        setScanning(false);
      },
      (e: unknown) => {
        if (!live) return;
        setError(errorMessage(e));
        setScanning(false);
      },
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const addTyped = () => {
    if (!normalizeManualPath(typed)) return;
    setList((cur) => addManualPath(cur, typed));
    setTyped('');
  };

  const entries = trackEntries(list);
  const add = async () => {
    if (busy || entries.length === 0) return;
    setBusy(true);
    try {
      const summary = (await api.secretTrack(repoId, entries)) as TrackSummary;
      const t = trackToast(summary);
      toast[t.tone](t.title, t.description ? { description: <span className="whitespace-pre-line">{t.description}</span> } : undefined);
      if (summary.added > 0) onBack();
    } catch (e) {
      toastError(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <ViewHeader
        title="添加密档"
        description="按设置里的文件名模式找出没有被 git 跟踪的文件（不进入 node_modules、target 等目录）。没被 .gitignore 忽略的，添加时会写进本机的 .git/info/exclude，防止误提交。"
        onBack={onBack}
      />
      <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
        {error && (
          <div className="mb-2">
            <ErrorBox message={error} />
          </div>
        )}
        {scanning ? (
          <Centered>
            <Spinner />
            正在扫描…
          </Centered>
        ) : (
          list.length === 0 &&
          !error && <p className="py-6 text-center text-[13px] text-[var(--ink-3)]">没有找到候选文件，可以在下面手动输入路径</p>
        )}
        <ul data-testid="scan-rows" className="flex flex-col gap-1">
          {list.map((c, i) => {
            const id = `${ids}-${i}`;
            const can = choosable(c);
            return (
              <li
                key={c.path}
                data-candidate={c.path}
                onClick={() => can && setList((cur) => toggleCandidate(cur, c.path))}
                className={cx('flex items-center gap-3 rounded-xl px-2 py-2', can && 'cursor-pointer hover:bg-[var(--bg-soft)]')}
              >
                <CheckBox
                  checked={c.tracked_id !== null || (can && c.selected)}
                  disabled={!can}
                  labelledBy={id}
                  onChange={() => setList((cur) => toggleCandidate(cur, c.path))}
                />
                <div className="min-w-0 flex-1">
                  <div id={id} className="truncate font-mono text-[13px] text-[var(--ink)]">
                    {c.path}
                  </div>
                  {(c.size > 0 || (!c.ignored && c.tracked_id === null)) && (
                    <div className="text-[11.5px] text-[var(--ink-3)]">
                      {c.size > 0 && formatKb(c.size)}
                      {c.size > 0 && !c.ignored && c.tracked_id === null && ' · '}
                      {!c.ignored && c.tracked_id === null && (
                        <span data-testid="not-ignored" className="text-[var(--amber)]">
                          没被 git 忽略，会加进本机排除
                        </span>
                      )}
                    </div>
                  )}
                </div>
                {c.tracked_id !== null ? (
                  <ToneChip tone="green">已跟踪</ToneChip>
                ) : c.too_large ? (
                  <ToneChip tone="red">超过 256 KB</ToneChip>
                ) : (
                  <div onClick={(e) => e.stopPropagation()}>
                    <SegmentedChoice
                      label={`${c.path} 的范围`}
                      options={SCOPE_CHOICES}
                      value={c.scope}
                      onChange={(scope) => setList((cur) => setCandidateScope(cur, c.path, scope))}
                    />
                  </div>
                )}
              </li>
            );
          })}
        </ul>
        <div className="mt-3 flex gap-2">
          <Input
            aria-label="手动添加路径"
            className="font-mono"
            spellCheck={false}
            placeholder="手动添加：仓库内的相对路径，如 config/secrets.yml"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addTyped();
              }
            }}
          />
          <Button variant="outline" className="shrink-0 whitespace-nowrap" disabled={typed.trim() === ''} onClick={addTyped}>
            加入列表
          </Button>
        </div>
      </div>
      <Footer>
        <span className="mr-auto text-[12px] text-[var(--ink-3)]">“本机”只写回这台电脑；带 .local 的文件默认本机</span>
        <Button variant="outline" onClick={onBack}>
          取消
        </Button>
        <Button disabled={busy || entries.length === 0} onClick={() => void add()}>
          {busy && <Spinner size={14} />}
          {busy ? '添加中…' : `添加 ${entries.length} 个`}
        </Button>
      </Footer>
    </>
  );
}

// --- compare ---------------------------------------------------------------

function CompareView({ id, row, onBack }: { id: string; row: SecretRow | null; onBack: () => void }) {
  const [diff, setDiff] = useState<SecretDiff | null>(null);
  const [error, setError] = useState('');
  const [allKeys, setAllKeys] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const updatedAt = row?.updated_at;
  const gone = row === null;

  // A resolution elsewhere changes `updated_at`: compare again.
  useEffect(() => {
    if (gone) return;
    let live = true;
    setDiff(null);
    setError('');
    api.secretDiff(id).then(
      (d) => live && setDiff(d as SecretDiff),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [id, updatedAt, gone]);

  if (!row) return <ViewHeader title="处理冲突" description="这个密档已经不在了" onBack={onBack} />;

  const other = otherVersionLabel(row);
  const choose = async (choice: Side) => {
    setChoosing(true);
    try {
      await api.secretResolve(id, choice);
      toast.success('已处理，其余版本存进了历史版本');
      onBack();
    } catch (e) {
      toastError(e);
    } finally {
      setChoosing(false);
    }
  };

  return (
    <>
      <ViewHeader
        title={row.path}
        mono
        onBack={onBack}
        description={
          row.conflict
            ? `两台电脑各改了一版：保险库里是较新的一版，${other} 的那版留作冲突版本。选定一版后，保险库和这台电脑的文件都改成它。`
            : '本机文件和保险库的版本不同。选定一版后，两边都改成它。'
        }
      />
      <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
        {error ? (
          <ErrorBox message={error} />
        ) : !diff ? (
          <Centered>
            <Spinner />
            正在对比…
          </Centered>
        ) : (
          <DiffBody diff={diff} otherLabel={other} allKeys={allKeys} onToggle={() => setAllKeys((a) => !a)} />
        )}
      </div>
      <Footer>
        <Button variant="outline" onClick={onBack} className="mr-auto">
          稍后处理
        </Button>
        {diff?.other && (
          <Button variant="outline" disabled={choosing} onClick={() => void choose('other')}>
            {`用 ${other} 的版本`}
          </Button>
        )}
        {diff?.disk && (
          <Button variant="outline" disabled={choosing} onClick={() => void choose('disk')}>
            用本机版本
          </Button>
        )}
        <Button disabled={choosing || !diff} onClick={() => void choose('vault')}>
          {choosing && <LoaderCircle aria-hidden size={14} className="animate-spin" />}
          用保险库版本
        </Button>
      </Footer>
    </>
  );
}

function DiffBody({ diff, otherLabel, allKeys, onToggle }: { diff: SecretDiff; otherLabel: string; allKeys: boolean; onToggle: () => void }) {
  const columns = compareColumns(diff, otherLabel);
  const keys = shownKeys(diff.keys, allKeys);
  return (
    <div className="flex flex-col gap-3">
      <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${columns.length}, minmax(0, 1fr))` }}>
        {columns.map((c) => (
          <div key={c.side} data-version={c.side} className="rounded-[10px] border border-[var(--line)] px-3 py-2">
            <div className="text-[12.5px] font-medium text-[var(--ink)]">{c.label}</div>
            <div className="text-[11.5px] text-[var(--ink-3)]">{`${formatKb(c.version.size)} · ${c.version.lines} 行`}</div>
            {c.version.edited_on && (
              <div className="text-[11.5px] text-[var(--ink-3)]">
                {`${c.version.edited_on} 修改${c.version.at ? ` · ${relativeTime(c.version.at)}` : ''}`}
              </div>
            )}
          </div>
        ))}
      </div>
      {diff.keys.length > 0 ? (
        <div>
          <table data-testid="diff-keys" className="w-full table-fixed text-[12px]">
            <thead>
              <tr className="text-left text-[var(--ink-3)]">
                <th className="px-2 py-1 font-medium">键</th>
                {columns.map((c) => (
                  <th key={c.side} className="px-2 py-1 font-medium">
                    {c.label}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {keys.rows.map((k) => (
                <tr key={k.key} data-key={k.key} data-same={k.same} style={k.same ? undefined : { background: 'var(--amber-soft)' }}>
                  <td className="truncate px-2 py-1 font-mono text-[var(--ink)]">{k.key}</td>
                  {columns.map((c) => {
                    const value = k[c.side];
                    return (
                      <td key={c.side} className="truncate px-2 py-1 font-mono text-[var(--ink-2)]">
                        {value ?? <span className="text-[var(--ink-4)]">（无）</span>}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
          {keys.rows.length === 0 && (
            <p className="px-2 py-2 text-[12.5px] text-[var(--ink-3)]">所有键的值都相同，只有注释、空行或顺序不同</p>
          )}
          {keys.same > 0 && (
            <button type="button" onClick={onToggle} className="mt-1 px-2 text-[12px] text-[var(--brand-ink)] hover:underline">
              {allKeys ? '只看不同的键' : `另有 ${keys.same} 个键相同，展开`}
            </button>
          )}
        </div>
      ) : (
        <p className="text-[12.5px] text-[var(--ink-3)]">不是 KEY=VALUE 格式，无法逐项对比，只能按大小和修改时间判断。</p>
      )}
      <p className="text-[11.5px] text-[var(--ink-3)]">值只显示末 4 位，用来分辨是不是同一个值。</p>
    </div>
  );
}

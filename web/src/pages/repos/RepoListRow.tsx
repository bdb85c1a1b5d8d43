// One repository in the list: the row opens the editor; its buttons and
// menu act on the repository without opening it.

import { memo, type ReactNode, type Ref } from 'react';
import { Code2, Download, FolderGit2, FolderOpen, KeyRound, SquareTerminal } from 'lucide-react';
import { AheadBehindMarks, BranchLabel, RepoStateChip } from '@/components/repos/RepoMarks';
import { MoreButton } from '@/components/MoreButton';
import { Button } from '@/components/ui/button';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { relativeTime } from '@/lib/dates';
import { homeRelative } from '@/lib/files';
import { fileBrowserWord } from '@/lib/platform';
import { OP_LABELS, outcomeText, outcomeTone, repoStateChip, showsLastOp, type Repo, type RepoOp } from '@/lib/repos';
import { toneStyle } from '@/lib/tones';
import type { SecretCount } from './model';

export type OpenTarget = 'terminal' | 'editor' | 'folder';

export interface RowActions {
  open: (id: string) => void;
  run: (op: RepoOp, id: string) => void;
  openIn: (id: string, target: OpenTarget) => void;
  copy: (text: string, what: 'url' | 'path') => void;
  setHidden: (repo: Repo, hidden: boolean) => void;
  remove: (id: string) => void;
  secrets: (id: string) => void;
}

/** A small icon button with a plain title: lists hold thousands of rows. */
function RowIcon({ label, disabled, onClick, children }: { label: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-30"
    >
      {children}
    </button>
  );
}

export const RepoListRow = memo(function RepoListRow({
  repo,
  home,
  secrets,
  now,
  actions,
  index,
  top,
  ref,
}: {
  repo: Repo;
  home: string;
  secrets: SecretCount | undefined;
  now: number;
  actions: RowActions;
  index: number;
  top: number;
  ref: Ref<HTMLLIElement>;
}) {
  const chip = repoStateChip(repo);
  const cloned = !!repo.local_path;
  const ok = repo.state === 'ok';
  const busy = repo.running !== null && repo.running !== undefined;
  const last = showsLastOp(repo, now) ? repo.last_op : null;
  return (
    <li
      ref={ref}
      data-index={index}
      data-row={repo.id}
      className="absolute top-0 left-0 w-full"
      style={{ transform: `translateY(${top}px)` }}
    >
      <div className="flex items-center gap-2 rounded-xl hover:bg-[var(--bg-soft)]">
        <div
          role="button"
          tabIndex={0}
          onClick={() => actions.open(repo.id)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.target === e.currentTarget) actions.open(repo.id);
          }}
          className="flex min-w-0 flex-1 items-center gap-3 rounded-xl px-3 py-2.5 outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
        >
          <div
            aria-hidden
            data-tone={chip.tone}
            className="flex size-9 shrink-0 items-center justify-center rounded-[10px]"
            style={toneStyle[chip.tone]}
          >
            <FolderGit2 size={17} />
          </div>
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="truncate text-[13.5px] font-medium text-[var(--ink)]">{repo.name}</span>
              {repo.group && <span className="shrink-0 text-[11px] text-[var(--ink-3)]">{repo.group}</span>}
              {secrets && secrets.count > 0 && (
                // Opens the secret files, not the editor; the menu's "密档" is the keyboard's way there.
                <span
                  data-testid="secret-badge"
                  title={secrets.attention > 0 ? `${secrets.attention} 个密档待处理` : `${secrets.count} 个密档`}
                  onClick={(e) => {
                    e.stopPropagation();
                    actions.secrets(repo.id);
                  }}
                  className="inline-flex shrink-0 cursor-pointer items-center gap-0.5 rounded-full px-1.5 text-[10.5px] font-medium"
                  style={toneStyle[secrets.attention > 0 ? 'red' : 'gray']}
                >
                  <KeyRound aria-hidden size={10} />
                  {secrets.attention > 0 ? secrets.attention : secrets.count}
                </span>
              )}
              {cloned && !repo.auto_pull && <span className="shrink-0 text-[11px] text-[var(--ink-4)]">不参与批量 Pull</span>}
            </div>
            <div data-testid="row-path" className="truncate font-mono text-[11.5px] text-[var(--ink-3)]">
              {cloned
                ? homeRelative(repo.local_path!, home)
                : `未 clone · 将放到 ${homeRelative(repo.clone_target ?? '', home)}`}
            </div>
            {repo.error && (
              <div data-testid="row-error" className="truncate text-[11.5px] text-[var(--red)]">
                {repo.error}
              </div>
            )}
            {last && (
              <div data-testid="row-last-op" className="truncate text-[11.5px]" style={{ color: toneStyle[outcomeTone(last.outcome)].color }}>
                {`${OP_LABELS[last.op]} ${outcomeText(last.outcome)} · ${relativeTime(last.at, now)}`}
              </div>
            )}
          </div>
          <div className="w-[120px] shrink-0 overflow-hidden">
            <BranchLabel status={repo.status} defaultBranch={repo.default_branch} className="max-w-full" />
          </div>
          <div className="flex w-[130px] shrink-0 items-center justify-end gap-2">
            <AheadBehindMarks status={repo.status} />
            <RepoStateChip repo={repo} />
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-0.5 pr-2">
          {cloned && repo.state !== 'missing' ? (
            <>
              <RowIcon label="Pull" disabled={!ok || busy} onClick={() => actions.run('pull', repo.id)}>
                <Download size={15} />
              </RowIcon>
              <RowIcon label="在终端中打开" disabled={!ok} onClick={() => actions.openIn(repo.id, 'terminal')}>
                <SquareTerminal size={15} />
              </RowIcon>
              <RowIcon label="用 VS Code 打开" disabled={!ok} onClick={() => actions.openIn(repo.id, 'editor')}>
                <Code2 size={15} />
              </RowIcon>
              <RowIcon label={`在${fileBrowserWord()}中显示`} onClick={() => actions.openIn(repo.id, 'folder')}>
                <FolderOpen size={15} />
              </RowIcon>
            </>
          ) : (
            <Button
              variant="outline"
              size="sm"
              disabled={busy || !repo.url}
              onClick={() => actions.run('clone', repo.id)}
            >
              {cloned ? '重新 Clone' : 'Clone'}
            </Button>
          )}
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <MoreButton className="hover:bg-[var(--bg-soft)]" />
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end" className="min-w-[10rem]">
              <DropdownMenuItem onSelect={() => actions.open(repo.id)}>编辑</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => actions.secrets(repo.id)}>
                {secrets && secrets.count > 0 ? `密档（${secrets.count}）` : '密档…'}
              </DropdownMenuItem>
              {cloned && (
                <DropdownMenuItem disabled={!ok || busy} onSelect={() => actions.run('fetch', repo.id)}>
                  Fetch
                </DropdownMenuItem>
              )}
              <DropdownMenuItem onSelect={() => actions.copy(repo.url, 'url')}>复制远程地址</DropdownMenuItem>
              {cloned && <DropdownMenuItem onSelect={() => actions.copy(repo.local_path!, 'path')}>复制本地路径</DropdownMenuItem>}
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={() => actions.setHidden(repo, !repo.hidden)}>
                {repo.hidden ? '取消隐藏' : '在本机隐藏'}
              </DropdownMenuItem>
              <DropdownMenuItem variant="destructive" onSelect={() => actions.remove(repo.id)}>
                删除…
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </div>
    </li>
  );
});

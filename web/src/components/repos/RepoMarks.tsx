// A repository's branch, ahead/behind marks and state chip, shared by the
// repositories page and the quick panel.

import { ArrowDown, ArrowUp, GitBranch, Loader2 } from 'lucide-react';
import type { RepoStatus } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { cx } from '@/lib/cx';
import { branchLabel, repoStateChip, type Repo } from '@/lib/repos';

/** The branch of the status, "(detached)", or the default branch; nothing when none is known. */
export function BranchLabel({
  status,
  defaultBranch,
  className,
}: {
  status: RepoStatus | null;
  defaultBranch?: string | null;
  className?: string;
}) {
  const b = branchLabel(status, defaultBranch);
  if (!b) return null;
  return (
    <span
      data-testid="branch"
      title={b.text}
      className={cx('inline-flex min-w-0 items-center gap-1 font-mono text-[11.5px] text-[var(--ink-3)]', className)}
    >
      <GitBranch aria-hidden size={12} className="shrink-0" />
      <span className="truncate">{b.text}</span>
    </span>
  );
}

/** Behind (blue, down) then ahead (violet, up); nothing when both are 0 or there is no status. */
export function AheadBehindMarks({ status }: { status: RepoStatus | null }) {
  if (!status || (status.ahead === 0 && status.behind === 0)) return null;
  return (
    <span data-testid="ahead-behind" className="inline-flex items-center gap-1.5 text-[11.5px] font-medium">
      {status.behind > 0 && (
        <span title={`落后远程 ${status.behind} 个提交`} className="inline-flex items-center text-[var(--blue)]">
          <ArrowDown aria-hidden size={12} />
          {status.behind}
        </span>
      )}
      {status.ahead > 0 && (
        <span title={`有 ${status.ahead} 个提交未推送`} className="inline-flex items-center text-[var(--violet)]">
          <ArrowUp aria-hidden size={12} />
          {status.ahead}
        </span>
      )}
    </span>
  );
}

export function RepoStateChip({ repo }: { repo: Pick<Repo, 'running' | 'local_path' | 'state' | 'error' | 'status'> }) {
  const chip = repoStateChip(repo);
  return (
    <ToneChip tone={chip.tone} className="gap-1">
      {chip.spin && <Loader2 aria-hidden size={11} className="animate-spin" />}
      <span data-testid="state-chip">{chip.text}</span>
    </ToneChip>
  );
}

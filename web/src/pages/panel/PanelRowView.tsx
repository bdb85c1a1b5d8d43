// One row of the panel's list: an account of a password list, a repository,
// a file or any other item. Its buttons do what the keys do; they show while
// the row is selected, marked or under the pointer.

import type { ReactNode } from 'react';
import { Check, Code2, Copy, Eye, EyeOff, FolderGit2, FolderOpen, Lock, NotebookText, SquareTerminal, UserRound, ArrowDownToLine, Scan } from 'lucide-react';
import type { AccountSummary, ItemSummary } from '@/bridge';
import { fileTypeGlyph } from '@/components/FileTypeTile';
import { ProviderMark } from '@/components/ProviderMark';
import { AheadBehindMarks, RepoStateChip } from '@/components/repos/RepoMarks';
import { IconButton } from '@/components/ui/icon-button';
import { cx } from '@/lib/cx';
import { expiryBadge } from '@/lib/dates';
import { categoryLabel, formatSize, homeRelative } from '@/lib/files';
import { branchLabel, type Repo } from '@/lib/repos';
import { modKeyText } from '@/lib/shortcuts';
import { toneStyle } from '@/lib/tones';
import { panelPrimaryField, type PanelRow } from './panelModel';

export interface RowActions {
  copyItem: (row: ItemSummary) => void;
  revealItem: (row: ItemSummary) => void;
  copyPassword: (note: ItemSummary, account: AccountSummary) => void;
  copyUsername: (note: ItemSummary, account: AccountSummary) => void;
  revealPassword: (note: ItemSummary, account: AccountSummary) => void;
  preview: (row: ItemSummary) => void;
  openRepo: (row: ItemSummary, target: 'editor' | 'terminal' | 'folder') => void;
  pullRepo: (row: ItemSummary) => void;
}

interface Props {
  row: PanelRow;
  selected: boolean;
  revealed: { key: string; value: string } | null;
  mark: string | null;
  repo: Repo | null;
  home: string | null;
  actions: RowActions;
}

function RowFrame({
  selected,
  active,
  onDoubleClick,
  tile,
  title,
  detail,
  buttons,
  idle,
  id,
}: {
  selected: boolean;
  /** Buttons stay shown (a copy mark is on). */
  active: boolean;
  onDoubleClick?: () => void;
  tile: ReactNode;
  title: ReactNode;
  detail: ReactNode;
  buttons?: ReactNode;
  /** Shown at the right while the buttons are not. */
  idle?: ReactNode;
  id: string;
}) {
  const showButtons = selected || active;
  return (
    <div
      data-row={id}
      data-selected={selected || undefined}
      onDoubleClick={onDoubleClick}
      className={cx('group flex min-h-[48px] items-center gap-2.5 rounded-[10px] px-2 py-1.5', selected && 'bg-[var(--brand-soft)]/70')}
    >
      {tile}
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5 text-[13px] font-medium text-[var(--ink)]">{title}</div>
        <div className="truncate text-[11.5px] text-[var(--ink-3)]" data-detail>
          {detail}
        </div>
      </div>
      {buttons && (
        <div className={cx('shrink-0 items-center gap-0.5', showButtons ? 'flex' : 'hidden group-hover:flex')} data-buttons>
          {buttons}
        </div>
      )}
      {idle && <div className={cx('shrink-0', showButtons ? 'hidden' : 'group-hover:hidden')}>{idle}</div>}
    </div>
  );
}

export function PanelRowView({ row, selected, revealed, mark, repo, home, actions }: Props) {
  const item = row.item;
  if (row.kind === 'account') {
    const a = row.account;
    const key = `${item.id}:${a.id}`;
    const shown = revealed?.key === key ? revealed.value : null;
    const name = a.title || a.host || '未命名';
    const marked = mark === `${key}:password` || mark === `${key}:username`;
    return (
      <div>
        {row.first && (
          <p className="flex items-center gap-1.5 px-2 pt-2 pb-1 text-[11.5px] text-[var(--ink-3)]" data-list-header>
            <NotebookText aria-hidden size={13} />
            <span className="truncate font-medium text-[var(--ink-2)]">{item.title}</span>
            <span className="shrink-0">· {row.total} 个账号</span>
          </p>
        )}
        <RowFrame
          id={key}
          selected={selected}
          active={marked}
          onDoubleClick={() => actions.copyPassword(item, a)}
          tile={<ProviderMark fallback={a.title || a.host || '?'} size="sm" />}
          title={
            <>
              <span className="truncate">{name}</span>
              {a.host && a.host !== name.toLowerCase() && <span className="truncate text-[11.5px] font-normal text-[var(--ink-3)]">{a.host}</span>}
            </>
          }
          detail={shown !== null ? <span className="masked selectable text-[var(--ink)]">{shown}</span> : a.username || '没有用户名'}
          buttons={
            <>
              {a.username && (
                <IconButton label={`复制账号（${modKeyText('Shift+C')}）`} onClick={() => actions.copyUsername(item, a)}>
                  {mark === `${key}:username` ? <Check size={14} /> : <UserRound size={14} />}
                </IconButton>
              )}
              <IconButton label={`显示密码（${modKeyText('R')}）`} onClick={() => actions.revealPassword(item, a)}>
                {shown !== null ? <EyeOff size={14} /> : <Eye size={14} />}
              </IconButton>
              <IconButton label="复制密码（Enter）" onClick={() => actions.copyPassword(item, a)}>
                {mark === `${key}:password` ? <Check size={14} /> : <Copy size={14} />}
              </IconButton>
            </>
          }
        />
      </div>
    );
  }

  if (row.kind === 'repo') {
    const ok = repo?.state === 'ok';
    const branch = repo ? branchLabel(repo.status, null) : null;
    const place = repo?.local_path ? `${branch ? `${branch.text} · ` : ''}${homeRelative(repo.local_path, home)}` : item.subtitle;
    return (
      <RowFrame
        id={item.id}
        selected={selected}
        active={false}
        onDoubleClick={ok ? () => actions.openRepo(item, 'editor') : undefined}
        tile={<ProviderMark fallback={item.title} size="sm" icon={<FolderGit2 />} />}
        title={
          <>
            <span className="truncate">{item.title}</span>
            <AheadBehindMarks status={repo?.status ?? null} />
          </>
        }
        detail={<span className="font-mono">{place}</span>}
        buttons={
          ok ? (
            <>
              <IconButton label={`终端（${modKeyText('T')}）`} onClick={() => actions.openRepo(item, 'terminal')}>
                <SquareTerminal size={14} />
              </IconButton>
              <IconButton label="VS Code（Enter）" onClick={() => actions.openRepo(item, 'editor')}>
                <Code2 size={14} />
              </IconButton>
              <IconButton label="文件夹" onClick={() => actions.openRepo(item, 'folder')}>
                <FolderOpen size={14} />
              </IconButton>
              <IconButton label="Pull" onClick={() => actions.pullRepo(item)}>
                <ArrowDownToLine size={14} />
              </IconButton>
            </>
          ) : undefined
        }
        idle={repo ? <RepoStateChip repo={repo} /> : undefined}
      />
    );
  }

  if (row.kind === 'file') {
    const file = item.file!;
    const Glyph = fileTypeGlyph(file.mime);
    return (
      <RowFrame
        id={item.id}
        selected={selected}
        active={false}
        onDoubleClick={() => actions.preview(item)}
        tile={
          <span aria-hidden className="inline-flex size-7 shrink-0 items-center justify-center rounded-lg" style={toneStyle.amber}>
            <Glyph size={15} />
          </span>
        }
        title={
          <>
            <span className="truncate">{item.title}</span>
            {file.sensitive && <Lock aria-label="高敏感" size={12} className="shrink-0 text-[var(--amber)]" />}
          </>
        }
        detail={`${categoryLabel(file.category)} · ${formatSize(file.size)}`}
        buttons={
          <IconButton label="预览（Enter）" onClick={() => actions.preview(item)}>
            <Scan size={14} />
          </IconButton>
        }
      />
    );
  }

  const field = panelPrimaryField(item);
  const shown = revealed?.key === item.id ? revealed.value : null;
  const badge = expiryBadge(item.expires_at);
  const note = item.type === 'note';
  return (
    <RowFrame
      id={item.id}
      selected={selected}
      active={mark === item.id}
      onDoubleClick={() => actions.copyItem(item)}
      tile={<ProviderMark provider={note ? null : item.provider} fallback={item.title} size="sm" icon={note ? <NotebookText /> : undefined} />}
      title={
        <>
          <span className="truncate">{item.title}</span>
          {badge && (badge.tone === 'red' || badge.tone === 'amber') && (
            <span className="shrink-0 rounded px-1 text-[10.5px]" style={toneStyle[badge.tone]} data-badge>
              {badge.text}
            </span>
          )}
        </>
      }
      detail={<span className={cx('masked', shown !== null && 'selectable text-[var(--ink)]')}>{shown ?? (item.subtitle || (note ? '笔记' : ''))}</span>}
      buttons={
        field ? (
          <>
            <IconButton label={`显示（${modKeyText('R')}）`} onClick={() => actions.revealItem(item)}>
              {shown !== null ? <EyeOff size={14} /> : <Eye size={14} />}
            </IconButton>
            <IconButton label="复制（Enter）" onClick={() => actions.copyItem(item)}>
              {mark === item.id ? <Check size={14} /> : <Copy size={14} />}
            </IconButton>
          </>
        ) : undefined
      }
    />
  );
}

// The accounts of a password list. Names, user names and addresses show
// openly; a password is fetched one at a time, shown for 10 seconds, or
// copied by the back end.

import { useEffect, useState, type Ref } from 'react';
import { Copy, Eye, EyeOff, ExternalLink, KeyRound, MoreHorizontal, Plus } from 'lucide-react';
import { api } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import type { LoadedItem } from '@/components/items/ItemDetailPane';
import { CountdownBar, useRevealTimer } from '@/components/items/SecretFieldBlock';
import { ProviderMark } from '@/components/ProviderMark';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { useEvents } from '@/hooks/subscribe';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { useVirtualRows } from '@/lib/virtualRows';
import { copyWholeText, TextPlaceholder } from '../NoteBody';
import { useNoteBody } from '../useNoteBody';
import { filterActive, FILTER_FROM, hostOf, matchesFilter, passwordAge, type Account } from './accountText';
import { ConvertDialog } from './ConvertDialog';
import { AccountDialog, MASKED_PASSWORD, OldPasswordsDialog, PasswordDialog } from './dialogs';

type Open =
  | { kind: 'none' }
  | { kind: 'add' }
  | { kind: 'edit'; entry: Account }
  | { kind: 'password'; entry: Account }
  | { kind: 'history'; entry: Account }
  | { kind: 'convert' }
  | { kind: 'delete'; entry: Account };

const accountsOf = (item: LoadedItem): Account[] => (Array.isArray(item.data?.entries) ? (item.data.entries as Account[]) : []);
const nameOf = (a: Account) => a.title || hostOf(a.url ?? '') || '未命名';

export function PasswordListView({ item, onChanged, autoAdd }: { item: LoadedItem; onChanged: () => void; autoAdd: boolean }) {
  const accounts = accountsOf(item);
  const body = useNoteBody(item);
  const [flags, setFlags] = useState<ReadonlySet<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [open, setOpen] = useState<Open>(() =>
    autoAdd && accounts.length === 0 && !item.secret_fields.includes('body') ? { kind: 'add' } : { kind: 'none' },
  );
  const { revealed, left, show } = useRevealTimer<{ id: string; value: string }>();
  useEvents(['vault-changed'], () => show(null));

  useEffect(() => {
    let live = true;
    (api.noteEntryFlags(item.id) as Promise<string[]>).then(
      (ids) => live && setFlags(new Set(ids)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [item.id, item.updated_at]);

  const active = filterActive(accounts.length, filter);
  const rows = active ? accounts.filter((a) => matchesFilter(a, filter)) : accounts;
  // The accounts scroll with the detail pane; only those in its view are painted.
  const list = useVirtualRows({ count: rows.length, estimateSize: () => 104, gap: 10, getItemKey: (i) => rows[i]!.id });
  const close = () => setOpen({ kind: 'none' });
  const changed = () => {
    show(null);
    onChanged();
  };

  const reveal = (a: Account) => {
    if (revealed?.id === a.id) return show(null);
    (api.noteEntryReveal(item.id, a.id) as Promise<string>).then((v) => show({ id: a.id, value: String(v) }), toastError);
  };
  const copyPassword = (a: Account) =>
    api.noteEntryCopy(item.id, a.id).then(
      () => toast.success(`已复制「${nameOf(a)}」的密码`, { description: '稍后自动清空剪贴板' }),
      toastError,
    );
  const copyUser = (a: Account) =>
    api.copyText(a.username).then(() => toast.success('已复制账号', { description: a.username }), toastError);
  const regenerate = async (a: Account) => {
    const had = flags.has(a.id);
    try {
      await api.noteEntrySetPassword(item.id, a.id, { kind: 'generate' });
      await api.noteEntryCopy(item.id, a.id);
    } catch (e) {
      toastError(e);
      return;
    }
    if (revealed?.id === a.id) show(null);
    onChanged();
    const undo = () =>
      api.noteHistoryRestore(item.id, a.id, 0).then(() => {
        toast.success('已恢复原来的密码');
        onChanged();
      }, toastError);
    toast.success(`已为「${nameOf(a)}」生成新密码并复制`, {
      description: had ? '原来的密码存进了“旧密码”，可以随时找回' : '稍后自动清空剪贴板',
      action: had ? { label: '撤销', onClick: () => void undo() } : undefined,
    });
  };
  const move = (a: Account, by: number) =>
    api.noteEntryMove(item.id, a.id, accounts.indexOf(a) + by).then(onChanged, toastError);
  const remove = (a: Account) =>
    api.noteEntryDelete(item.id, a.id).then(() => {
      toast.success(`已删除「${nameOf(a)}」`);
      changed();
    }, toastError);
  const openUrl = (a: Account) => api.noteOpenEntryUrl(a.url).catch(toastError);

  const showList = accounts.length > 0 || !body.hasText;

  return (
    <div className="flex flex-col gap-4" data-password-list>
      {body.hasText && <TextListNotice id={item.id} text={body.text} error={body.error} onConvert={() => setOpen({ kind: 'convert' })} />}

      {showList && (
        <section className="flex flex-col gap-2.5">
          <div className="flex items-center gap-3">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">
              账号 <span>{accounts.length}</span>
            </h3>
            {accounts.length >= FILTER_FROM && (
              <input
                type="search"
                aria-label="筛选"
                placeholder="筛选名称、账号、网址"
                spellCheck={false}
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
                className="h-8 min-w-0 flex-1 rounded-[10px] bg-[var(--bg-soft)] px-3 text-[12.5px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/30"
              />
            )}
            {accounts.length > 0 && (
              <Button size="sm" className="ml-auto" onClick={() => setOpen({ kind: 'add' })}>
                <Plus size={14} />
                添加账号
              </Button>
            )}
          </div>

          {accounts.length === 0 ? (
            <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-[var(--line-strong)] px-4 py-8 text-center">
              <KeyRound aria-hidden size={22} className="text-[var(--ink-3)]" />
              <p className="text-[14px] font-semibold text-[var(--ink)]">还没有账号</p>
              <p className="text-[12.5px] text-[var(--ink-3)]">账号明文显示、一键复制；密码默认隐藏，复制后自动清空剪贴板。</p>
              <Button size="sm" className="mt-1" onClick={() => setOpen({ kind: 'add' })}>
                添加第一个账号
              </Button>
            </div>
          ) : rows.length === 0 ? (
            <p className="py-6 text-center text-[13px] text-[var(--ink-3)]">没有匹配“{filter}”的账号</p>
          ) : (
            <ul ref={list.listRef} className="relative" style={{ height: list.totalSize }}>
              {list.rows.map((v) => {
                const a = rows[v.index]!;
                return (
                  <AccountRow
                    key={v.key}
                    ref={list.measure}
                    index={v.index}
                    top={list.top(v)}
                    account={a}
                    hasPassword={flags.has(a.id)}
                    revealed={revealed?.id === a.id ? revealed.value : null}
                    left={left}
                    canMove={!active && accounts.length > 1}
                    first={accounts[0]?.id === a.id}
                    last={accounts[accounts.length - 1]?.id === a.id}
                    onReveal={() => reveal(a)}
                    onCopyPassword={() => void copyPassword(a)}
                    onCopyUser={() => void copyUser(a)}
                    onOpenUrl={() => void openUrl(a)}
                    onPassword={() => setOpen({ kind: 'password', entry: a })}
                    onRegenerate={() => void regenerate(a)}
                    onHistory={() => setOpen({ kind: 'history', entry: a })}
                    onEdit={() => setOpen({ kind: 'edit', entry: a })}
                    onMove={(by) => void move(a, by)}
                    onDelete={() => setOpen({ kind: 'delete', entry: a })}
                  />
                );
              })}
            </ul>
          )}
        </section>
      )}

      {open.kind === 'add' && <AccountDialog listId={item.id} entry={null} onSaved={onChanged} onClose={close} />}
      {open.kind === 'edit' && <AccountDialog listId={item.id} entry={open.entry} onSaved={onChanged} onClose={close} />}
      {open.kind === 'password' && (
        <PasswordDialog listId={item.id} entry={open.entry} hadPassword={flags.has(open.entry.id)} onSaved={changed} onClose={close} />
      )}
      {open.kind === 'history' && <OldPasswordsDialog listId={item.id} entry={open.entry} onChanged={changed} onClose={close} />}
      {open.kind === 'convert' && <ConvertDialog listId={item.id} onConverted={onChanged} onClose={close} />}
      <ConfirmDialog
        open={open.kind === 'delete'}
        onOpenChange={(o) => !o && close()}
        title={`删除账号「${open.kind === 'delete' ? nameOf(open.entry) : ''}」？`}
        description="它的密码和旧密码会一起删除。"
        actionLabel="删除"
        onConfirm={() => open.kind === 'delete' && void remove(open.entry)}
      />
    </div>
  );
}

function TextListNotice({
  id,
  text,
  error,
  onConvert,
}: {
  id: string;
  text: string | undefined;
  error: string;
  onConvert: () => void;
}) {
  return (
    <section className="flex flex-col gap-3" data-testid="text-list">
      <div className="rounded-xl border border-[var(--brand)]/25 bg-[var(--brand-soft)] px-4 py-3">
        <p className="text-[13px] font-semibold text-[var(--brand-ink)]">这是文本格式的密码清单</p>
        <p className="mt-1 text-[12.5px] text-[var(--ink-2)]">
          转换为账号清单后，账号明文显示、密码单独隐藏和复制，改密码时自动保留旧密码。转换前可以逐行核对。
        </p>
        <Button size="sm" className="mt-2" onClick={onConvert}>
          转换为账号清单
        </Button>
      </div>
      <div className="flex items-center justify-between">
        <h3 className="text-[12px] font-medium text-[var(--ink-3)]">原文</h3>
        <Button variant="outline" size="sm" onClick={() => void copyWholeText(id)}>
          <Copy size={13} />
          复制全文
        </Button>
      </div>
      {error ? (
        <ErrorBox message={error} />
      ) : text === undefined ? (
        <TextPlaceholder />
      ) : (
        <pre className="selectable font-mono text-[12.5px] break-all whitespace-pre-wrap text-[var(--ink)]">{text}</pre>
      )}
    </section>
  );
}

function AccountRow({
  ref,
  index,
  top,
  account: a,
  hasPassword,
  revealed,
  left,
  canMove,
  first,
  last,
  ...on
}: {
  /** Measuring ref, position and offset in the virtual list (lib/virtualRows). */
  ref: Ref<HTMLLIElement>;
  index: number;
  top: number;
  account: Account;
  hasPassword: boolean;
  revealed: string | null;
  left: number;
  canMove: boolean;
  first: boolean;
  last: boolean;
  onReveal: () => void;
  onCopyPassword: () => void;
  onCopyUser: () => void;
  onOpenUrl: () => void;
  onPassword: () => void;
  onRegenerate: () => void;
  onHistory: () => void;
  onEdit: () => void;
  onMove: (by: number) => void;
  onDelete: () => void;
}) {
  const host = hostOf(a.url ?? '');
  const title = a.title || host || '未命名';
  const age = hasPassword ? passwordAge(a.password_changed_at) : null;
  const ageText = age && (
    <span data-testid="password-age" className={cx('text-[11.5px]', age.stale ? 'text-[var(--amber)]' : 'text-[var(--ink-3)]')}>
      {age.text}
    </span>
  );

  return (
    <li
      ref={ref}
      data-index={index}
      data-account={a.id}
      style={{ transform: `translateY(${top}px)` }}
      className="@container absolute top-0 left-0 w-full rounded-xl border border-[var(--line)] px-3 py-2.5"
    >
      <div className="flex items-center gap-2.5">
        <ProviderMark fallback={a.title || host || '?'} size="sm" />
        <span title={a.title} className="min-w-0 truncate text-[13.5px] font-medium text-[var(--ink)]">
          {title}
        </span>
        {a.url && (
          <Tooltip label={`用浏览器打开 ${a.url}`}>
            <button
              type="button"
              aria-label={`用浏览器打开 ${a.url}`}
              onClick={on.onOpenUrl}
              className="inline-flex min-w-0 items-center gap-1 text-[11.5px] text-[var(--ink-3)] hover:text-[var(--brand-ink)]"
            >
              {host !== (a.title ?? '').toLowerCase() && <span className="truncate">{host || a.url}</span>}
              <ExternalLink size={12} />
            </button>
          </Tooltip>
        )}
        <span className="ml-auto hidden @md:inline">{ageText}</span>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              aria-label="更多"
              className="inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] @max-md:ml-auto"
            >
              <MoreHorizontal size={16} />
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem onSelect={on.onPassword}>改密码…</DropdownMenuItem>
            <DropdownMenuItem onSelect={on.onRegenerate}>一键生成新密码并复制</DropdownMenuItem>
            <DropdownMenuItem onSelect={on.onHistory}>旧密码…</DropdownMenuItem>
            <DropdownMenuItem onSelect={on.onEdit}>编辑名称、账号、网址…</DropdownMenuItem>
            {canMove && (
              <>
                <DropdownMenuSeparator />
                <DropdownMenuItem disabled={first} onSelect={() => on.onMove(-1)}>
                  上移
                </DropdownMenuItem>
                <DropdownMenuItem disabled={last} onSelect={() => on.onMove(1)}>
                  下移
                </DropdownMenuItem>
              </>
            )}
            <DropdownMenuSeparator />
            <DropdownMenuItem variant="destructive" onSelect={on.onDelete}>
              删除账号
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>

      <div className="mt-2 grid grid-cols-1 gap-2 @lg:grid-cols-2">
        <div className="flex min-w-0 items-center gap-2 rounded-[10px] bg-[var(--bg-soft)] px-3 py-1.5">
          <div className="min-w-0 flex-1">
            <div className="text-[10.5px] text-[var(--ink-3)]">账号</div>
            {a.username ? (
              <div title={a.username} className="selectable truncate text-[13px] text-[var(--ink)]">
                {a.username}
              </div>
            ) : (
              <div className="text-[13px] text-[var(--ink-4)]">未填写</div>
            )}
          </div>
          {a.username && (
            <IconButton label="复制账号" onClick={on.onCopyUser}>
              <Copy size={14} />
            </IconButton>
          )}
        </div>
        <div className="relative flex min-w-0 items-center gap-2 rounded-[10px] bg-[var(--bg-soft)] px-3 py-1.5" data-testid="password-box">
          <div className="min-w-0 flex-1">
            <div className="text-[10.5px] text-[var(--ink-3)]">密码</div>
            {hasPassword ? (
              <div data-testid="password-value" title={revealed ?? undefined} className="selectable truncate font-mono text-[13px] text-[var(--ink)]">
                {revealed ?? MASKED_PASSWORD}
              </div>
            ) : (
              <div className="flex items-center gap-2 text-[13px] text-[var(--ink-4)]">
                未设置
                <button type="button" className="text-[12px] text-[var(--brand-ink)] underline" onClick={on.onPassword}>
                  设置
                </button>
              </div>
            )}
          </div>
          {hasPassword && (
            <>
              <IconButton label={revealed !== null ? `隐藏（${left}s 后自动隐藏）` : '显示 10 秒'} onClick={on.onReveal}>
                {revealed !== null ? <EyeOff size={14} /> : <Eye size={14} />}
              </IconButton>
              <IconButton label="复制密码（稍后自动清空剪贴板）" onClick={on.onCopyPassword}>
                <Copy size={14} />
              </IconButton>
            </>
          )}
          {revealed !== null && <CountdownBar />}
        </div>
      </div>
      {a.notes && <p className="selectable mt-2 text-[12.5px] whitespace-pre-wrap text-[var(--ink-2)]">{a.notes}</p>}
      <div className="mt-1.5 @md:hidden">{ageText}</div>
    </li>
  );
}

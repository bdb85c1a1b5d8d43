// The sync server's administration, shown to its administrator only: server
// statistics, one-time invite codes and the users. The three reads run at
// once and independently when the section is shown and after every action.

import { HardDrive, Server, Ticket, Trash2, Users } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { IconButton } from '@/components/ui/icon-button';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import {
  canVoid,
  DISK_TONES,
  diskLevel,
  freeShare,
  inviteBadge,
  inviteNote,
  inviteRecipient,
  type AdminStats,
  type AdminUser,
  type Invite,
} from '@/lib/admin';
import { cx } from '@/lib/cx';
import { relativeTime, shortDate } from '@/lib/dates';
import { formatSize } from '@/lib/files';
import { toastError } from '@/lib/notify';
import { useVirtualRows } from '@/lib/virtualRows';
import { TitledCard } from './TitledCard';

function useAdminData() {
  const [stats, setStats] = useState<AdminStats | null>(null);
  const [invites, setInvites] = useState<Invite[]>([]);
  const [users, setUsers] = useState<AdminUser[]>([]);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const reload = useCallback(() => {
    // Statistics and invites keep what they had on a failure; users say why.
    (api.adminStats() as Promise<AdminStats>).then((s) => live.current && setStats(s), () => {});
    (api.adminListInvites() as Promise<Invite[]>).then((l) => live.current && setInvites(l), () => {});
    (api.adminListUsers() as Promise<AdminUser[]>).then((l) => live.current && setUsers(l), (e: unknown) => live.current && toastError(e));
  }, []);
  useEffect(reload, [reload]);
  return { stats, invites, users, reload };
}

export function ServerAdminSection() {
  const { stats, invites, users, reload } = useAdminData();
  const [note, setNote] = useState('');
  const [created, setCreated] = useState<Invite | null>(null);
  const [deleting, setDeleting] = useState<AdminUser | null>(null);

  /** Runs an action, toasts its success text and reads everything again. */
  const act = (work: Promise<unknown>, done?: string) =>
    work.then(() => {
      if (done) toast.success(done);
      reload();
    }, toastError);

  const createInvite = () =>
    (api.adminCreateInvite(inviteNote(note)) as Promise<Invite>).then((invite) => {
      setCreated(invite);
      setNote('');
      reload();
    }, toastError);

  const f = freeShare(stats);
  const level = diskLevel(f);

  return (
    <section className="flex flex-col gap-4" data-admin>
      <h2 className="flex items-center gap-2 text-[13px] font-medium text-[var(--ink-2)]">
        <Server size={15} aria-hidden /> 服务器管理 · 仅管理员可见
      </h2>

      <div className="grid grid-cols-3 gap-3">
        <StatCard label="账号" value={stats ? String(stats.accounts) : '—'} data-stat="accounts" />
        <StatCard label="条目（全部账号）" value={stats ? String(stats.items) : '—'} data-stat="items" />
        <div className="card flex flex-col gap-2 p-4" data-disk={level}>
          <div className="flex items-center justify-between">
            <HardDrive size={18} className="text-[var(--ink-3)]" aria-hidden />
            {stats && (
              <span className="font-mono text-[12px]" style={{ color: DISK_TONES[level].version }} data-server-version>
                v{stats.version}
              </span>
            )}
          </div>
          <p className="text-[13.5px] text-[var(--ink)]" data-disk-free>
            磁盘剩余 {stats ? formatSize(stats.disk_free_bytes) : '—'}
          </p>
          <div className="h-1.5 overflow-hidden rounded-full bg-[var(--bg-soft)]">
            <div
              className="h-full rounded-full"
              data-disk-bar
              style={{ width: `${Math.round((1 - f) * 100)}%`, background: DISK_TONES[level].bar }}
            />
          </div>
          <p className="text-[11.5px] text-[var(--ink-3)]">整盘共用；低于 10% 告警，低于 2% 拒绝上传</p>
        </div>
      </div>

      <TitledCard
        icon={Ticket}
        tone="amber"
        title="邀请码"
        description="关闭公开注册，亲友凭一次性邀请码注册，7 天有效"
        aside={
          <div className="flex items-center gap-2">
            <Input
              aria-label="备注"
              placeholder="备注，如“给爸爸”"
              value={note}
              onChange={(e) => setNote(e.target.value)}
              className="h-8 w-44 text-[12.5px]"
            />
            <Button size="sm" className="shrink-0 whitespace-nowrap" onClick={() => void createInvite()}>
              生成
            </Button>
          </div>
        }
        data-invites
      >
        {invites.length === 0 ? (
          <p className="py-3 text-center text-[12.5px] text-[var(--ink-3)]">还没有生成过邀请码</p>
        ) : (
          <InviteRows invites={invites} onVoid={(inv) => void act(api.adminDeleteInvite(inv.id), '邀请码已作废')} />
        )}
      </TitledCard>

      <TitledCard icon={Users} tone="violet" title="用户" description="管理员只能看到账号、设备数和占用空间，看不到任何条目内容" data-users>
        {users.length === 0 ? (
          <p className="py-3 text-center text-[12.5px] text-[var(--ink-3)]">还没有用户</p>
        ) : (
          <UserTable
            users={users}
            onToggle={(u) => void act(api.adminUpdateUser(u.id, !u.disabled, null), u.disabled ? '已启用' : '已停用')}
            onDelete={setDeleting}
          />
        )}
      </TitledCard>

      <InviteCreatedDialog invite={created} onClose={() => setCreated(null)} />
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title={`删除账号 ${deleting?.email ?? ''}？`}
        description="服务器上该账号的全部密文和设备会被永久删除。对方电脑上的本地数据不受影响。"
        actionLabel="永久删除"
        onConfirm={() => {
          if (deleting) void act(api.adminDeleteUser(deleting.id), '账号已删除');
          setDeleting(null);
        }}
      />
    </section>
  );
}

// The invite and user lists can hold thousands: only the rows in view are in the page.

function InviteRows({ invites, onVoid }: { invites: Invite[]; onVoid: (invite: Invite) => void }) {
  const now = Date.now();
  const v = useVirtualRows({ count: invites.length, estimateSize: () => 49, getItemKey: (i) => invites[i]!.id });
  return (
    <ul ref={v.listRef} className="relative" style={{ height: v.totalSize }}>
      {v.rows.map((row) => {
        const inv = invites[row.index]!;
        const badge = inviteBadge(inv, now);
        return (
          <li
            key={row.key}
            ref={v.measure}
            data-index={row.index}
            data-invite={inv.id}
            className="absolute inset-x-0 flex items-center gap-3 border-b border-[var(--line)] py-2 last:border-b-0"
            style={{ top: v.top(row) }}
          >
            <div className="min-w-0 flex-1">
              <p className="truncate text-[13px] text-[var(--ink)]">{inv.note ?? '未备注'}</p>
              <p className="text-[11.5px] text-[var(--ink-3)]">生成于 {relativeTime(inv.created_at, now)}</p>
            </div>
            <ToneChip tone={badge.tone}>
              <span data-invite-badge>{badge.text}</span>
            </ToneChip>
            {canVoid(inv) && (
              <IconButton label="作废" variant="danger" onClick={() => onVoid(inv)}>
                <Trash2 size={15} />
              </IconButton>
            )}
          </li>
        );
      })}
    </ul>
  );
}

const USER_COLUMNS = 'grid grid-cols-[minmax(0,1fr)_44px_56px_72px_84px_128px] items-center gap-2';

function UserTable({ users, onToggle, onDelete }: { users: AdminUser[]; onToggle: (u: AdminUser) => void; onDelete: (u: AdminUser) => void }) {
  const v = useVirtualRows({ count: users.length, estimateSize: () => 45, getItemKey: (i) => users[i]!.id });
  return (
    <div role="table" aria-label="用户" aria-rowcount={users.length + 1} className="text-[12.5px]">
      <div role="row" className={cx(USER_COLUMNS, 'py-1.5 text-[11.5px] text-[var(--ink-3)]')}>
        <span role="columnheader">账号</span>
        <span role="columnheader">设备</span>
        <span role="columnheader">条目</span>
        <span role="columnheader">占用</span>
        <span role="columnheader">注册</span>
        <span role="columnheader">
          <span className="sr-only">操作</span>
        </span>
      </div>
      <div ref={v.listRef} role="rowgroup" className="relative" style={{ height: v.totalSize }}>
        {v.rows.map((row) => {
          const u = users[row.index]!;
          return (
            <div
              key={row.key}
              ref={v.measure}
              role="row"
              aria-rowindex={row.index + 2}
              data-index={row.index}
              data-user={u.email}
              className={cx(USER_COLUMNS, 'absolute inset-x-0 min-h-[45px] border-t border-[var(--line)] py-1.5', u.disabled && 'opacity-55')}
              style={{ top: v.top(row) }}
            >
              <span role="cell" className="flex min-w-0 flex-wrap items-center gap-1.5">
                <span className="selectable truncate text-[var(--ink)]">{u.email}</span>
                {u.role === 'admin' && <ToneChip tone="brand">管理员</ToneChip>}
                {u.disabled && <ToneChip tone="red">已停用</ToneChip>}
              </span>
              <span role="cell">{u.device_count}</span>
              <span role="cell">{u.item_count}</span>
              <span role="cell">{formatSize(u.used_bytes)}</span>
              <span role="cell">{shortDate(u.created_at)}</span>
              <span role="cell" className="text-right whitespace-nowrap">
                {u.role !== 'admin' && (
                  <span className="inline-flex gap-1.5">
                    <Button size="sm" variant="outline" onClick={() => onToggle(u)}>
                      {u.disabled ? '启用' : '停用'}
                    </Button>
                    <Button size="sm" variant="outline" className="text-[var(--red)]" onClick={() => onDelete(u)}>
                      删除
                    </Button>
                  </span>
                )}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function StatCard({ label, value, ...data }: { label: string; value: string; [key: `data-${string}`]: unknown }) {
  return (
    <div className="card p-4" {...data}>
      <p className="text-[12px] text-[var(--ink-3)]">{label}</p>
      <p className="mt-1 text-[26px] leading-tight font-semibold text-[var(--ink)]" data-value>
        {value}
      </p>
    </div>
  );
}

/** The new code, shown this once; copying goes through the back end's clipboard. */
function InviteCreatedDialog({ invite, onClose }: { invite: Invite | null; onClose: () => void }) {
  const copy = (code: string) => api.copyText(code).then(() => toast.success('已复制邀请码'), toastError);
  return (
    <Dialog open={invite !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent width={460} data-invite-created>
        <DialogHeader>
          <DialogTitle>邀请码已生成</DialogTitle>
          <DialogDescription>只显示这一次。发给{inviteRecipient(invite?.note)}，7 天内有效，只能使用一次。</DialogDescription>
        </DialogHeader>
        <div className="flex items-center gap-3 rounded-[var(--radius)] bg-[var(--bg-soft)] p-3">
          <code className="selectable flex-1 font-mono text-[18px] tracking-wider text-[var(--ink)]" data-invite-code>
            {invite?.code ?? ''}
          </code>
          <Button size="sm" variant="outline" onClick={() => invite?.code && void copy(invite.code)}>
            复制
          </Button>
        </div>
        <p className="mt-3 text-[12px] text-[var(--ink-3)]">对方安装 Torvanel 后：创建保险库 → 同步与设备 → 用邀请码注册。</p>
      </DialogContent>
    </Dialog>
  );
}

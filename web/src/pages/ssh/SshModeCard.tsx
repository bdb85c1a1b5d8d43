// The card above the key list: how keys reach ssh on this device, with the
// mode switch, the agent's state, the config set-up, the locked-state cache,
// the written key files and the last signatures. It keeps no copy of the
// mode: after every action the page reads the back end's record again.

import { memo, useState, type ReactNode } from 'react';
import { Copy, FileKey2, Lock, RotateCw, SquareTerminal, TriangleAlert } from 'lucide-react';
import { AlertDialog as A } from 'radix-ui';
import { api, errorMessage } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { Spinner } from '@/components/Spinner';
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { cx } from '@/lib/cx';
import { relativeTime } from '@/lib/dates';
import { credentialStoreWord } from '@/lib/platform';
import { displayPath, leaveFilesSentence, MODES, modeLabel, modePlan, type AgentInfo, type SshMode } from './model';

type Pending = { kind: 'mode'; mode: SshMode } | { kind: 'persist' } | null;

export const SshModeCard = memo(function SshModeCard({
  info,
  onReread,
  onShowKey,
}: {
  info: AgentInfo | null;
  onReread: () => void;
  onShowKey: (id: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [pending, setPending] = useState<Pending>(null);

  if (!info) return null;
  const mode = info.mode;

  const act = async (work: () => Promise<unknown>, success?: string) => {
    setBusy(true);
    try {
      await work();
      if (success) toast.success(success);
    } catch (e) {
      toast.error(errorMessage(e));
    } finally {
      onReread();
      setBusy(false);
    }
  };

  const switchMode = (to: SshMode) =>
    act(async () => {
      const problems = (await api.sshSetMode(to)) as unknown;
      const list = Array.isArray(problems) ? problems.map(String) : [];
      if (list.length > 0) toast.warning(`已切换为${modeLabel(to)}，有文件没能清理`, {
          description: (
            <div data-testid="problems">
              {list.map((p, i) => (
                <div key={i}>{p}</div>
              ))}
            </div>
          ),
        });
      else toast.success(to === 'off' ? '已停止向 ssh 提供私钥' : `已切换为${modeLabel(to)}`);
    });

  const choose = (to: SshMode) => {
    const plan = modePlan(mode, to, busy);
    if (plan === 'none') return;
    if (plan === 'now') void switchMode(to);
    else setPending({ kind: 'mode', mode: to });
  };

  const setPersist = (on: boolean) => {
    if (on) setPending({ kind: 'persist' });
    else void act(() => api.agentPersist(false), '已关闭锁定后继续提供，缓存已删除');
  };

  const title = mode === 'agent' ? 'SSH Agent' : mode === 'files' ? '私钥文件' : '不提供给 ssh';
  const Icon = mode === 'files' ? FileKey2 : SquareTerminal;

  return (
    <section className="card flex flex-col gap-3 px-5 py-4" data-testid="mode-card" data-mode={mode}>
      <div className="flex items-start gap-3">
        <div
          aria-hidden
          className="flex size-10 shrink-0 items-center justify-center rounded-xl bg-[var(--brand-soft)] text-[var(--brand-ink)]"
        >
          <Icon size={20} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="text-[15px] font-semibold text-[var(--ink)]">{title}</h2>
            {mode === 'agent' && <AgentState info={info} />}
          </div>
          <div className="mt-0.5 text-[12.5px] text-[var(--ink-3)]" data-testid="mode-line">
            {mode === 'agent' ? (
              info.running ? (
                <OfferedKeysLine info={info} onShowKey={onShowKey} />
              ) : (
                <span className="selectable font-mono break-all">{info.endpoint}</span>
              )
            ) : mode === 'files' ? (
              '私钥按顺序写在 ~/.ssh，ssh、git 和其他工具直接读文件，保险库锁定时也能用'
            ) : (
              'ssh 和 git 用不到这里的私钥；需要时复制公钥或导出到文件'
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {mode === 'agent' && info.recent.length > 0 && (
            <Button variant="ghost" size="sm" aria-expanded={recentOpen} onClick={() => setRecentOpen((o) => !o)}>
              最近签名 {info.recent.length}
            </Button>
          )}
          <SegmentedChoice label="私钥的使用方式" options={MODES} value={mode} onChange={choose} />
        </div>
      </div>

      {mode === 'agent' && info.error && (
        <Panel tone="red">
          <span className="selectable flex-1">{info.error}</span>
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void act(() => api.agentRestart())}>
            <RotateCw size={13} />
            重新启动
          </Button>
        </Panel>
      )}

      {mode === 'agent' && info.running && !info.setup.configured && (
        <AgentSetupBanner info={info} busy={busy} onSetup={() => void act(() => api.agentSetup(), '已配置，新开的终端里 ssh 和 git 会使用这个 Agent')} />
      )}

      {mode !== 'off' && info.too_many && (
        <Panel tone="amber" testid="too-many">
          提供了 {info.offered.length} 把私钥：ssh 会按顺序逐把尝试，服务器一般只允许试 6 次，后面的可能用不上。可以把不常用的关掉“提供给 ssh”，或用分组区分。
        </Panel>
      )}

      {mode === 'agent' && <LockedCacheRow info={info} busy={busy} onChange={setPersist} />}

      {mode === 'files' && info.files && <KeyFilesView files={info.files} />}

      {mode === 'agent' && recentOpen && info.recent.length > 0 && (
        <ul className="flex flex-col gap-1 border-t border-[var(--line)] pt-3 text-[12.5px]" data-testid="recent">
          {info.recent.map((r, i) => (
            <li key={`${r.at}-${i}`} className="flex items-center gap-2">
              <span aria-hidden className={cx('size-1.5 rounded-full', r.allowed ? 'bg-[var(--green)]' : 'bg-[var(--red)]')} />
              <span className="w-20 shrink-0 text-[var(--ink-3)]">{relativeTime(r.at)}</span>
              <span className="font-medium text-[var(--ink)]">{r.key_name}</span>
              <span className="min-w-0 truncate text-[var(--ink-3)]">
                {r.client}
                {r.host ? ` → ${r.host}` : ''}
              </span>
              {!r.allowed && <ToneChip tone="red">已拒绝</ToneChip>}
            </li>
          ))}
        </ul>
      )}

      <ModeConfirm
        pending={pending}
        info={info}
        onClose={() => setPending(null)}
        onConfirm={(p) => {
          setPending(null);
          if (p.kind === 'persist') void act(() => api.agentPersist(true), '已开启锁定后继续提供');
          else void switchMode(p.mode);
        }}
      />
    </section>
  );
});

function AgentState({ info }: { info: AgentInfo }) {
  const [dot, word, tone] = info.running
    ? ['bg-[var(--green)]', '运行中', 'text-[var(--green)]']
    : info.error
      ? ['bg-[var(--red)]', '没有运行', 'text-[var(--red)]']
      : ['animate-pulse bg-[var(--amber)]', '正在启动…', 'text-[var(--amber)]'];
  return (
    <span className={cx('inline-flex items-center gap-1.5 text-[12px]', tone)} data-testid="agent-state">
      <span aria-hidden className={cx('size-1.5 rounded-full', dot)} />
      {word}
    </span>
  );
}

function OfferedKeysLine({ info, onShowKey }: { info: AgentInfo; onShowKey: (id: string) => void }) {
  if (info.offered.length === 0)
    return (
      <span>
        没有提供任何私钥
        {info.group && `（当前组「${info.group.name}」和公用里都没有开 Agent 的私钥）`}
      </span>
    );
  return (
    <span>
      按顺序提供 {info.offered.length} 把：
      {info.offered.map((k, i) => (
        <span key={k.id}>
          {i > 0 && ' → '}
          <button type="button" className="text-[var(--brand-ink)] hover:underline" onClick={() => onShowKey(k.id)}>
            {k.name}
          </button>
          {k.from_group && '（当前组）'}
        </span>
      ))}
    </span>
  );
}

function Panel({ tone, testid, children }: { tone: 'red' | 'amber'; testid?: string; children: ReactNode }) {
  return (
    <div
      data-testid={testid}
      className={cx(
        'flex items-center gap-2 rounded-[10px] px-3 py-2 text-[12.5px]',
        tone === 'red' ? 'bg-[var(--red-soft)] text-[var(--red)]' : 'bg-[var(--amber-soft)] text-[var(--amber)]',
      )}
    >
      <TriangleAlert aria-hidden size={14} className="shrink-0" />
      {children}
    </div>
  );
}

function AgentSetupBanner({ info, busy, onSetup }: { info: AgentInfo; busy: boolean; onSetup: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-2 rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12.5px] text-[var(--amber)]" data-testid="setup-banner">
      <div className="flex items-center gap-2">
        <span className="flex-1">
          ssh 还不会用这个 Agent：需要在 <span className="font-mono">~/.ssh/config</span> 最前面加一段 IdentityAgent。
        </span>
        <Button size="sm" variant="ghost" onClick={() => setOpen((o) => !o)}>
          {open ? '收起' : '查看内容'}
        </Button>
        <Button size="sm" disabled={busy} onClick={onSetup}>
          {busy && <Spinner />}
          一键配置
        </Button>
      </div>
      {open && (
        <div className="flex flex-col gap-1.5 text-[var(--ink-2)]">
          <span>会先把原文件备份为 config.bak-torvanel。也可以自己加到 {info.setup.config_path ?? ''}：</span>
          <CopyableSnippet text={info.setup.snippet ?? ''} />
        </div>
      )}
    </div>
  );
}

function CopyableSnippet({ text }: { text: string }) {
  const copy = () => api.copyText(text.trimEnd()).then(() => toast.success('已复制'), (e: unknown) => toast.error(errorMessage(e)));
  return (
    <div className="relative rounded-[10px] border border-[var(--line)] bg-[var(--card)] px-3 py-2">
      <pre className="selectable pr-8 font-mono text-[12px] whitespace-pre-wrap text-[var(--ink)]">{text.trimEnd()}</pre>
      <button
        type="button"
        title="复制"
        aria-label="复制"
        onClick={() => void copy()}
        className="absolute top-1.5 right-1.5 inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
      >
        <Copy size={14} />
      </button>
    </div>
  );
}

function LockedCacheRow({ info, busy, onChange }: { info: AgentInfo; busy: boolean; onChange: (on: boolean) => void }) {
  const status = info.persist
    ? info.cache
      ? `锁定时提供 ${info.cache.count} 把私钥（${relativeTime(info.cache.saved_at)}存的缓存），签名前确认照常`
      : '下次解锁后生效'
    : '保险库锁定、重启后不用解锁也能用私钥（有风险，开启前会说明）';
  return (
    <div className="flex items-center gap-3 border-t border-[var(--line)] pt-3" data-testid="persist-row">
      <Lock aria-hidden size={16} className={info.persist ? 'text-[var(--amber)]' : 'text-[var(--ink-3)]'} />
      <div className="min-w-0 flex-1">
        <div className="text-[13px] text-[var(--ink)]">锁定后继续提供</div>
        <div className="text-[12px] text-[var(--ink-3)]" data-testid="persist-status">
          {status}
        </div>
      </div>
      <Switch aria-label="锁定后继续提供" checked={info.persist} disabled={busy} onCheckedChange={onChange} />
    </div>
  );
}

function KeyFilesView({ files }: { files: NonNullable<AgentInfo['files']> }) {
  return (
    <div className="flex flex-col gap-1.5 border-t border-[var(--line)] pt-3 text-[12.5px]" data-testid="key-files">
      {files.files.length === 0 ? (
        <p className="text-[var(--ink-3)]">还没有写入私钥文件：当前组和公用里没有开“提供给 ssh”的私钥。</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {files.files.map((f) => (
            <li key={f.path} className="flex items-center gap-2">
              <span
                title={f.path}
                className={cx('selectable font-mono', f.exists ? 'text-[var(--ink)]' : 'text-[var(--ink-4)] line-through')}
              >
                {displayPath(f.path)}
              </span>
              {f.default_path && <ToneChip tone="green">默认位置</ToneChip>}
              {!f.exists && <ToneChip tone="amber">文件已不在</ToneChip>}
              <span className="ml-auto text-[var(--ink-3)]">{f.name}</span>
            </li>
          ))}
        </ul>
      )}
      {files.config_block && <p className="text-[var(--ink-2)]">已在 {displayPath(files.config_path)} 最前面按这个顺序列出 IdentityFile。</p>}
      {files.backups.map((b) => (
        <p key={b.path} className="text-[var(--ink-2)]">
          原有的 {displayPath(b.path)} 已备份为 {displayPath(b.backup)}，切回其他方式时放回。
        </p>
      ))}
      {files.problems.map((p, i) => (
        <p key={i} className="flex items-center gap-1.5 text-[var(--red)]">
          <TriangleAlert aria-hidden size={13} />
          {p}
        </p>
      ))}
      <p className="text-[var(--amber)]">私钥以不加密的形式写在磁盘上，任何能读你用户目录的程序都能拿到。只想让 ssh 用、不想落盘，请选 SSH Agent。</p>
    </div>
  );
}

function ModeConfirm({
  pending,
  info,
  onClose,
  onConfirm,
}: {
  pending: Pending;
  info: AgentInfo;
  onClose: () => void;
  onConfirm: (p: NonNullable<Pending>) => void;
}) {
  let title = '';
  let body: ReactNode = null;
  let action = '';
  let variant: 'primary' | 'danger' = 'primary';
  const amber = pending?.kind === 'persist';
  if (pending?.kind === 'persist') {
    title = '锁定后继续提供私钥？';
    action = '我了解风险，开启';
    body = (
      <>
        <p>开启后，保险库锁定、甚至重启电脑还没解锁时，SSH Agent 仍然提供这些私钥，不再弹出解锁窗口。代价是：</p>
        <ul className="my-2 list-disc pl-5">
          <li>任何以你的身份运行的程序（包括恶意软件）都能让 Agent 签名，不用知道主密码就能登录你的服务器或推送代码；开了“每次签名前确认”的私钥仍会询问，建议保持开启。</li>
          <li>本机数据目录里会多一份加密的私钥副本，解开它的密钥存在{credentialStoreWord()}里：能以你的身份登录这台电脑的人都能使用这些私钥。</li>
          <li>锁定期间提供的是上次解锁时的私钥，其他设备上的改动在下次解锁后才生效。</li>
        </ul>
        <p>适合自己专用、设了屏幕锁的电脑，或者需要在锁定时跑定时任务的场景。关掉这个选项会立即删除缓存。</p>
      </>
    );
  } else if (pending?.kind === 'mode' && pending.mode === 'files') {
    title = '改为写私钥文件？';
    action = '写入私钥文件';
    body = (
      <>
        <p>要提供的私钥（当前组和公用里开了“提供给 ssh”的）会按顺序写进 ~/.ssh：每种算法排第一的放默认位置（如 id_ed25519），其余写成 id_ed25519_名称，并在 ~/.ssh/config 最前面按顺序列出。</p>
        <ul className="my-2 list-disc pl-5">
          <li>文件不加密码，只有你能读；任何能读你用户目录的程序都能拿到私钥。</li>
          <li>默认位置上原有的文件会先改名备份，切回其他方式时放回原处。</li>
          <li>换当前组、开关“提供给 ssh”时自动重写；保险库锁定时文件保持不动。</li>
          {info.running && <li>内置 SSH Agent 会停止。</li>}
        </ul>
      </>
    );
  } else if (pending?.kind === 'mode') {
    title = '删除写到 ~/.ssh 的私钥文件？';
    action = '切换并删除文件';
    variant = 'danger';
    body = <p>{leaveFilesSentence(pending.mode, info.files)}</p>;
  }
  return (
    <AlertDialog open={pending !== null} onOpenChange={(o) => !o && onClose()}>
      <AlertDialogContent className="[--dialog-w:30rem]">
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription asChild>
            <div data-testid="confirm-body">{body}</div>
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>取消</AlertDialogCancel>
          {/* The persist confirmation's button is amber: it accepts a risk, it deletes nothing. */}
          <A.Action asChild onClick={() => pending && onConfirm(pending)}>
            <Button variant={variant} className={amber ? 'bg-none bg-[var(--amber)] text-white' : undefined}>
              {action}
            </Button>
          </A.Action>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

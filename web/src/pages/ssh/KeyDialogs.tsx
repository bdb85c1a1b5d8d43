// The dialogs that bring keys into the vault and out of it: import from
// ~/.ssh or pasted text, generate an Ed25519 key, export to a file. Key
// material never passes through here except pasted text on its way to the
// import command; every opening starts from empty fields.

import { useEffect, useRef, useState } from 'react';
import { Download, FileKey2, KeyRound, Lock, Sparkles, TriangleAlert } from 'lucide-react';
import { api, errorCode, errorMessage, type ItemSummary } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { GroupSelect, resolveGroupChoice, type Group } from '@/components/items/groups';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useSubmit } from '@/hooks/useSubmit';
import { cx } from '@/lib/cx';
import type { ScanCandidate } from './model';

const GROUP_HINT = 'Agent 只提供本机当前组和公用的私钥';
const GROUP_NONE = '公用（不入组）';
const PASTE_PLACEHOLDER = '-----BEGIN OPENSSH PRIVATE KEY-----\n…\n-----END OPENSSH PRIVATE KEY-----';

function Label({ htmlFor, children }: { htmlFor: string; children: string }) {
  return (
    <label htmlFor={htmlFor} className="text-[12px] font-medium text-[var(--ink-2)]">
      {children}
    </label>
  );
}

function Hint({ children }: { children: string }) {
  return <p className="text-[11.5px] text-[var(--ink-3)]">{children}</p>;
}

function GroupField({
  groups,
  value,
  onChange,
  newName,
  onNewName,
}: {
  groups: readonly Group[];
  value: string;
  onChange: (v: string) => void;
  newName: string;
  onNewName: (v: string) => void;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor="ssh-group">分组</Label>
      <GroupSelect id="ssh-group" groups={groups} value={value} onChange={onChange} newName={newName} onNewName={onNewName} noneLabel={GROUP_NONE} />
      <Hint>{GROUP_HINT}</Hint>
    </div>
  );
}

type Tab = 'scan' | 'paste';

export function ImportKeyDialog({
  open,
  onOpenChange,
  groups,
  defaultGroup,
  onDone,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  groups: readonly Group[];
  defaultGroup: string | null;
  onDone: (row: ItemSummary) => void;
}) {
  const [tab, setTab] = useState<Tab>('scan');
  const [list, setList] = useState<ScanCandidate[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [pem, setPem] = useState('');
  const [name, setName] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [askPass, setAskPass] = useState(false);
  const [group, setGroup] = useState('');
  const [newGroup, setNewGroup] = useState('');
  const { busy, error, setError, run } = useSubmit();
  // Which opening a scan answer belongs to, and whether the user has picked a
  // tab since: the scan's tab rule must not pull a typing user back.
  const opening = useRef(0);
  const tabChosen = useRef(false);

  useEffect(() => {
    if (!open) return;
    const mine = ++opening.current;
    tabChosen.current = false;
    setTab('scan');
    setList(null);
    setSelected(null);
    setPem('');
    setName('');
    setPassphrase('');
    setAskPass(false);
    setGroup(defaultGroup ?? '');
    setNewGroup('');
    setError('');
    (api.sshScan() as Promise<ScanCandidate[]>).then(
      (found) => {
        if (mine !== opening.current) return;
        const rows = Array.isArray(found) ? found : [];
        setList(rows);
        if (!tabChosen.current && !rows.some(importable)) setTab(rows.length > 0 ? 'scan' : 'paste');
      },
      (e: unknown) => {
        if (mine !== opening.current) return;
        setError(errorMessage(e));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const candidate = list?.find((c) => c.path === selected) ?? null;

  const switchTab = (to: Tab) => {
    tabChosen.current = true;
    if (to === tab) return;
    setTab(to);
    setError('');
    setAskPass(to === 'scan' && !!candidate?.encrypted);
  };

  const pick = (c: ScanCandidate) => {
    if (!importable(c)) return;
    setSelected(c.path);
    setName(c.comment || c.file_name);
    setPassphrase('');
    setError('');
    setAskPass(c.encrypted);
  };

  const ready = tab === 'scan' ? !!candidate && importable(candidate) : pem.trim() !== '';
  const submit = () =>
    run(async () => {
      try {
        const groupId = await resolveGroupChoice('ssh_key', group, newGroup);
        const trimmed = name.trim();
        const row = (await api.sshImport(
          tab === 'scan' ? candidate!.path : null,
          tab === 'paste' ? pem : null,
          askPass ? passphrase || null : null,
          trimmed || null,
          groupId,
        )) as ItemSummary;
        toast.success(`已导入 ${row.title}`, tab === 'scan' ? { description: '原文件没有动，确认能用后可以自己删除' } : undefined);
        onDone(row);
      } catch (e) {
        const code = errorCode(e);
        if (code === 'need_passphrase' || code === 'wrong_passphrase') setAskPass(true);
        throw e;
      }
    });

  const showFields = tab === 'paste' || candidate !== null;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent width={620} className="flex max-h-[86vh] flex-col" data-dialog="ssh-import">
        <DialogHeader>
          <DialogTitle>导入私钥</DialogTitle>
          <DialogDescription>有密码的私钥先用密码解开，保险库里整条加密保存；以后由 Agent 提供给 ssh，不需要再输密码。</DialogDescription>
          <SegmentedChoice
            className="mt-2 self-start"
            label="导入方式"
            options={[
              { value: 'scan', label: '从 ~/.ssh 选择' },
              { value: 'paste', label: '粘贴私钥' },
            ]}
            value={tab}
            onChange={switchTab}
          />
        </DialogHeader>

        <div className="scroll-thin -mx-1 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1" data-tab={tab} data-scanned={list !== null}>
          {tab === 'scan' ? (
            list === null && !error ? (
              <p className="flex items-center gap-2 py-6 text-[13px] text-[var(--ink-3)]">
                <Spinner />
                正在查找…
              </p>
            ) : list !== null && list.length === 0 ? (
              <p className="py-6 text-center text-[13px] text-[var(--ink-3)]">~/.ssh 里没有找到私钥文件，可以切到“粘贴私钥”。</p>
            ) : (
              list !== null && (
                <ul className="flex flex-col gap-1" data-testid="candidates">
                  {list.map((c) => {
                    const ok = importable(c);
                    return (
                      <li key={c.path}>
                        <button
                          type="button"
                          disabled={!ok}
                          aria-pressed={selected === c.path}
                          data-candidate={c.file_name}
                          onClick={() => pick(c)}
                          className={cx(
                            'flex w-full items-start gap-3 rounded-xl px-3 py-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
                            selected === c.path ? 'bg-[var(--brand-soft)]' : 'hover:bg-[var(--bg-soft)]',
                            !ok && 'cursor-not-allowed opacity-50',
                          )}
                        >
                          <FileKey2 aria-hidden size={16} className="mt-0.5 shrink-0 text-[var(--ink-3)]" />
                          <span className="min-w-0 flex-1">
                            <span className="flex items-baseline gap-2">
                              <span className="font-mono text-[13px] text-[var(--ink)]">{c.file_name}</span>
                              <span className="text-[12px] text-[var(--ink-3)]">{c.algorithm}</span>
                            </span>
                            <span className="block truncate text-[12px] text-[var(--ink-3)]">
                              {c.problem ?? [c.comment, c.fingerprint].filter(Boolean).join(' · ')}
                            </span>
                          </span>
                          {c.imported_as ? (
                            <ToneChip tone="green">已保存为 {c.imported_as}</ToneChip>
                          ) : (
                            c.encrypted && (
                              <ToneChip tone="amber">
                                <Lock aria-hidden size={11} className="mr-1" />
                                有密码
                              </ToneChip>
                            )
                          )}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )
            )
          ) : (
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="ssh-pem">私钥内容</Label>
              <textarea
                id="ssh-pem"
                autoFocus
                rows={8}
                spellCheck={false}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                placeholder={PASTE_PLACEHOLDER}
                value={pem}
                onChange={(e) => setPem(e.target.value)}
                className="field-area font-mono text-[12px]"
              />
              <Hint>支持 OpenSSH 格式（可带密码）和不加密的 PEM / PKCS#8</Hint>
            </div>
          )}

          {showFields && (
            <div className="grid grid-cols-2 gap-3">
              <div className="flex flex-col gap-1.5">
                <Label htmlFor="ssh-name">名称</Label>
                <Input id="ssh-name" placeholder="如 github-work" spellCheck={false} value={name} onChange={(e) => setName(e.target.value)} />
                {tab === 'paste' && <Hint>留空用私钥里的注释</Hint>}
              </div>
              <GroupField groups={groups} value={group} onChange={setGroup} newName={newGroup} onNewName={setNewGroup} />
              {askPass && (
                <div className="col-span-2 flex flex-col gap-1.5">
                  <Label htmlFor="ssh-passphrase">私钥密码</Label>
                  <Input
                    id="ssh-passphrase"
                    type="password"
                    autoFocus
                    autoComplete="off"
                    value={passphrase}
                    onChange={(e) => setPassphrase(e.target.value)}
                  />
                  <Hint>只用来解开私钥，不会保存</Hint>
                </div>
              )}
            </div>
          )}
          <ErrorBox message={error} />
        </div>

        <div className="mt-4 flex items-center gap-2">
          <p className="flex-1 text-[11.5px] text-[var(--ink-3)]">原文件不会动。确认 ssh、git 能通过 Agent 使用后，可以自己删掉 ~/.ssh 里的私钥。</p>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button disabled={!ready || busy} onClick={() => void submit()}>
            {busy ? <Spinner size={14} /> : <KeyRound size={14} />}
            导入
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function importable(c: ScanCandidate): boolean {
  return !c.problem && !c.imported_as;
}


export function GenerateKeyDialog({
  open,
  onOpenChange,
  groups,
  defaultGroup,
  onDone,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  groups: readonly Group[];
  defaultGroup: string | null;
  onDone: (row: ItemSummary) => void;
}) {
  const [name, setName] = useState('');
  const [comment, setComment] = useState('');
  const [group, setGroup] = useState('');
  const [newGroup, setNewGroup] = useState('');
  const { busy, error, setError, run } = useSubmit();

  useEffect(() => {
    if (!open) return;
    setName('');
    setComment('');
    setGroup(defaultGroup ?? '');
    setNewGroup('');
    setError('');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const submit = () => {
    if (!name.trim()) {
      setError('名称不能为空');
      return;
    }
    void run(async () => {
      const groupId = await resolveGroupChoice('ssh_key', group, newGroup);
      const row = (await api.sshGenerate(name.trim(), comment.trim() || null, groupId)) as ItemSummary;
      toast.success(`已生成 ${row.title}`, { description: '复制公钥，添加到 GitHub / GitLab 就能用了' });
      onDone(row);
    });
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent width={480} data-dialog="ssh-generate">
        <DialogHeader>
          <DialogTitle>生成新私钥</DialogTitle>
          <DialogDescription>生成 Ed25519 私钥：更短、更快，GitHub、GitLab、Gitee 都支持。私钥只存在保险库里，由 Agent 提供给 ssh。</DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="gen-name">名称</Label>
            <Input id="gen-name" autoFocus spellCheck={false} placeholder="如 github-work" value={name} onChange={(e) => setName(e.target.value)} />
          </div>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="gen-comment">注释</Label>
            <Input id="gen-comment" spellCheck={false} placeholder="alice@laptop" value={comment} onChange={(e) => setComment(e.target.value)} />
            <Hint>写在公钥末尾，平台上用来认出这把钥；留空时和名称相同</Hint>
          </div>
          <GroupField groups={groups} value={group} onChange={setGroup} newName={newGroup} onNewName={setNewGroup} />
          <ErrorBox message={error} />
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              取消
            </Button>
            <Button type="submit" disabled={busy}>
              <Sparkles size={14} />
              {busy ? '生成中…' : '生成'}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function ExportKeyDialog({
  open,
  onOpenChange,
  id,
  name,
  onExported,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  id: string;
  name: string;
  onExported: () => void;
}) {
  const [path, setPath] = useState('');
  const [pass, setPass] = useState('');
  const [again, setAgain] = useState('');
  const { busy, error, setError, run } = useSubmit();

  useEffect(() => {
    if (!open) return;
    setPath('');
    setPass('');
    setAgain('');
    setError('');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const choose = () =>
    (api.sshPickExport(id) as Promise<string | null>).then(
      (chosen) => {
        if (typeof chosen === 'string' && chosen) setPath(chosen);
      },
      (e: unknown) => setError(errorMessage(e)),
    );

  const submit = () => {
    if (!path) {
      setError('先选择导出位置');
      return;
    }
    if (pass !== again) {
      setError('两次输入的密码不一致');
      return;
    }
    void run(async () => {
      await api.sshExport(id, path, pass || null);
      toast.success('已导出', { description: `${path}（以及 .pub 公钥）` });
      onExported();
      onOpenChange(false);
    });
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent width={520} data-dialog="ssh-export">
        <DialogHeader>
          <DialogTitle>导出「{name}」</DialogTitle>
          <DialogDescription>写出私钥文件和同名的 .pub 公钥，文件权限只有你能读。选择已有文件会覆盖它。</DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
          // Enter in a field checks too: the disabled button would not submit the form.
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.target instanceof HTMLInputElement) {
              e.preventDefault();
              submit();
            }
          }}
        >
          <p className="flex items-start gap-2 rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12.5px] text-[var(--amber)]">
            <TriangleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
            导出后私钥以文件的形式留在磁盘上，能读这个文件的程序都能用它。ssh 和 git 尽量走 Agent，只给不支持 Agent 的程序导出。
          </p>
          <div className="flex flex-col gap-1.5">
            <span className="text-[12px] font-medium text-[var(--ink-2)]">导出位置</span>
            <div className="flex items-center gap-2">
              <div
                data-testid="export-path"
                className={cx(
                  'selectable min-h-9 flex-1 rounded-[10px] border border-[var(--line)] bg-[var(--bg-soft)] px-3 py-2 font-mono text-[12px] break-all',
                  path ? 'text-[var(--ink)]' : 'text-[var(--ink-4)]',
                )}
              >
                {path || '还没有选择'}
              </div>
              <Button variant="outline" onClick={() => void choose()}>
                选择…
              </Button>
            </div>
          </div>
          <div className="grid grid-cols-2 gap-3">
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="export-pass">文件密码（可选）</Label>
              <Input id="export-pass" type="password" autoComplete="new-password" value={pass} onChange={(e) => setPass(e.target.value)} />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="export-again">再输一次</Label>
              <Input id="export-again" type="password" autoComplete="new-password" value={again} onChange={(e) => setAgain(e.target.value)} />
            </div>
          </div>
          <ErrorBox message={error} />
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              取消
            </Button>
            <Button type="submit" disabled={busy || !path}>
              <Download size={14} />
              {busy ? '导出中…' : '导出'}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

// The dialogs of one account: add or edit it, set or change its password,
// and its old passwords.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '@/bridge';
import { useSubmit } from '@/hooks/useSubmit';
import { ErrorBox } from '@/components/ErrorBox';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { IconButton } from '@/components/ui/icon-button';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { CountdownBar, useRevealTimer } from '@/components/items/SecretFieldBlock';
import { Copy, Eye, EyeOff } from 'lucide-react';
import { toastError } from '@/lib/notify';
import { hostOf, replacedText, type Account } from './accountText';
import { GeneratorPanel, PasswordInput } from './controls';

export const MASKED_PASSWORD = '••••••••••••';

type Mode = 'manual' | 'generate';

function Field({ id, label, required, hint, children }: { id: string; label: string; required?: boolean; hint?: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1.5">
      <label htmlFor={id} className="text-[12px] font-medium text-[var(--ink-2)]">
        {label}
        {required && <span className="ml-0.5 text-[var(--red)]">*</span>}
      </label>
      {children}
      {hint && <p className="text-[11.5px] text-[var(--ink-3)]">{hint}</p>}
    </div>
  );
}

export function AccountDialog({
  listId,
  entry,
  onSaved,
  onClose,
}: {
  listId: string;
  entry: Account | null;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [title, setTitle] = useState(entry?.title ?? '');
  const [username, setUsername] = useState(entry?.username ?? '');
  const [url, setUrl] = useState(entry?.url ?? '');
  const [notes, setNotes] = useState(entry?.notes ?? '');
  const [mode, setMode] = useState<Mode>('manual');
  const [password, setPassword] = useState('');
  const [length, setLength] = useState(20);
  const [symbols, setSymbols] = useState(true);
  const { busy, error, setError, run } = useSubmit();
  const adding = entry === null;

  const save = async () => {
    const name = title.trim() || hostOf(url);
    if (!name) {
      setError('名称不能为空');
      return;
    }
    const pw = !adding
      ? null
      : mode === 'generate'
        ? { kind: 'generate', length, symbols }
        : password !== ''
          ? { kind: 'manual', value: password }
          : null;
    await run(async () => {
      const id = (await api.noteEntrySave(listId, { id: entry?.id ?? null, title: name, username, url, notes }, pw)) as string;
      if (adding && mode === 'generate') {
        await api.noteEntryCopy(listId, id);
        toast.success(`已添加「${name}」`, { description: '生成的密码已复制，稍后自动清空剪贴板' });
      } else {
        toast.success(adding ? `已添加「${name}」` : '已保存');
      }
      onSaved();
      onClose();
    });
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={520} data-dialog="account">
        <DialogHeader>
          <DialogTitle>{adding ? '添加账号' : `编辑「${entry.title}」`}</DialogTitle>
          <DialogDescription>
            {adding ? '账号、网址明文保存，可以搜索；密码单独加密存放。' : '改密码请用“更多 → 改密码”，旧密码会自动保留。'}
          </DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <div className="flex gap-3">
            <Field id="acc-title" label="名称" required>
              <Input id="acc-title" autoFocus spellCheck={false} placeholder={hostOf(url) || '如 GitHub、家里的路由器'} value={title} onChange={(e) => setTitle(e.target.value)} />
            </Field>
            <Field id="acc-user" label="账号">
              <Input id="acc-user" spellCheck={false} placeholder="用户名、邮箱或手机号" value={username} onChange={(e) => setUsername(e.target.value)} />
            </Field>
          </div>
          <Field id="acc-url" label="网址" hint="可以只写主机名或 IP，如 192.168.1.1；打开时用系统浏览器">
            <Input id="acc-url" className="font-mono" spellCheck={false} placeholder="https://" value={url} onChange={(e) => setUrl(e.target.value)} />
          </Field>
          {adding && (
            <div className="flex flex-col gap-1.5">
              <div className="flex items-center justify-between">
                <label htmlFor="acc-password" className="text-[12px] font-medium text-[var(--ink-2)]">
                  密码
                </label>
                <SegmentedChoice
                  label="密码"
                  options={[
                    { value: 'manual', label: '手动输入' },
                    { value: 'generate', label: '生成强密码' },
                  ]}
                  value={mode}
                  onChange={setMode}
                />
              </div>
              {mode === 'manual' ? (
                <PasswordInput id="acc-password" value={password} onChange={setPassword} placeholder="可以先空着，之后再设置" />
              ) : (
                <GeneratorPanel length={length} symbols={symbols} onLength={setLength} onSymbols={setSymbols} />
              )}
            </div>
          )}
          <Field id="acc-notes" label="备注">
            <textarea id="acc-notes" rows={2} className="field-area" placeholder="如 密保问题、绑定的手机号" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </Field>
          {error && <ErrorBox message={error} />}
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="outline" onClick={onClose}>
              取消
            </Button>
            <Button type="submit" disabled={busy}>
              {busy ? '保存中…' : adding ? '添加' : '保存'}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function PasswordDialog({
  listId,
  entry,
  hadPassword,
  onSaved,
  onClose,
}: {
  listId: string;
  entry: Account;
  hadPassword: boolean;
  onSaved: () => void;
  onClose: () => void;
}) {
  const [mode, setMode] = useState<Mode>('generate');
  const [value, setValue] = useState('');
  const [length, setLength] = useState(20);
  const [symbols, setSymbols] = useState(true);
  const { busy, error, setError, run } = useSubmit();

  const save = async () => {
    if (mode === 'manual' && value === '') {
      setError('请输入新密码');
      return;
    }
    await run(async () => {
      if (mode === 'generate') {
        await api.noteEntrySetPassword(listId, entry.id, { kind: 'generate', length, symbols });
        await api.noteEntryCopy(listId, entry.id);
        toast.success('已生成新密码并复制', {
          description: hadPassword ? '原来的密码存进了“旧密码”，可以随时找回' : '稍后自动清空剪贴板',
        });
      } else {
        await api.noteEntrySetPassword(listId, entry.id, { kind: 'manual', value });
        toast.success('已更新密码', hadPassword ? { description: '原来的密码存进了“旧密码”' } : undefined);
      }
      onSaved();
      onClose();
    });
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={480} data-dialog="password">
        <DialogHeader>
          <DialogTitle>
            {hadPassword ? '改密码' : '设置密码'} · {entry.title}
          </DialogTitle>
          <DialogDescription>
            {hadPassword ? '当前密码会存进“旧密码”（每个账号保留最近 5 个），改错了可以恢复。' : '密码单独加密存放，界面上默认隐藏。'}
          </DialogDescription>
        </DialogHeader>
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <SegmentedChoice
            label="方式"
            options={[
              { value: 'generate', label: '生成强密码' },
              { value: 'manual', label: '手动输入' },
            ]}
            value={mode}
            onChange={setMode}
          />
          {mode === 'generate' ? (
            <GeneratorPanel length={length} symbols={symbols} onLength={setLength} onSymbols={setSymbols} />
          ) : (
            <Field id="new-password" label="新密码">
              <PasswordInput id="new-password" value={value} onChange={setValue} autoFocus />
            </Field>
          )}
          {error && <ErrorBox message={error} />}
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="outline" onClick={onClose}>
              取消
            </Button>
            <Button type="submit" disabled={busy}>
              {busy ? '保存中…' : mode === 'generate' ? '生成并复制' : '保存'}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

interface HistoryInfo {
  index: number;
  changed_at: number;
}

export function OldPasswordsDialog({
  listId,
  entry,
  onChanged,
  onClose,
}: {
  listId: string;
  entry: Account;
  onChanged: () => void;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<HistoryInfo[] | null>(null);
  const { revealed, show } = useRevealTimer<{ index: number; value: string }>();
  const live = useRef(true);

  const load = () =>
    (api.noteHistoryList(listId, entry.id) as Promise<HistoryInfo[]>).then(
      (r) => live.current && setRows(r),
      toastError,
    );
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const reveal = (index: number) => {
    if (revealed?.index === index) return show(null);
    (api.noteHistoryReveal(listId, entry.id, index) as Promise<string>).then(
      (value) => live.current && show({ index, value: String(value) }),
      toastError,
    );
  };
  const copy = (index: number) =>
    api.noteHistoryCopy(listId, entry.id, index).then(
      () => toast.success('已复制旧密码', { description: '稍后自动清空剪贴板' }),
      toastError,
    );
  const restore = (index: number) =>
    api.noteHistoryRestore(listId, entry.id, index).then(() => {
      show(null);
      toast.success('已恢复为当前密码', { description: '原来的密码存进了旧密码' });
      onChanged();
      void load();
    }, toastError);

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={520} data-dialog="history">
        <DialogHeader>
          <DialogTitle>旧密码 · {entry.title}</DialogTitle>
          <DialogDescription>改密码时原来的密码存在这里，最多保留 5 个。网站没改成功时可以把旧的恢复回来。</DialogDescription>
        </DialogHeader>
        {rows === null ? (
          <div className="skeleton h-16 w-full" aria-hidden />
        ) : rows.length === 0 ? (
          <p className="py-6 text-center text-[13px] text-[var(--ink-3)]">还没有旧密码</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {rows.map((r) => {
              const shown = revealed?.index === r.index ? revealed.value : null;
              return (
                <li key={r.index} data-history={r.index} className="relative flex items-center gap-2 rounded-xl bg-[var(--bg-soft)] px-3 py-2">
                  <div className="min-w-0 flex-1">
                    <div className="selectable truncate font-mono text-[13px] text-[var(--ink)]">{shown ?? MASKED_PASSWORD}</div>
                    <div className="text-[11.5px] text-[var(--ink-3)]" title={new Date(r.changed_at).toLocaleString('zh-CN')}>
                      {replacedText(r.changed_at)}
                    </div>
                  </div>
                  <IconButton label={shown !== null ? '隐藏' : '显示 10 秒'} onClick={() => reveal(r.index)}>
                    {shown !== null ? <EyeOff size={14} /> : <Eye size={14} />}
                  </IconButton>
                  <IconButton label="复制" onClick={() => void copy(r.index)}>
                    <Copy size={14} />
                  </IconButton>
                  <Tooltip label="恢复成当前密码，当前密码存进旧密码">
                    <Button variant="outline" size="sm" onClick={() => void restore(r.index)}>
                      恢复
                    </Button>
                  </Tooltip>
                  {shown !== null && <CountdownBar />}
                </li>
              );
            })}
          </ul>
        )}
      </DialogContent>
    </Dialog>
  );
}

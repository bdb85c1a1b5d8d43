// Turning a pasted text list into accounts: the back end guesses, the user
// corrects the guess row by row, then the accounts are stored and the text
// removed (its version stays in the item's history).

import { useEffect, useRef, useState } from 'react';
import { Eye, EyeOff, Plus, X } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { useSubmit } from '@/hooks/useSubmit';
import { ErrorBox } from '@/components/ErrorBox';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { hostOf } from './accountText';

export interface ConvertRow {
  title: string;
  username: string;
  password: string;
  url: string;
  notes: string;
}
interface Row extends ConvertRow {
  key: number;
}

/** A row counts when its title or user name holds a character or it has a password. */
export const rowCounts = (r: ConvertRow) => /\S/u.test(r.title) || /\S/u.test(r.username) || r.password !== '';

const cell =
  'h-8 w-full min-w-0 rounded-lg border border-[var(--line)] bg-[var(--card)] px-2 text-[12.5px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)] focus-visible:border-[var(--brand)]';

export function ConvertDialog({ listId, onConverted, onClose }: { listId: string; onConverted: () => void; onClose: () => void }) {
  const [rows, setRows] = useState<Row[] | null>(null);
  const [skipped, setSkipped] = useState<string[]>([]);
  const [loadError, setLoadError] = useState('');
  const { busy, error, setError, run } = useSubmit();
  // Passwords in the review table stay hidden until their row is revealed.
  const [shown, setShown] = useState<ReadonlySet<number>>(new Set());
  const next = useRef(0);

  useEffect(() => {
    let live = true;
    (api.noteConvertPreview(listId) as Promise<{ entries: ConvertRow[]; skipped: string[] }>).then(
      (p) => {
        if (!live) return;
        setRows(p.entries.map((e) => ({ ...e, key: next.current++ })));
        setSkipped(p.skipped);
      },
      (e: unknown) => live && setLoadError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [listId]);

  const edit = (key: number, patch: Partial<ConvertRow>) =>
    setRows((rs) => rs && rs.map((r) => (r.key === key ? { ...r, ...patch } : r)));
  const add = (title = '') =>
    setRows((rs) => [...(rs ?? []), { key: next.current++, title, username: '', password: '', url: '', notes: '' }]);
  const toggleShown = (key: number) =>
    setShown((s) => {
      const n = new Set(s);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });

  const counting = (rows ?? []).filter(rowCounts);

  const convert = async () => {
    if (counting.length === 0) {
      setError('至少要有一个账号');
      return;
    }
    await run(async () => {
      const n = (await api.noteConvert(
        listId,
        counting.map(({ title, username, password, url, notes }) => ({ title, username, password, url, notes })),
      )) as number;
      toast.success(`已转换为 ${n} 个账号`, { description: '原文本保留在条目的历史版本里' });
      onConverted();
      onClose();
    });
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={900} className="flex max-h-[min(720px,88vh)] flex-col" data-dialog="convert">
        <DialogHeader>
          <DialogTitle>转换为账号清单</DialogTitle>
          <DialogDescription>
            按常见写法猜出了下面这些账号，逐行核对、改好后再转换。转换后原文本会被替换，旧版本仍保留在条目历史里。
          </DialogDescription>
        </DialogHeader>
        <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
          {loadError ? (
            <ErrorBox message={loadError} />
          ) : rows === null ? (
            <div className="skeleton h-32 w-full" aria-hidden />
          ) : (
            <>
              {rows.length === 0 ? (
                <p className="py-4 text-center text-[13px] text-[var(--ink-3)]">没有认出账号，可以手动添加，或参考下面的原文。</p>
              ) : (
                <table className="w-full table-fixed border-separate border-spacing-x-1 border-spacing-y-1 text-[12px]" data-testid="convert-table">
                  <colgroup>
                    <col />
                    <col />
                    <col />
                    <col />
                    <col className="w-[18%]" />
                    <col className="w-9" />
                  </colgroup>
                  <thead>
                    <tr className="text-left text-[var(--ink-3)]">
                      <th className="font-medium">名称</th>
                      <th className="font-medium">账号</th>
                      <th className="font-medium">密码</th>
                      <th className="font-medium">网址</th>
                      <th className="font-medium">备注</th>
                      <th>
                        <span className="sr-only">操作</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {rows.map((r, i) => (
                      <tr key={r.key} data-convert-row={i}>
                        <td>
                          <input aria-label="名称" className={cell} placeholder={hostOf(r.url) || r.username} value={r.title} onChange={(e) => edit(r.key, { title: e.target.value })} />
                        </td>
                        <td>
                          <input aria-label="账号" className={cell} spellCheck={false} value={r.username} onChange={(e) => edit(r.key, { username: e.target.value })} />
                        </td>
                        <td>
                          <div className="relative">
                            <input
                              aria-label="密码"
                              type={shown.has(r.key) ? 'text' : 'password'}
                              autoComplete="off"
                              className={`${cell} pr-7 font-mono`}
                              spellCheck={false}
                              value={r.password}
                              onChange={(e) => edit(r.key, { password: e.target.value })}
                            />
                            <button
                              type="button"
                              tabIndex={-1}
                              aria-label={shown.has(r.key) ? '隐藏密码' : '显示密码'}
                              title={shown.has(r.key) ? '隐藏密码' : '显示密码'}
                              onClick={() => toggleShown(r.key)}
                              className="absolute top-1/2 right-1.5 -translate-y-1/2 text-[var(--ink-3)] hover:text-[var(--ink)]"
                            >
                              {shown.has(r.key) ? <EyeOff size={13} /> : <Eye size={13} />}
                            </button>
                          </div>
                        </td>
                        <td>
                          <input aria-label="网址" className={`${cell} font-mono`} spellCheck={false} value={r.url} onChange={(e) => edit(r.key, { url: e.target.value })} />
                        </td>
                        <td>
                          <input aria-label="备注" className={cell} value={r.notes} onChange={(e) => edit(r.key, { notes: e.target.value })} />
                        </td>
                        <td>
                          <IconButton label="去掉这一行" onClick={() => setRows((rs) => rs && rs.filter((x) => x.key !== r.key))}>
                            <X size={14} />
                          </IconButton>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              <Button variant="ghost" size="sm" className="mt-1" onClick={() => add()}>
                <Plus size={14} />
                添加一行
              </Button>
              {skipped.length > 0 && (
                <div data-testid="skipped" className="mt-3 rounded-xl bg-[var(--amber-soft)] px-3 py-2.5">
                  <p className="mb-1.5 text-[12.5px] font-medium text-[var(--ink)]">这 {skipped.length} 行没认出来，转换后不会保留</p>
                  <ul className="flex flex-col gap-1">
                    {skipped.map((line, i) => (
                      <li key={`${i}:${line}`} className="flex items-center gap-2">
                        <span className="min-w-0 flex-1 truncate font-mono text-[12px] text-[var(--ink-2)]">{line}</span>
                        <Button
                          variant="outline"
                          size="sm"
                          onClick={() => {
                            add(line);
                            setSkipped((s) => s.filter((_, j) => j !== i));
                          }}
                        >
                          作为账号添加
                        </Button>
                      </li>
                    ))}
                  </ul>
                </div>
              )}
            </>
          )}
        </div>
        <div className="mt-4 flex items-center gap-3 border-t border-[var(--line)] pt-4">
          <p className="min-w-0 flex-1 text-[12.5px]">
            {rows !== null && (error ? <span className="text-[var(--red)]">{error}</span> : <span className="text-[var(--ink-3)]">将创建 {counting.length} 个账号</span>)}
          </p>
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button disabled={rows === null || busy} onClick={() => void convert()}>
            {busy ? '转换中…' : '转换'}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

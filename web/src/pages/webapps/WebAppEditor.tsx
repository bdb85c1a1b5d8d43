// The dialog that adds or edits one web app. The back end trims, completes
// and checks the address; its message goes to the dialog's error line.

import { useEffect, useRef, useState } from 'react';
import { api, type WebAppConfig } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useSubmit } from '@/hooks/useSubmit';

/** Names are cut to this many characters, as the back end stores them. */
export const NAME_MAX = 40;

export const PRESETS: readonly { name: string; url: string }[] = [
  { name: 'GitHub', url: 'https://github.com/' },
  { name: 'GitLab', url: 'https://gitlab.com/' },
  { name: 'Notion', url: 'https://www.notion.so/' },
  { name: 'Linear', url: 'https://linear.app/' },
];

/** `target`: null while closed, "new" to add, else the web app to edit. */
export function WebAppEditor({ target, onClose }: { target: WebAppConfig | 'new' | null; onClose: () => void }) {
  const open = target !== null;
  const editing = target !== null && target !== 'new' ? target : null;
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const { busy, error, setError, run } = useSubmit();
  const urlRef = useRef<HTMLInputElement>(null);

  // Each opening starts from the edited web app's values (empty when adding).
  useEffect(() => {
    if (!open) return;
    setName(editing?.name ?? '');
    setUrl(editing?.url ?? '');
    setError('');
  }, [open, editing, setError]);

  const submit = () => {
    if (url.trim() === '') {
      setError('请填写网址');
      return;
    }
    void run(async () => {
      await api.webAppSave(editing?.id ?? null, name, url);
      toast.success(editing ? '已保存' : '已添加 Web App');
      onClose();
    });
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && !busy && onClose()}>
      <DialogContent
        width={480}
        data-dialog="webapp"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          urlRef.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>{editing ? '编辑 Web App' : '添加 Web App'}</DialogTitle>
          <DialogDescription>配置好后会出现在快捷面板的 Web 一栏，用数字快捷键或点一下就能打开。网址只保存在本机，不同步。</DialogDescription>
        </DialogHeader>
        <form
          noValidate
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) submit();
          }}
        >
          <label className="flex flex-col gap-1.5 text-[12.5px] font-medium text-[var(--ink-2)]" htmlFor="webapp-name">
            <span>
              名称<span className="font-normal text-[var(--ink-4)]">（留空就用域名）</span>
            </span>
            <Input id="webapp-name" maxLength={NAME_MAX} placeholder="GitHub" spellCheck={false} value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <div className="flex flex-col gap-1.5">
            <label className="text-[12.5px] font-medium text-[var(--ink-2)]" htmlFor="webapp-url">
              网址
            </label>
            <Input
              id="webapp-url"
              ref={urlRef}
              placeholder="https://admin.example.com"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              value={url}
              onChange={(e) => {
                setUrl(e.target.value);
                setError('');
              }}
            />
            <p className="text-[11.5px] text-[var(--ink-3)]">没写 https:// 会自动补上；只支持 http / https 网址。</p>
          </div>
          {!editing && (
            <div className="flex flex-wrap items-center gap-1.5" data-presets>
              <span className="mr-1 text-[12px] text-[var(--ink-3)]">常用</span>
              {PRESETS.map((p) => (
                <Button
                  key={p.name}
                  variant="outline"
                  size="sm"
                  className="h-7 px-2.5"
                  onClick={() => {
                    setName(p.name);
                    setUrl(p.url);
                    setError('');
                  }}
                >
                  {p.name}
                </Button>
              ))}
            </div>
          )}
          <div className="rounded-[10px] bg-[var(--bg-soft)] px-3 py-2.5 text-[12px] leading-relaxed text-[var(--ink-3)]" data-note>
            第一次打开时在窗口里载入页面，之后切换或收起都不会重新加载；登录状态在重启后也留在本机。不允许被嵌入框架（X-Frame-Options）的网站在这里也能正常使用。
            <span className="mt-1 block font-medium text-[var(--ink-2)]">登录状态保存在本机的网页数据里，不受保险库加密保护。</span>
          </div>
          <ErrorBox message={error} />
          <div className="flex justify-end gap-2">
            <Button variant="outline" disabled={busy} onClick={onClose}>
              取消
            </Button>
            <Button type="submit" disabled={busy}>
              {busy && <Spinner size={14} />}
              {editing ? '保存' : '添加'}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

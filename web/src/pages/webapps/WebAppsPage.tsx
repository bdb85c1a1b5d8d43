// "Web Apps": the web apps in the user's order, each opened, moved, edited or
// deleted from its card. The list changes only through `webapps-changed`.

import { useState } from 'react';
import { AppWindow, ArrowDown, ArrowUp, Pencil, Plus, Trash2 } from 'lucide-react';
import { api, type WebAppConfig } from '@/bridge';
import { EmptyState, KeyCap, PageHeader } from '@/components/PageFrame';
import { Spinner } from '@/components/Spinner';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { IconButton } from '@/components/ui/icon-button';
import { toast } from '@/components/ui/toaster';
import { WebAppIcon } from '@/components/webapps/WebAppIcon';
import { useWebApps } from '@/hooks';
import { toastError } from '@/lib/notify';
import { modKeyText } from '@/lib/shortcuts';
import { panelDigit, webAppHost } from '@/lib/webapps';
import { WebAppEditor } from './WebAppEditor';

export default function WebAppsPage() {
  const { apps, loaded } = useWebApps();
  const [editor, setEditor] = useState<WebAppConfig | 'new' | null>(null);
  const [deleting, setDeleting] = useState<WebAppConfig | null>(null);
  const [opening, setOpening] = useState<ReadonlySet<string>>(new Set());

  const open = (id: string) => {
    setOpening((s) => new Set(s).add(id));
    api
      .webAppOpen(id)
      .catch(toastError)
      .finally(() =>
        setOpening((s) => {
          const next = new Set(s);
          next.delete(id);
          return next;
        }),
      );
  };
  const move = (id: string, delta: -1 | 1) => void api.webAppMove(id, delta).catch(toastError);
  const remove = (app: WebAppConfig) =>
    void api.webAppDelete(app.id).then(() => void toast.success(`已删除 ${app.name}`), toastError);

  return (
    <div className="scroll-thin flex h-full min-h-0 flex-col gap-5 overflow-y-auto p-8" data-page="webapps">
      <PageHeader
        title="Web Apps"
        count={loaded ? apps.length : undefined}
        subtitle="把常用的网页应用收进快捷面板；页面和登录状态留在本机，切换或收起都不会重新加载。"
        actions={
          <Button onClick={() => setEditor('new')}>
            <Plus size={15} /> 添加 Web App
          </Button>
        }
      />

      {loaded && apps.length === 0 ? (
        <EmptyState
          icon={<AppWindow size={24} />}
          title="还没有 Web App"
          text="把公司后台、GitHub、Notion 这类网址加进来，它们会出现在快捷面板的 Web 一栏；第一次打开后，页面和登录状态都留在这台电脑上。"
          action={
            <Button onClick={() => setEditor('new')}>
              <Plus size={15} /> 添加第一个 Web App
            </Button>
          }
        />
      ) : (
        loaded && (
          <>
            <p className="text-[12.5px] leading-relaxed text-[var(--ink-3)]" data-note>
              快捷面板里前 5 个可以按数字快捷键直接打开（第一个是 <KeyCap>{modKeyText('5')}</KeyCap>，最多到{' '}
              <KeyCap>{modKeyText('9')}</KeyCap>）；调整顺序会同时调整快捷键。窗口的关闭按钮只是收起，下次打开还是原来的页面。
            </p>
            <div className="grid grid-cols-[repeat(auto-fill,minmax(320px,1fr))] gap-3">
              {apps.map((app, i) => (
                <WebAppRow
                  key={app.id}
                  app={app}
                  digit={panelDigit(i)}
                  first={i === 0}
                  last={i === apps.length - 1}
                  opening={opening.has(app.id)}
                  onOpen={() => open(app.id)}
                  onMove={(delta) => move(app.id, delta)}
                  onEdit={() => setEditor(app)}
                  onDelete={() => setDeleting(app)}
                />
              ))}
            </div>
          </>
        )
      )}

      <WebAppEditor target={editor} onClose={() => setEditor(null)} />
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={`删除 ${deleting?.name ?? ''}？`}
        description="会同时关掉它已经打开的页面。网址和名称只保存在本机，删掉后随时可以重新添加。"
        actionLabel="删除"
        onConfirm={() => deleting && remove(deleting)}
      />
    </div>
  );
}

function WebAppRow({
  app,
  digit,
  first,
  last,
  opening,
  onOpen,
  onMove,
  onEdit,
  onDelete,
}: {
  app: WebAppConfig;
  digit: number | null;
  first: boolean;
  last: boolean;
  opening: boolean;
  onOpen: () => void;
  onMove: (delta: -1 | 1) => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <div className="card flex flex-col gap-3 p-4" data-webapp={app.id}>
      <div className="flex items-center gap-3">
        <WebAppIcon app={app} size={36} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-[14px] font-semibold text-[var(--ink)]" data-name>
            {app.name}
          </p>
          <p className="truncate font-mono text-[11.5px] text-[var(--ink-3)]" title={app.url} data-host>
            {webAppHost(app.url)}
          </p>
        </div>
        <Button variant="outline" size="sm" disabled={opening} onClick={onOpen}>
          {opening && <Spinner size={13} />}
          打开
        </Button>
      </div>
      <div className="flex items-center gap-1 border-t border-[var(--line)] pt-2.5 text-[11.5px] text-[var(--ink-3)]">
        <span className="mr-auto" data-footer>
          {digit !== null ? (
            <>
              面板 <KeyCap>{modKeyText(String(digit))}</KeyCap> 直接打开
            </>
          ) : (
            '在快捷面板里点图标打开'
          )}
        </span>
        <IconButton label="上移" disabled={first} onClick={() => onMove(-1)}>
          <ArrowUp size={15} />
        </IconButton>
        <IconButton label="下移" disabled={last} onClick={() => onMove(1)}>
          <ArrowDown size={15} />
        </IconButton>
        <IconButton label="编辑" onClick={onEdit}>
          <Pencil size={14} />
        </IconButton>
        <IconButton label="删除" variant="danger" onClick={onDelete}>
          <Trash2 size={14} />
        </IconButton>
      </div>
    </div>
  );
}

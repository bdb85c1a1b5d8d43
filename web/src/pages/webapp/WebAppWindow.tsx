// The web-app window's page: a 52-pixel strip with navigation and one tab per
// web app. The back end lays the shown web app's native page over the area
// below the strip, so nothing of this page may reach below 52 pixels; for
// the same reason the strip's tooltips are the native ones (`title`), which
// the window system draws above the native page.

import { useEffect, type ReactNode } from 'react';
import { ArrowLeft, ArrowRight, ExternalLink, Globe, Minimize2, RotateCw, Settings2 } from 'lucide-react';
import { api, type WebAppConfig } from '@/bridge';
import { insideApplication } from '@/bridge/transport';
import { AppLogo } from '@/components/AppLogo';
import { WebAppIcon } from '@/components/webapps/WebAppIcon';
import { useActiveWebApp, useWebApps, useWebAppUrl } from '@/hooks';
import { cx } from '@/lib/cx';
import { webAppHost, webAppPlace } from '@/lib/webapps';

/** The strip's height; the back end places the native page from here down. */
export const STRIP_HEIGHT = 52;

// The strip has no toast area: a failure is only logged.
function send(command: string, call: () => Promise<unknown>) {
  call().catch((e: unknown) => console.warn(`${command}:`, e));
}

function StripButton({ label, disabled, onClick, children }: { label: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-8 shrink-0 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-30 disabled:hover:bg-transparent"
    >
      {children}
    </button>
  );
}

const Divider = () => <span aria-hidden className="mx-1 h-6 w-px shrink-0 bg-[var(--line)]" />;

export function WebAppWindow() {
  const { apps } = useWebApps();
  const activeId = useActiveWebApp();
  const shown = apps.find((a) => a.id === activeId) ?? null;
  const pageUrl = useWebAppUrl(shown?.id ?? null);
  const address = shown ? (pageUrl ?? shown.url) : null;
  const none = shown === null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') send('webapp_hide', api.webAppHide);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div data-window="webapp" className="flex h-full flex-col bg-[var(--bg)]">
      <header
        data-strip
        style={{ height: STRIP_HEIGHT }}
        className="flex shrink-0 items-center gap-1 overflow-hidden border-b border-[var(--line)] bg-[var(--card)] px-3"
      >
        <AppLogo size={24} className="shrink-0" />
        <Divider />
        <div className="flex w-[206px] shrink-0 items-center gap-2" data-shown={shown?.id ?? ''}>
          {shown ? (
            <WebAppIcon app={shown} size={28} />
          ) : (
            <span aria-hidden className="inline-flex size-7 items-center justify-center rounded-lg bg-[var(--bg-soft)] text-[var(--ink-3)]">
              <Globe size={16} />
            </span>
          )}
          <div className="min-w-0 flex-1 leading-tight">
            <p className="truncate text-[13px] font-semibold text-[var(--ink)]" data-name>
              {shown?.name ?? 'Web Apps'}
            </p>
            {/* Host and path only, in the tooltip too: queries and fragments can carry sign-in tokens. */}
            <p className="truncate text-[11px] text-[var(--ink-3)]" data-place title={address ? webAppPlace(address) : undefined}>
              {address ? webAppPlace(address) : '从快捷面板或主窗口打开'}
            </p>
          </div>
        </div>
        <StripButton label="后退" disabled={none} onClick={() => send('webapp_back', api.webAppBack)}>
          <ArrowLeft size={16} />
        </StripButton>
        <StripButton label="前进" disabled={none} onClick={() => send('webapp_forward', api.webAppForward)}>
          <ArrowRight size={16} />
        </StripButton>
        <StripButton label="刷新" disabled={none} onClick={() => send('webapp_reload', api.webAppReload)}>
          <RotateCw size={15} />
        </StripButton>
        <Divider />
        <nav className="no-scrollbar flex min-w-0 flex-1 items-center gap-1.5 overflow-x-auto px-1 py-1" data-tabs>
          {apps.length === 0 ? (
            <span className="px-1 text-[12px] whitespace-nowrap text-[var(--ink-3)]">还没有配置 Web App</span>
          ) : (
            apps.map((app) => <WebAppTab key={app.id} app={app} shown={app.id === shown?.id} />)
          )}
        </nav>
        <Divider />
        <StripButton label="用浏览器打开" disabled={none} onClick={() => send('webapp_external', api.webAppExternal)}>
          <ExternalLink size={15} />
        </StripButton>
        <StripButton label="管理 Web Apps…" onClick={() => send('webapp_manager', api.webAppManager)}>
          <Settings2 size={15} />
        </StripButton>
        <StripButton label="收起窗口（页面留在内存）" onClick={() => send('webapp_hide', api.webAppHide)}>
          <Minimize2 size={15} />
        </StripButton>
      </header>
      <div className="min-h-0 flex-1" data-page-area>
        {!insideApplication() && <DevelopmentPlaceholder app={shown} address={address} />}
      </div>
    </div>
  );
}

function WebAppTab({ app, shown }: { app: WebAppConfig; shown: boolean }) {
  return (
    <button
      type="button"
      aria-label={`切换到 ${app.name}`}
      title={`${app.name} · ${webAppHost(app.url)}`}
      aria-current={shown ? 'page' : undefined}
      data-tab={app.id}
      onClick={() => send('webapp_activate', () => api.webAppActivate(app.id))}
      className={cx(
        'inline-flex size-8 shrink-0 items-center justify-center rounded-[9px] outline-none focus-visible:ring-2 focus-visible:ring-[var(--brand)]',
        shown ? 'ring-2 ring-[var(--brand)]' : 'hover:bg-[var(--bg-soft)]',
      )}
    >
      <WebAppIcon app={app} size={24} />
    </button>
  );
}

/** Outside the application (a plain browser while developing) the page area says what goes there. */
function DevelopmentPlaceholder({ app, address }: { app: WebAppConfig | null; address: string | null }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center" data-placeholder>
      {app && address ? (
        <>
          <WebAppIcon app={app} size={48} />
          <p className="mt-2 text-[15px] font-semibold text-[var(--ink)]">{app.name}</p>
          <p className="font-mono text-[12px] text-[var(--ink-3)]">{webAppPlace(address)}</p>
          <p className="text-[12.5px] text-[var(--ink-3)]">在真正的窗口里，这块区域是这个 Web App 的原生子网页视图。</p>
        </>
      ) : (
        <p className="text-[12.5px] text-[var(--ink-3)]">在上方的图标里点一个，或者从快捷面板、主窗口打开 Web App。</p>
      )}
    </div>
  );
}

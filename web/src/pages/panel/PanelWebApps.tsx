// The panel's row of web apps: the first five carry their digit (Mod+5 to 9).

import { Settings2 } from 'lucide-react';
import { api, type WebAppConfig } from '@/bridge';
import { Tooltip } from '@/components/ui/tooltip';
import { WebAppIcon } from '@/components/webapps/WebAppIcon';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { modKeyText } from '@/lib/shortcuts';
import { panelDigit, webAppHost } from '@/lib/webapps';

export function PanelWebApps({ apps, activeId }: { apps: readonly WebAppConfig[]; activeId: string | null }) {
  return (
    <div className="flex items-center gap-1.5 px-3 pt-2" data-webapps>
      <span className="shrink-0 text-[10px] font-semibold tracking-wider text-[var(--ink-4)]">WEB</span>
      <div className="no-scrollbar flex min-w-0 flex-1 items-center gap-1 overflow-x-auto">
        {apps.map((app, i) => {
          const digit = panelDigit(i);
          const label = `${app.name} · ${webAppHost(app.url)}` + (digit !== null ? `（${modKeyText(String(digit))}）` : '');
          return (
            <Tooltip key={app.id} label={label}>
              <button
                type="button"
                data-webapp={app.id}
                data-tip={label}
                aria-current={app.id === activeId ? 'true' : undefined}
                className={cx(
                  'inline-flex h-7 max-w-[9rem] shrink-0 items-center gap-1.5 rounded-lg py-0.5 pr-2 pl-0.5 text-[12px] text-[var(--ink-2)]',
                  app.id === activeId ? 'bg-[var(--brand-soft)] text-[var(--brand-ink)]' : 'hover:bg-[var(--bg-soft)]',
                )}
                onClick={() => api.webAppOpen(app.id).catch(toastError)}
              >
                <WebAppIcon app={app} size={24} />
                <span className="truncate">{app.name}</span>
                {digit !== null && <span className="rounded bg-[var(--bg-soft)] px-1 font-mono text-[10px] text-[var(--ink-3)]">{digit}</span>}
              </button>
            </Tooltip>
          );
        })}
        <Tooltip label="管理 Web Apps…">
          <button
            type="button"
            aria-label="管理 Web Apps…"
            className="inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-[var(--ink-3)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
            onClick={() => api.webAppManager().catch(() => {})}
          >
            <Settings2 size={14} />
          </button>
        </Tooltip>
      </div>
    </div>
  );
}

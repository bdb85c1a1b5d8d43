// A page that puts the bridge and the window views in reach of the page tests.
// "#/controls" shows the shared controls instead of a window view.
import { createRoot } from 'react-dom/client';
import type { QueryClient } from '@tanstack/react-query';
import { Copy } from 'lucide-react';
import '@/styles.css';
import { WindowRouter } from '@/App';
import { api, errorCode, errorMessage, onEvent, type Status } from '@/bridge';
import { ipcTransport, setTransport } from '@/bridge/transport';
import { Dialog, DialogContent, DialogTitle, DialogTrigger } from '@/components/ui/dialog';
import { IconButton } from '@/components/ui/icon-button';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { TooltipProvider } from '@/components/ui/tooltip';
import { createWindowClient } from '@/hooks/cache';
import { WindowData } from '@/hooks/WindowData';
import { CompactUnlock } from '@/pages/unlock/CompactUnlock';
import { HookProbe, type ProbeProps } from './HookProbe';
import { windowForHash } from '@/router';
import { followSystemTheme } from '@/theme';
import { createStubTransport } from '../../support/stubTransport';

function Controls() {
  return (
    <TooltipProvider>
      <Dialog>
        <DialogTrigger>open</DialogTrigger>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>标题</DialogTitle>
        </DialogContent>
      </Dialog>
      <Switch aria-label="switch" />
      <IconButton label="复制">
        <Copy size={16} />
      </IconButton>
      <IconButton label="删除" disabled>
        <Copy size={16} />
      </IconButton>
    </TooltipProvider>
  );
}

followSystemTheme();
const root = createRoot(document.getElementById('root')!);

// "?stub" in the hash: the page waits for the test to fill the stub's answers
// and then mounts the window's view (or the compact unlock view) over it.
// The window's query cache is in reach as `harness.queryClient`.
const stub = createStubTransport();
function mount(view: 'window' | 'compact-unlock' | 'hooks' = 'window', status?: Status, probe?: ProbeProps) {
  setTransport(stub);
  const client = createWindowClient();
  harness.queryClient = client;
  root.render(
    view === 'window' ? (
      <WindowRouter kind={windowForHash(window.location.hash)} client={client} />
    ) : (
      <WindowData client={client}>
        {view === 'hooks' ? (
          <HookProbe {...probe} />
        ) : (
          <TooltipProvider>
            <div data-window="panel" className="h-full p-2">
              <div className="panel-surface h-full rounded-2xl">
                <CompactUnlock status={status!} />
              </div>
            </div>
          </TooltipProvider>
        )}
      </WindowData>
    ),
  );
}

if (window.location.hash.startsWith('#/controls')) root.render(<Controls />);
else if (!window.location.hash.includes('?stub')) root.render(<WindowRouter kind={windowForHash(window.location.hash)} />);

const harness = {
  api,
  onEvent,
  errorCode,
  errorMessage,
  setTransport,
  ipcTransport,
  createStubTransport,
  toast,
  stub,
  mount,
  queryClient: null as QueryClient | null,
};
Object.assign(window, { harness });

import type { QueryClient } from '@tanstack/react-query';
import { Toaster } from '@/components/ui/toaster';
import { TooltipProvider } from '@/components/ui/tooltip';
import { WindowData } from '@/hooks/WindowData';
import type { WindowKind } from '@/router';
import { ConfirmWindow, MainGate, PreviewPage, QuickPanel, WebAppWindow } from '@/windows/frames';

const VIEWS: Record<WindowKind, () => React.JSX.Element> = {
  main: MainGate,
  panel: QuickPanel,
  confirm: ConfirmWindow,
  preview: PreviewPage,
  webapp: WebAppWindow,
};

/**
 * The view of this window, with its toast host, inside the tooltip provider
 * and the window's query cache (`client`: a given one, for tests).
 */
export function WindowRouter({ kind, client }: { kind: WindowKind; client?: QueryClient }) {
  const View = VIEWS[kind];
  return (
    <WindowData client={client}>
      <TooltipProvider>
        <View />
        <Toaster position={kind === 'panel' ? 'top-center' : 'bottom-center'} />
      </TooltipProvider>
    </WindowData>
  );
}

import { Toaster } from '@/components/ui/toaster';
import { TooltipProvider } from '@/components/ui/tooltip';
import type { WindowKind } from '@/router';
import { ConfirmWindow, MainGate, PreviewPage, QuickPanel, WebAppWindow } from '@/windows/frames';

const VIEWS: Record<WindowKind, () => React.JSX.Element> = {
  main: MainGate,
  panel: QuickPanel,
  confirm: ConfirmWindow,
  preview: PreviewPage,
  webapp: WebAppWindow,
};

/** The view of this window, with its toast host, inside the tooltip provider. */
export function WindowRouter({ kind }: { kind: WindowKind }) {
  const View = VIEWS[kind];
  return (
    <TooltipProvider>
      <View />
      <Toaster position={kind === 'panel' ? 'top-center' : 'bottom-center'} />
    </TooltipProvider>
  );
}

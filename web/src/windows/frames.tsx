// The frame of each window. The screens inside them live in their own folders
// and are mounted here as they arrive.

import { lazy, Suspense } from 'react';

export { MainGate } from '@/pages/shell/MainGate';
export { ConfirmWindow } from '@/pages/confirm/ConfirmWindow';
export { WebAppWindow } from '@/pages/webapp/WebAppWindow';
export { QuickPanel } from '@/pages/panel/QuickPanel';

// The preview window's page, in its own chunk: only that window loads it.
const PreviewScreen = lazy(() => import('@/pages/preview/PreviewPage'));

export function PreviewPage() {
  return (
    <Suspense fallback={<div className="h-full" />}>
      <PreviewScreen />
    </Suspense>
  );
}

// The frame of each window. The screens inside them live in their own folders
// and are mounted here as they arrive.

import { lazy, Suspense } from 'react';

export { MainGate } from '@/pages/shell/MainGate';
export { ConfirmWindow } from '@/pages/confirm/ConfirmWindow';

export function QuickPanel() {
  return (
    <div data-window="panel" className="h-full p-2">
      <div className="panel-surface flex h-full flex-col overflow-hidden rounded-2xl border border-[var(--line)] shadow-[var(--shadow-pop)]" />
    </div>
  );
}

// The preview window's page, in its own chunk: only that window loads it.
const PreviewScreen = lazy(() => import('@/pages/preview/PreviewPage'));

export function PreviewPage() {
  return (
    <Suspense fallback={<div className="h-full" />}>
      <PreviewScreen />
    </Suspense>
  );
}

export function WebAppWindow() {
  return <div data-window="webapp" className="flex h-full flex-col bg-[var(--bg)]" />;
}

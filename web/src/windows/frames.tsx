// The frame of each window. The screens inside them live in their own folders
// and are mounted here as they arrive.

import { useEffect, useState } from 'react';
import { previewIdFromHash } from '@/router';

export { MainGate } from '@/pages/shell/MainGate';
export { ConfirmWindow } from '@/pages/confirm/ConfirmWindow';

export function QuickPanel() {
  return (
    <div data-window="panel" className="h-full p-2">
      <div className="panel-surface flex h-full flex-col overflow-hidden rounded-2xl border border-[var(--line)] shadow-[var(--shadow-pop)]" />
    </div>
  );
}

export function PreviewPage() {
  // The preview window is reused for other files: it follows later hash changes.
  const [id, setId] = useState(() => previewIdFromHash(window.location.hash));
  useEffect(() => {
    const onHash = () => setId(previewIdFromHash(window.location.hash));
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);
  return <div data-window="preview" data-item={id ?? ''} className="flex h-full flex-col" />;
}

export function WebAppWindow() {
  return <div data-window="webapp" className="flex h-full flex-col bg-[var(--bg)]" />;
}

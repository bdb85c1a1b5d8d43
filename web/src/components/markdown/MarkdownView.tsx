// A rendered Markdown note. Clicks never navigate the page: task boxes go to
// the caller, web and mail links to the system browser through the back end,
// everything else is refused.

import { useMemo, type MouseEvent } from 'react';
import { api } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { cx } from '@/lib/cx';
import { toastError } from '@/lib/notify';
import { renderMarkdown } from './render';

const OPENABLE = /^(https?:\/\/|mailto:)/iu;

/** Opens a web or mail link in the system's handler; refuses any other target. */
export function openNoteLink(href: string): void {
  const url = href.trim();
  if (OPENABLE.test(url)) {
    api.noteOpenLink(url).catch(toastError);
    return;
  }
  if (href !== '' && !href.startsWith('#')) toast.error('只能打开网页和邮件链接', { description: href });
}

export function MarkdownView({
  source,
  onToggleTask,
  className,
}: {
  source: string;
  onToggleTask?: (line: number) => void;
  className?: string;
}) {
  const html = useMemo(() => renderMarkdown(source), [source]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target instanceof HTMLInputElement && target.classList.contains('md-task')) {
      e.preventDefault();
      if (onToggleTask) onToggleTask(Number(target.dataset.line));
      return;
    }
    const link = target.closest('a');
    if (link) {
      e.preventDefault();
      openNoteLink(link.getAttribute('href') ?? '');
    }
  };

  return (
    <div
      data-testid="markdown"
      className={cx('md-body selectable', onToggleTask && 'md-interactive', className)}
      onClick={onClick}
      onAuxClick={(e) => {
        if ((e.target as HTMLElement).closest('a')) e.preventDefault();
      }}
      onDragStart={(e) => {
        if ((e.target as HTMLElement).closest?.('a')) e.preventDefault();
      }}
      // The renderer escapes every text and recognises no raw HTML.
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

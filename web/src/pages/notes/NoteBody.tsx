// The content of a selected note: the account list of a password list, or
// the text (rendered Markdown with live task boxes, or plain text).

import { Copy } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import type { LoadedItem } from '@/components/items/ItemDetailPane';
import { MarkdownView } from '@/components/markdown/MarkdownView';
import { toggleTaskLine } from '@/components/markdown/render';
import { Button } from '@/components/ui/button';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { toastError } from '@/lib/notify';
import { PasswordListView } from './passwords/PasswordListView';
import { useNoteBody } from './useNoteBody';

export function NoteBody({ item, onChanged, autoAdd }: { item: LoadedItem; onChanged: () => void; autoAdd: boolean }) {
  if (item.data?.format === 'password_list') return <PasswordListView item={item} onChanged={onChanged} autoAdd={autoAdd} />;
  return <TextView item={item} markdown={item.data?.format === 'markdown'} />;
}

/** Placeholder bars while a text is fetched. */
export function TextPlaceholder() {
  return (
    <div data-testid="text-loading" className="flex flex-col gap-2" aria-hidden>
      <div className="skeleton h-3.5 w-11/12" />
      <div className="skeleton h-3.5 w-3/4" />
      <div className="skeleton h-3.5 w-1/2" />
    </div>
  );
}

export function copyWholeText(id: string) {
  return api.copyField(id, 'body').then(() => toast.success('已复制全文', { description: '稍后自动清空剪贴板' }), toastError);
}

function TextView({ item, markdown }: { item: LoadedItem; markdown: boolean }) {
  const { hasText, text, setText, error } = useNoteBody(item);

  // A task box rewrites one line of the text, laid onto the note as stored
  // now so that nothing else changed meanwhile is overwritten.
  const toggle = async (line: number) => {
    if (text === undefined) return;
    const next = toggleTaskLine(text, line);
    if (next === null) return;
    const before = text;
    setText(next);
    try {
      const fresh = (await api.getItem(item.id)) as LoadedItem;
      await api.updateItem(item.id, { ...(fresh.data ?? {}), body: next });
    } catch (e) {
      setText(before);
      toast.error(errorMessage(e));
    }
  };

  return (
    <section className="flex flex-col gap-2" data-note-text>
      <div className="flex items-center justify-between">
        <h3 className="text-[12px] font-medium text-[var(--ink-3)]">内容</h3>
        {hasText && (
          <Tooltip label="复制全文（稍后自动清空剪贴板）">
            <Button variant="outline" size="sm" onClick={() => void copyWholeText(item.id)}>
              <Copy size={13} />
              复制全文
            </Button>
          </Tooltip>
        )}
      </div>
      {error ? (
        <ErrorBox message={error} />
      ) : text === undefined ? (
        <TextPlaceholder />
      ) : /\S/u.test(text) ? (
        markdown ? (
          <MarkdownView source={text} onToggleTask={(line) => void toggle(line)} />
        ) : (
          <p data-testid="plain-text" className="selectable text-[14px] leading-[1.75] break-words whitespace-pre-wrap text-[var(--ink)]">
            {text}
          </p>
        )
      ) : (
        <div className="rounded-xl border border-dashed border-[var(--line-strong)] px-4 py-6 text-center text-[13px] text-[var(--ink-3)]">
          还没有内容，点右上角“编辑”开始写
        </div>
      )}
    </section>
  );
}

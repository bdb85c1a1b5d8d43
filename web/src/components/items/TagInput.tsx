// Tags as removable chips with an inline input; the value travels as the
// tags joined by ",".

import { useState } from 'react';
import { X } from 'lucide-react';
import { splitTags } from './schemas';

/** The tags after adding a typed text: trimmed, one leading "#" dropped, no empty or repeated tag. */
export function addTag(tags: readonly string[], pending: string): string[] {
  const tag = pending.trim().replace(/^#/u, '');
  return tag === '' || tags.includes(tag) ? [...tags] : [...tags, tag];
}

export function TagInput({ id, value, onChange }: { id: string; value: string; onChange: (joined: string) => void }) {
  const tags = splitTags(value);
  const [pending, setPending] = useState('');
  const commit = (text: string) => {
    onChange(addTag(tags, text).join(','));
    setPending('');
  };

  return (
    <div className="flex min-h-9 flex-wrap items-center gap-1.5 rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-2 py-1 focus-within:border-[var(--brand)]">
      {tags.map((t) => (
        <span key={t} className="chip gap-1 bg-[var(--bg-soft)] text-[var(--ink-2)]">
          #{t}
          <button
            type="button"
            aria-label={`移除标签 ${t}`}
            className="text-[var(--ink-3)] hover:text-[var(--ink)]"
            onClick={() => onChange(tags.filter((x) => x !== t).join(','))}
          >
            <X size={12} />
          </button>
        </span>
      ))}
      <input
        id={id}
        className="h-7 min-w-[8rem] flex-1 bg-transparent text-[13px] text-[var(--ink)] outline-none placeholder:text-[var(--ink-4)]"
        spellCheck={false}
        placeholder={tags.length === 0 ? '输入后回车，如 work、prod' : undefined}
        value={pending}
        onChange={(e) => {
          const text = e.target.value;
          if (/[,，]$/u.test(text)) commit(text.slice(0, -1));
          else setPending(text);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit(pending);
          } else if (e.key === 'Backspace' && pending === '' && tags.length > 0) {
            onChange(tags.slice(0, -1).join(','));
          }
        }}
        onBlur={() => pending !== '' && commit(pending)}
      />
    </div>
  );
}

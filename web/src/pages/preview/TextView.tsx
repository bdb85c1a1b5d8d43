// A decrypted text file, decoded once per buffer and shown as a text node
// (never as markup); very long files are cut with a note.

import { useMemo } from 'react';
import { previewText, TEXT_CUT_NOTE } from './previewModel';

export function TextView({ bytes }: { bytes: Uint8Array }) {
  const { text, cut } = useMemo(() => previewText(bytes), [bytes]);
  return (
    <div className="h-full overflow-auto px-6 py-5" tabIndex={0}>
      <div className="mx-auto flex max-w-[920px] flex-col gap-3">
        {cut && (
          <p className="rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12.5px] text-[var(--amber)]" data-testid="text-cut">
            {TEXT_CUT_NOTE}
          </p>
        )}
        <pre
          data-testid="preview-text"
          className="card font-mono text-[12.5px] leading-6 whitespace-pre-wrap text-[var(--ink)] [overflow-wrap:anywhere] select-none p-5"
        >
          {text}
        </pre>
      </div>
    </div>
  );
}

// Release notes as React elements: headings, paragraphs, lists, code spans
// and bold text. Links show their text only; nothing is clickable.

import { Fragment } from 'react';
import { inlineRuns, parseReleaseNotes } from '@/lib/releaseNotes';

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlineRuns(text).map((r, i) =>
        r.kind === 'code' ? (
          <code key={i} className="rounded bg-[var(--bg-soft)] px-1 font-mono text-[12px]">
            {r.text}
          </code>
        ) : r.kind === 'bold' ? (
          <strong key={i} className="font-semibold">
            {r.text}
          </strong>
        ) : (
          <Fragment key={i}>{r.text}</Fragment>
        ),
      )}
    </>
  );
}

export function ReleaseNotesView({ notes }: { notes: string }) {
  return (
    <div className="flex flex-col gap-1.5 text-[12.5px] leading-relaxed text-[var(--ink-2)]" data-release-notes>
      {parseReleaseNotes(notes).map((b, i) =>
        b.kind === 'heading' ? (
          <p key={i} className="font-medium text-[var(--ink)]" data-note-heading>
            <Inline text={b.text} />
          </p>
        ) : b.kind === 'paragraph' ? (
          <p key={i}>
            <Inline text={b.text} />
          </p>
        ) : (
          <ul key={i} className="list-disc pl-5">
            {b.items.map((item, j) => (
              <li key={j}>
                <Inline text={item} />
              </li>
            ))}
          </ul>
        ),
      )}
    </div>
  );
}

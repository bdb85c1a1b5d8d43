// The small Markdown subset of release notes, read line by line into blocks
// and inline runs. Nothing here is ever HTML: the view builds elements from
// these records, so a note's markup can only ever show as text.

export type NoteBlock =
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; items: string[] };

export type InlineRun = { kind: 'text' | 'code' | 'bold'; text: string };

const ITEM = /^[-*] /u;
const HEADING = /^#{3,} /u;
const CONTINUATION = /^\s+\S/u;

export function parseReleaseNotes(source: string): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  let list: string[] | null = null;
  let paragraph: string[] | null = null;
  const endList = () => {
    if (list) blocks.push({ kind: 'list', items: list });
    list = null;
  };
  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: 'paragraph', text: paragraph.join('') });
    paragraph = null;
  };
  for (const raw of source.split('\n')) {
    const line = raw.replace(/\s+$/u, '');
    if (ITEM.test(line)) {
      endParagraph();
      (list ??= []).push(line.slice(2).trim());
      continue;
    }
    if (list && CONTINUATION.test(line)) {
      const items: string[] = list;
      items[items.length - 1] += line.trim();
      continue;
    }
    endList();
    if (line === '') {
      endParagraph();
    } else if (HEADING.test(line)) {
      endParagraph();
      blocks.push({ kind: 'heading', text: line.replace(/^#+ /u, '').trim() });
    } else {
      (paragraph ??= []).push(line.trim());
    }
  }
  endList();
  endParagraph();
  return blocks;
}

const INLINE = /`([^`]+)`|\*\*(.+?)\*\*|\[([^\]]*)\]\(([^)]*)\)/gu;

/** Code spans, bold text and links (their text only); the rest is plain text. */
export function inlineRuns(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > at) runs.push({ kind: 'text', text: text.slice(at, m.index) });
    if (m[1] !== undefined) runs.push({ kind: 'code', text: m[1] });
    else if (m[2] !== undefined) runs.push({ kind: 'bold', text: m[2] });
    else runs.push({ kind: 'text', text: m[3] ?? '' });
    at = m.index + m[0].length;
  }
  if (at < text.length) runs.push({ kind: 'text', text: text.slice(at) });
  return runs;
}

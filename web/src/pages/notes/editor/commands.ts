// The Markdown editor's formatting commands. Each is built as a transaction
// on an editor state (so it can be checked without a view) and run on a view
// as one undoable user input that is scrolled into view.

import { EditorSelection, type EditorState, type TransactionSpec } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { toggleTaskLine } from '@/components/markdown/render';

export type PrefixKind = 'h1' | 'h2' | 'h3' | 'ul' | 'ol' | 'task' | 'quote';

/** Markers around each selection: removed when already there, else added around the text or a placeholder. */
export function wrapInline(state: EditorState, before: string, after: string = before, placeholder = '文字'): TransactionSpec {
  return state.changeByRange((range) => {
    const { from, to } = range;
    const doc = state.doc;
    const outerBefore = doc.sliceString(Math.max(0, from - before.length), from);
    const outerAfter = doc.sliceString(to, to + after.length);
    if (from >= before.length && outerBefore === before && outerAfter === after) {
      return {
        changes: [
          { from: from - before.length, to: from },
          { from: to, to: to + after.length },
        ],
        range: EditorSelection.range(from - before.length, to - before.length),
      };
    }
    const text = doc.sliceString(from, to);
    if (text.length > before.length + after.length && text.startsWith(before) && text.endsWith(after)) {
      const inner = text.slice(before.length, text.length - after.length);
      return { changes: { from, to, insert: inner }, range: EditorSelection.range(from, from + inner.length) };
    }
    const inner = text || placeholder;
    return {
      changes: { from, to, insert: before + inner + after },
      range: EditorSelection.range(from + before.length, from + before.length + inner.length),
    };
  });
}

const LINE_PREFIX = /^(\s*)((#{1,6})\s+|([-*+])\s+\[[ xX]\](?:\s+|$)|([-*+])\s+|(\d+)[.)]\s+)?/u;

function prefixKind(m: RegExpExecArray): PrefixKind | 'h' | null {
  if (!m[2]) return null;
  if (m[3]) return (['h1', 'h2', 'h3'][m[3].length - 1] as PrefixKind | undefined) ?? 'h';
  if (m[4]) return 'task';
  if (m[5]) return 'ul';
  return 'ol';
}

function touchedLines(state: EditorState) {
  const seen = new Set<number>();
  const lines = [];
  for (const r of state.selection.ranges) {
    for (let n = state.doc.lineAt(r.from).number; n <= state.doc.lineAt(r.to).number; n++) {
      if (seen.has(n)) continue;
      seen.add(n);
      lines.push(state.doc.line(n));
    }
  }
  return lines.sort((a, b) => a.number - b.number);
}

/** Headings, list markers and quotes on every touched line: toggled off when all have the kind, else set. */
export function toggleLinePrefix(state: EditorState, kind: PrefixKind): TransactionSpec {
  const lines = touchedLines(state);
  if (kind === 'quote') {
    const quoted = (text: string) => /^\s*>/u.test(text);
    if (lines.every((l) => quoted(l.text))) {
      return {
        changes: lines.map((l) => {
          const m = /^(\s*)>\s?/u.exec(l.text)!;
          return { from: l.from + m[1]!.length, to: l.from + m[0].length };
        }),
      };
    }
    return { changes: lines.filter((l) => !quoted(l.text)).map((l) => ({ from: l.from, insert: '> ' })) };
  }
  const parsed = lines.map((l) => ({ line: l, m: LINE_PREFIX.exec(l.text)! }));
  const all = parsed.every(({ m }) => prefixKind(m) === kind);
  return {
    changes: parsed.map(({ line, m }, i) => {
      const from = line.from + m[1]!.length;
      const to = from + (m[2]?.length ?? 0);
      if (all) return { from, to };
      const insert =
        kind === 'h1' ? '# ' : kind === 'h2' ? '## ' : kind === 'h3' ? '### ' : kind === 'ul' ? '- ' : kind === 'ol' ? `${i + 1}. ` : '- [ ] ';
      return { from, to, insert };
    }),
  };
}

const blank = (text: string) => !/\S/u.test(text);

/** A block on the cursor's line (blank) or after it, set apart by empty lines, with `select` chosen. */
export function insertBlock(state: EditorState, block: string, select?: string): TransactionSpec {
  const doc = state.doc;
  const line = doc.lineAt(state.selection.main.head);
  const isBlank = blank(line.text);
  const from = isBlank ? line.from : line.to;
  const to = line.to;
  const prev = isBlank ? (line.number > 1 ? doc.line(line.number - 1) : null) : line;
  const lead = !prev || blank(prev.text) ? '' : isBlank ? '\n' : '\n\n';
  const next = line.number < doc.lines ? doc.line(line.number + 1) : null;
  const tail = next && !blank(next.text) ? '\n' : '';
  const start = from + lead.length;
  const at = select ? block.indexOf(select) : -1;
  const selection =
    at >= 0 ? EditorSelection.single(start + at, start + at + select!.length) : EditorSelection.cursor(start + block.length);
  return { changes: { from, to, insert: lead + block + tail }, selection };
}

export const TABLE_BLOCK = '| 列 1 | 列 2 | 列 3 |\n| --- | --- | --- |\n|  |  |  |';
const FENCE = '```';

/** A fenced code block: a new one with "代码" chosen, or fences around the selected lines. */
export function codeBlock(state: EditorState): TransactionSpec {
  const sel = state.selection.main;
  if (sel.empty) return insertBlock(state, `${FENCE}\n代码\n${FENCE}`, '代码');
  const first = state.doc.lineAt(sel.from);
  const last = state.doc.lineAt(sel.to);
  return {
    changes: [
      { from: first.from, insert: `${FENCE}\n` },
      { from: last.to, insert: `\n${FENCE}` },
    ],
  };
}

const LINKABLE = /^(https?:\/\/|mailto:)\S*$/iu;

/** A link from each selection: an address becomes the target, other text the link text. */
export function insertLink(state: EditorState): TransactionSpec {
  return state.changeByRange((range) => {
    const text = state.sliceDoc(range.from, range.to);
    if (LINKABLE.test(text)) {
      const insert = `[链接文字](${text})`;
      return { changes: { from: range.from, to: range.to, insert }, range: EditorSelection.range(range.from + 1, range.from + 5) };
    }
    const label = text || '链接文字';
    const insert = `[${label}](https://)`;
    const at = range.from + label.length + 3;
    return { changes: { from: range.from, to: range.to, insert }, range: EditorSelection.range(at, at + 'https://'.length) };
  });
}

/** The task box of a preview line toggled in the document, or null when that line has none. */
export function toggleTaskInDoc(state: EditorState, line: number): TransactionSpec | null {
  if (line < 0 || line >= state.doc.lines) return null;
  const l = state.doc.line(line + 1);
  const next = toggleTaskLine(l.text, 0);
  return next === null ? null : { changes: { from: l.from, to: l.to, insert: next } };
}

/** Runs a command's transaction on the view as one user input, scrolled into view, focused. */
export function run(view: EditorView, build: (state: EditorState) => TransactionSpec | null): boolean {
  const spec = build(view.state);
  if (spec) view.dispatch(view.state.update(spec, { scrollIntoView: true, userEvent: 'input' }));
  view.focus();
  return true;
}

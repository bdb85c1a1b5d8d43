// The one Markdown renderer of the page. Raw HTML in a note is never
// recognised (it shows as text) and every text and attribute is escaped by
// the renderer; the only markup of our own is the task box, built here from
// a number and a flag. Images are never loaded: they become links.

import MarkdownIt, { type Token } from 'markdown-it';

const md = new MarkdownIt('default', { html: false, linkify: true, breaks: true, typographer: false });
// Host names without a scheme stay text.
md.linkify.set({ fuzzyLink: false });

const TASK_MARK = /^\[([ xX])\](?=\s|$)/u;

// After inline parsing: a list item whose paragraph text starts with a box
// marker gets a task box in its place.
md.core.ruler.after('inline', 'md_task', (state) => {
  const tokens = state.tokens;
  for (let n = 2; n < tokens.length; n++) {
    const inline = tokens[n]!;
    const para = tokens[n - 1]!;
    const item = tokens[n - 2]!;
    if (inline.type !== 'inline' || para.type !== 'paragraph_open' || item.type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    if (!first || first.type !== 'text' || !item.map) continue;
    const m = TASK_MARK.exec(first.content);
    if (!m) continue;
    first.content = first.content.slice(m[0].length).replace(/^\s/u, '');
    const box = new state.Token('md_task', 'input', 0);
    // The item's own words name the box for assistive technology.
    const label = inline.children!.map((c) => (c.type === 'text' || c.type === 'code_inline' ? c.content : '')).join('').trim();
    box.meta = { line: item.map[0], checked: m[1] !== ' ', label };
    inline.children!.unshift(box);
    item.attrJoin('class', 'md-task-item');
  }
});

const escape = (v: string | number) => md.utils.escapeHtml(String(v));

md.renderer.rules.md_task = (tokens: Token[], idx: number) => {
  const { line, checked, label } = tokens[idx]!.meta as { line: number; checked: boolean; label: string };
  const name = label ? ` aria-label="${escape(label)}"` : ' aria-label="任务"';
  return `<input type="checkbox" class="md-task" data-line="${Number(line)}"${checked ? ' checked' : ''}${name}>`;
};

md.renderer.rules.image = (tokens, idx, options, env, self) => {
  const token = tokens[idx]!;
  const src = token.attrGet('src') ?? '';
  const alt = self.renderInlineAsText(token.children ?? [], options, env);
  return `<a class="md-img" href="${escape(src)}" title="${escape(src)}">图片：${escape(alt || src)}</a>`;
};

md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
  const token = tokens[idx]!;
  if (!token.attrGet('title')) token.attrSet('title', token.attrGet('href') ?? '');
  return self.renderToken(tokens, idx, options);
};

/** The HTML of a Markdown source. */
export function renderMarkdown(source: string): string {
  return md.render(source);
}

const TASK_LINE = /^(\s*(?:[-*+]|\d+[.)])\s+)\[([ xX])\]/u;

/** The source with the task box on that zero-based line toggled, or null when the line has none. */
export function toggleTaskLine(source: string, line: number): string | null {
  const lines = source.split('\n');
  const text = lines[line];
  if (text === undefined) return null;
  const m = TASK_LINE.exec(text);
  if (!m) return null;
  const mark = m[2] === ' ' ? '[x]' : '[ ]';
  lines[line] = m[1] + mark + text.slice(m[0].length);
  return lines.join('\n');
}

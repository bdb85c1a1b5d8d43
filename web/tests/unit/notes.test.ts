// Markdown rendering and its task boxes, the editor's commands, note saving
// and the password-list texts.
import { EditorSelection, EditorState, type TransactionSpec } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { renderMarkdown, toggleTaskLine } from '../../src/components/markdown/render';
import { codeBlock, insertBlock, insertLink, TABLE_BLOCK, toggleLinePrefix, toggleTaskInDoc, wrapInline } from '../../src/pages/notes/editor/commands';
import { noteUpdate } from '../../src/pages/notes/noteData';
import { filterActive, hostOf, matchesFilter, passwordAge, replacedText } from '../../src/pages/notes/passwords/accountText';
import { rowCounts } from '../../src/pages/notes/passwords/ConvertDialog';

// The elements the rendered HTML may contain, parsed without a browser.
const tagsOf = (html: string) => [...html.matchAll(/<([a-z0-9]+)[\s>]/gu)].map((m) => m[1]);
const ALLOWED = new Set(['p', 'br', 'a', 'input', 'ul', 'ol', 'li', 'em', 'strong', 'code', 'pre', 'blockquote', 'h1', 'h2', 'h3', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 's', 'hr']);

describe('renderMarkdown keeps note text out of the page markup', () => {
  it.each([
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['**<b>bold</b>**', '<strong>&lt;b&gt;bold&lt;/b&gt;</strong>'],
    ['[a](javascript:alert(1))', '[a](javascript:alert(1))'],
    ['[a](JavaScript:alert(1))', '[a](JavaScript:alert(1))'],
    ['<javascript:alert(1)>', '&lt;javascript:alert(1)&gt;'],
    ['[x](data:text/html;base64,PHNjcmlwdD4=)', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
    ['[x](vbscript:msgbox)', '[x](vbscript:msgbox)'],
    ['[x](file:///etc/passwd)', '[x](file:///etc/passwd)'],
    ['![a"><script>x</script>](https://e.org/i.png "t\\"q")', '<a class="md-img" href="https://e.org/i.png" title="https://e.org/i.png">图片：a&quot;&gt;&lt;script&gt;x&lt;/script&gt;</a>'],
    ['[l](https://e.org "a\\" onmouseover=\\"x")', '<a href="https://e.org" title="a&quot; onmouseover=&quot;x">l</a>'],
    ['- [ ] <b>x</b>', '<input type="checkbox" class="md-task" data-line="0" aria-label="&lt;b&gt;x&lt;/b&gt;">&lt;b&gt;x&lt;/b&gt;'],
  ])('%s', (source, expected) => {
    const html = renderMarkdown(source);
    expect(html).toContain(expected);
    expect(tagsOf(html).filter((t) => !ALLOWED.has(t!))).toEqual([]);
    // No event attribute on any element (attribute values are escaped text).
    expect(html.replace(/"[^"]*"/gu, '""')).not.toMatch(/<[^>]+\son[a-z]+=/iu);
    expect(html).not.toMatch(/href="(javascript|vbscript|data:text)/iu);
  });

  it('never loads images: a link "图片：{alt}", or the source without alt; image data URLs stay links', () => {
    expect(renderMarkdown('![logo](https://e.org/l.png)')).toContain('<a class="md-img" href="https://e.org/l.png" title="https://e.org/l.png">图片：logo</a>');
    expect(renderMarkdown('![](https://e.org/l.png)')).toContain('>图片：https://e.org/l.png</a>');
    expect(renderMarkdown('![p](data:image/png;base64,AA==)')).toContain('class="md-img" href="data:image/png;base64,AA=="');
    expect(renderMarkdown('![p](https://e.org/p.png)')).not.toContain('<img');
  });

  it('detects scheme links and e-mail, not bare hosts; line breaks and quotes stay as typed', () => {
    expect(renderMarkdown('see https://e.org/x')).toContain('<a href="https://e.org/x" title="https://e.org/x">https://e.org/x</a>');
    expect(renderMarkdown('me@e.org')).toContain('href="mailto:me@e.org"');
    expect(renderMarkdown('example.org')).toBe('<p>example.org</p>\n');
    expect(renderMarkdown('a\nb')).toBe('<p>a<br>\nb</p>\n');
    expect(renderMarkdown('"q" -- x')).toBe('<p>&quot;q&quot; -- x</p>\n');
    expect(renderMarkdown('```js\nx\n```')).toContain('<pre><code class="language-js">x\n</code></pre>');
  });

  it('renders task boxes in tight, loose, ordered, nested and quoted lists', () => {
    const box = (line: number, checked = false, label = 'a') =>
      `<input type="checkbox" class="md-task" data-line="${line}"${checked ? ' checked' : ''} aria-label="${label}">`;
    expect(renderMarkdown('- [ ] a\n- [x] b')).toBe(`<ul>\n<li class="md-task-item">${box(0)}a</li>\n<li class="md-task-item">${box(1, true, 'b')}b</li>\n</ul>\n`);
    expect(renderMarkdown('- [X] a\n\n- [ ] b')).toContain(`<li class="md-task-item">\n<p>${box(0, true)}a</p>`);
    expect(renderMarkdown('1. [ ] a')).toContain(box(0));
    expect(renderMarkdown('- a\n  - [ ] b')).toContain(box(1, false, 'b'));
    expect(renderMarkdown('> - [ ] a')).toContain(box(0));
    expect(renderMarkdown('- [ ]')).toContain(box(0, false, '任务'));
    expect(renderMarkdown('- [ ]a')).not.toContain('md-task');
    expect(renderMarkdown('[ ] a')).not.toContain('md-task');
  });
});

describe('toggleTaskLine', () => {
  it.each([
    ['- [ ] a', 0, '- [x] a'],
    ['- [x] a', 0, '- [ ] a'],
    ['1. [X] b', 0, '1. [ ] b'],
    ['x\n  * [ ] y\nz', 1, 'x\n  * [x] y\nz'],
    ['2) [ ] c', 0, '2) [x] c'],
  ])('%j line %i', (source, line, out) => expect(toggleTaskLine(source, line)).toBe(out));

  it.each([
    ['> - [ ] a', 0],
    ['- [ ] a', 1],
    ['plain', 0],
    ['-[ ] a', 0],
  ])('leaves %j line %i alone', (source, line) => expect(toggleTaskLine(source, line)).toBeNull());
});

// An editor state from a text in which "|" marks the cursor or "[" … "]" a selection.
function stateOf(marked: string): EditorState {
  const ranges = [];
  let doc = '';
  let start = -1;
  for (const ch of marked) {
    if (ch === '|') ranges.push(EditorSelection.cursor(doc.length));
    else if (ch === '«') start = doc.length;
    else if (ch === '»') ranges.push(EditorSelection.range(start, doc.length));
    else doc += ch;
  }
  return EditorState.create({ doc, selection: EditorSelection.create(ranges.length ? ranges : [EditorSelection.cursor(0)]), extensions: EditorState.allowMultipleSelections.of(true) });
}
function shown(state: EditorState): string {
  let out = state.doc.toString();
  for (const r of [...state.selection.ranges].reverse()) {
    out = r.empty ? out.slice(0, r.from) + '|' + out.slice(r.from) : out.slice(0, r.from) + '«' + out.slice(r.from, r.to) + '»' + out.slice(r.to);
  }
  return out;
}
const apply = (marked: string, build: (s: EditorState) => TransactionSpec | null) => {
  const s = stateOf(marked);
  const spec = build(s);
  return spec ? shown(s.update(spec).state) : null;
};

describe('editor commands', () => {
  it.each([
    ['nothing selected inserts the placeholder, selected', 'a |b', 'a **«文字»**b'],
    ['again removes the markers', 'a **«文字»**b', 'a «文字»b'],
    ['a selection with its markers inside loses them', '«**x**»', '«x»'],
    ['a word gets markers', 'say «hi»', 'say **«hi»**'],
  ])('bold: %s', (_l, input, out) => expect(apply(input, (s) => wrapInline(s, '**'))).toBe(out));

  it('inline code uses its own placeholder', () => expect(apply('|', (s) => wrapInline(s, '`', '`', '代码'))).toBe('`«代码»`'));

  it.each([
    ['two lines become numbered', '«a\nb»', 'ol', '1. «a\n2. b»'],
    ['numbered lines lose their numbers', '«1. a\n2. b»', 'ol', '«a\nb»'],
    ['a task line made a bullet loses its box', '- [ ] a|', 'ul', '- a|'],
    ['a bullet made a task gains one', '- a|', 'task', '- [ ] a|'],
    ['a heading level replaces another', '## t|', 'h1', '# t|'],
    ['the same heading toggles off', '# t|', 'h1', 't|'],
    ['quoting adds "> " only where missing', '«> a\nb»', 'quote', '«> a\n> b»'],
    ['quoting quoted lines removes one level', '«> a\n> > b»', 'quote', '«a\n> b»'],
    ['indentation is kept', '  - x|', 'ol', '  1. x|'],
  ])('line prefix: %s', (_l, input, kind, out) => expect(apply(input, (s) => toggleLinePrefix(s, kind as never))).toBe(out));

  it.each([
    ['a table after a non-blank line keeps one empty line between', 'text|', 'text\n\n| «列 1» | 列 2 | 列 3 |\n| --- | --- | --- |\n|  |  |  |'],
    ['a table on a blank line after text', 'a\n|', 'a\n\n| «列 1» | 列 2 | 列 3 |\n| --- | --- | --- |\n|  |  |  |'],
    ['a table on the first blank line keeps an empty line before the text below', '|\nb', '| «列 1» | 列 2 | 列 3 |\n| --- | --- | --- |\n|  |  |  |\n\nb'],
  ])('block: %s', (_l, input, out) => expect(apply(input, (s) => insertBlock(s, TABLE_BLOCK, '列 1'))).toBe(out));

  it('a rule leaves the cursor after it; a code block selects its text or fences the selected lines', () => {
    expect(apply('|', (s) => insertBlock(s, '---'))).toBe('---|');
    expect(apply('|', codeBlock)).toBe('```\n«代码»\n```');
    expect(apply('x\n«a\nb»', codeBlock)).toBe('x\n```\n«a\nb»\n```');
  });

  it.each([
    ['a selected address becomes the target', '«https://e.org/a»', '[«链接文字»](https://e.org/a)'],
    ['a selected word becomes the text', '«word»', '[word](«https://»)'],
    ['nothing selected', '|', '[链接文字](«https://»)'],
    ['an address with a space is text', '«http://a b»', '[http://a b](«https://»)'],
  ])('link: %s', (_l, input, out) => expect(apply(input, insertLink)).toBe(out));

  it('a preview box toggles only its line; other lines and lines past the end do nothing', () => {
    expect(apply('x\n- [ ] a|', (s) => toggleTaskInDoc(s, 1))).toBe('x\n- [x] a|');
    expect(apply('x|', (s) => toggleTaskInDoc(s, 0))).toBeNull();
    expect(apply('x|', (s) => toggleTaskInDoc(s, 3))).toBeNull();
  });
});

describe('saving a note', () => {
  const stored = { title: 'old', format: 'password_list', tags: ['t'], entries: [{ id: 'e1' }, { id: 'e2' }] };
  it('lays the edits onto the body as stored now, accounts included, without touching the text', () => {
    expect(noteUpdate(stored, { title: ' new ', format: 'password_list', tags: '', body: '' }, 2)).toEqual({
      title: 'new',
      format: 'password_list',
      entries: [{ id: 'e1' }, { id: 'e2' }],
    });
  });
  it.each([
    ['a blank text clears it', { title: 't', format: 'plain', tags: 'a，b', body: '  ' }, { title: 't', format: 'plain', tags: ['a', 'b'], body: null }],
    ['a text is kept as typed', { title: 't', format: 'markdown', tags: '', body: ' - [ ] a\n' }, { title: 't', format: 'markdown', body: ' - [ ] a\n' }],
    ['a text-format list keeps its text', { title: 't', format: 'password_list', tags: '', body: 'a:b' }, { title: 't', format: 'password_list', body: 'a:b' }],
  ] as const)('%s', (_l, fields, out) => {
    expect(noteUpdate({ title: 'x', tags: ['old'] }, fields, 0)).toEqual(out);
  });
});

describe('password-list texts', () => {
  it.each([
    ['https://User@Example.COM:8443/p?q', 'example.com'],
    ['  192.168.1.1 ', '192.168.1.1'],
    ['mailto:me@e.org', 'e.org'],
    ['http://[::1]:80/x', '::1'],
    ['example.org/path#x', 'example.org'],
    ['a b', ''],
    ['', ''],
  ])('hostOf(%j) = %j', (input, host) => expect(hostOf(input)).toBe(host));

  const NOW = new Date(2025, 5, 15, 12).getTime();
  const days = (n: number) => NOW - n * 86_400_000;
  it.each([
    [0.5, '密码今天更新', false],
    [29, '密码 29 天前更新', false],
    [30, '密码 1 个月前更新', false],
    [179, '密码 5 个月前更新', false],
    [180, '密码 6 个月前更新', true],
    [400, '密码 1 年多没换', true],
  ])('passwordAge %f days', (n, text, stale) => expect(passwordAge(days(n), NOW)).toEqual({ text, stale }));

  it('has no age without a time; replaced dates read by age', () => {
    expect(passwordAge(null, NOW)).toBeNull();
    const d = (ms: number) => new Date(ms).toLocaleDateString('zh-CN');
    expect(replacedText(days(45), NOW)).toBe(`${d(days(45))} 换下`);
    expect(replacedText(days(0.2), NOW)).toBe(`今天换下 · ${d(days(0.2))}`);
    expect(replacedText(days(3), NOW)).toBe(`3 天前换下 · ${d(days(3))}`);
  });

  it('filters by every piece over title, user, address and notes, from six accounts on', () => {
    const a = { title: 'GitHub', username: 'me@e.org', url: 'https://github.com', notes: '工作 2FA' };
    expect(matchesFilter(a, ' git  ME ')).toBe(true);
    expect(matchesFilter(a, '工作 2fa')).toBe(true);
    expect(matchesFilter(a, 'git lab')).toBe(false);
    expect([filterActive(5, 'x'), filterActive(6, ' '), filterActive(6, 'x')]).toEqual([false, false, true]);
  });

  it('counts a conversion row by title, user name or password only', () => {
    const r = { title: '', username: '', password: '', url: 'https://e.org', notes: 'n' };
    expect([rowCounts(r), rowCounts({ ...r, password: ' ' }), rowCounts({ ...r, title: ' ' }), rowCounts({ ...r, username: 'u' })]).toEqual([false, true, false, true]);
  });
});

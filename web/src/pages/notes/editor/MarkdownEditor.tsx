// The body editor of a Markdown note: source with highlighting, a toolbar,
// shortcuts and a live preview. Loaded as its own chunk, only when a
// Markdown note is edited.

import { useDeferredValue, useEffect, useRef, useState } from 'react';
import {
  Bold,
  Code,
  Columns2,
  Eye,
  Heading,
  Italic,
  Link,
  List,
  ListChecks,
  ListOrdered,
  Minus,
  Pencil,
  Quote,
  SquareCode,
  Strikethrough,
  Table,
} from 'lucide-react';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorState, Prec } from '@codemirror/state';
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  keymap,
  placeholder,
  type KeyBinding,
} from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { Emoji, Subscript, Superscript } from '@lezer/markdown';
import { MarkdownView } from '@/components/markdown/MarkdownView';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { Tooltip } from '@/components/ui/tooltip';
import { cx } from '@/lib/cx';
import { modKeyText } from '@/lib/shortcuts';
import {
  codeBlock,
  insertBlock,
  insertLink,
  run,
  TABLE_BLOCK,
  toggleLinePrefix,
  toggleTaskInDoc,
  wrapInline,
  type PrefixKind,
} from './commands';

export type EditorMode = 'edit' | 'split' | 'preview';
export const MODE_KEY = 'zq.note-editor-mode';
const NARROW_PX = 600;
const WIDE_LABELS_PX = 576;

/** The stored mode; anything else (or a storage that fails) is split. */
export function storedMode(): EditorMode {
  try {
    const v = localStorage.getItem(MODE_KEY);
    return v === 'edit' || v === 'preview' || v === 'split' ? v : 'split';
  } catch {
    return 'split';
  }
}

const bold = (s: EditorState) => wrapInline(s, '**');
const italic = (s: EditorState) => wrapInline(s, '*');
const strike = (s: EditorState) => wrapInline(s, '~~');
const inlineCode = (s: EditorState) => wrapInline(s, '`', '`', '代码');
const prefix = (kind: PrefixKind) => (s: EditorState) => toggleLinePrefix(s, kind);

const bind = (key: string, build: Parameters<typeof run>[1]): KeyBinding => ({
  key,
  run: (view) => run(view, build),
  preventDefault: true,
  // Mod-k and the others stop here: the page's own shortcuts never see them.
  stopPropagation: true,
});

const programKeys: KeyBinding[] = [
  bind('Mod-b', bold),
  bind('Mod-i', italic),
  bind('Mod-k', insertLink),
  bind('Mod-e', inlineCode),
  bind('Mod-Shift-x', strike),
  bind('Mod-Alt-1', prefix('h1')),
  bind('Mod-Alt-2', prefix('h2')),
  bind('Mod-Alt-3', prefix('h3')),
  bind('Mod-Shift-7', prefix('ol')),
  bind('Mod-Shift-8', prefix('ul')),
  bind('Mod-Shift-9', prefix('task')),
];

const highlight = HighlightStyle.define([
  { tag: t.heading1, fontWeight: '700', color: 'var(--ink)', fontSize: '1.32em' },
  { tag: t.heading2, fontWeight: '700', color: 'var(--ink)', fontSize: '1.16em' },
  { tag: t.heading3, fontWeight: '700', color: 'var(--ink)', fontSize: '1.06em' },
  { tag: t.heading, fontWeight: '700', color: 'var(--ink)' },
  { tag: t.strong, fontWeight: '700' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.strikethrough, textDecoration: 'line-through', color: 'var(--ink-3)' },
  { tag: t.link, color: 'var(--brand-ink)' },
  { tag: t.url, color: 'var(--blue)', textDecoration: 'underline', textDecorationColor: 'color-mix(in srgb, var(--blue) 40%, transparent)' },
  { tag: t.monospace, color: 'var(--violet)' },
  { tag: t.quote, fontStyle: 'italic', color: 'var(--ink-2)' },
  { tag: [t.processingInstruction, t.contentSeparator], color: 'var(--ink-4)' },
  { tag: t.labelName, color: 'var(--teal)' },
  { tag: t.string, color: 'var(--green)' },
  { tag: t.atom, color: 'var(--brand)' },
  { tag: [t.comment, t.meta], color: 'var(--ink-3)' },
  { tag: [t.escape, t.character], color: 'var(--amber)' },
]);

const look = EditorView.theme({
  '&': { height: '100%', backgroundColor: 'transparent', fontSize: '13.5px' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--font-mono-stack)', lineHeight: '1.75', scrollbarWidth: 'thin' },
  '.cm-content': { padding: '18px 22px 40px', caretColor: 'var(--brand)' },
  '.cm-line': { padding: '0' },
  '.cm-cursor, .cm-dropCursor': { borderLeft: '2px solid var(--brand)' },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
    backgroundColor: 'var(--selection)',
  },
  '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--bg-soft) 55%, transparent)' },
  '.cm-placeholder': { color: 'var(--ink-4)' },
});

const TOOL_BUTTON =
  'inline-flex size-7 items-center justify-center rounded-lg text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]';

export function MarkdownEditor({
  initial,
  onChange,
  autoFocus = false,
}: {
  initial: string;
  onChange: (text: string) => void;
  autoFocus?: boolean;
}) {
  const root = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(onChange);
  latest.current = onChange;
  const [text, setText] = useState(initial);
  const preview = useDeferredValue(text);
  const [mode, setModeState] = useState<EditorMode>(storedMode);
  const [width, setWidth] = useState(1000);
  const narrow = width < NARROW_PX;
  const effective: EditorMode = mode === 'split' && narrow ? 'edit' : mode;

  useEffect(() => {
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: initial,
        extensions: [
          history(),
          drawSelection(),
          highlightActiveLine(),
          EditorView.lineWrapping,
          EditorView.contentAttributes.of({ spellcheck: 'false', 'aria-label': 'Markdown 源码' }),
          placeholder('用 Markdown 写点什么… 工具栏或快捷键可以加标题、列表、链接'),
          markdown({ base: markdownLanguage, extensions: [Subscript, Superscript, Emoji] }),
          Prec.highest(keymap.of(programKeys)),
          keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
          syntaxHighlighting(highlight),
          look,
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            const next = u.state.doc.toString();
            setText(next);
            latest.current(next);
          }),
        ],
      }),
    });
    view.current = v;
    if (autoFocus) v.focus();
    return () => {
      v.destroy();
      view.current = null;
    };
    // The initial text is read once, when the editor is created.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const el = root.current!;
    const observer = new ResizeObserver(([entry]) => entry && setWidth(entry.contentRect.width));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const setMode = (m: EditorMode) => {
    setModeState(m);
    try {
      localStorage.setItem(MODE_KEY, m);
    } catch {
      // Not remembered; the editor works all the same.
    }
    if (m !== 'preview') requestAnimationFrame(() => view.current?.focus());
  };

  const act = (build: Parameters<typeof run>[1]) => {
    if (effective === 'preview') setMode('split');
    if (view.current) run(view.current, build);
  };

  const tool = (label: string, icon: React.ReactNode, build: Parameters<typeof run>[1], key?: string) => (
    <Tooltip key={label} label={key ? `${label}（${modKeyText(key)}）` : label}>
      <button
        type="button"
        aria-label={label}
        className={TOOL_BUTTON}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => act(build)}
      >
        {icon}
      </button>
    </Tooltip>
  );
  const sep = (k: string) => <span key={k} aria-hidden className="mx-1 h-4 w-px bg-[var(--line)]" />;
  const modes: { mode: EditorMode; label: string; icon: React.ReactNode }[] = [
    { mode: 'edit', label: '编辑', icon: <Pencil size={14} /> },
    ...(narrow ? [] : [{ mode: 'split' as const, label: '分栏', icon: <Columns2 size={14} /> }]),
    { mode: 'preview', label: '预览', icon: <Eye size={14} /> },
  ];

  return (
    <div ref={root} data-testid="md-editor" data-mode={effective} className="flex h-full min-h-0 flex-col">
      <div role="toolbar" aria-label="格式" className="flex items-center gap-0.5 border-b border-[var(--line)] px-2 py-1.5">
        <DropdownMenu>
          <Tooltip label="标题">
            <DropdownMenuTrigger asChild>
              <button type="button" aria-label="标题" className={TOOL_BUTTON} onMouseDown={(e) => e.preventDefault()}>
                <Heading size={15} />
              </button>
            </DropdownMenuTrigger>
          </Tooltip>
          <DropdownMenuContent onCloseAutoFocus={(e) => e.preventDefault()}>
            {([1, 2, 3] as const).map((n) => (
              <DropdownMenuItem key={n} onSelect={() => act(prefix(`h${n}`))}>
                <span style={{ fontSize: `${[15, 14, 13][n - 1]}px` }} className="font-semibold">
                  标题 {n}
                </span>
                <span className="ml-auto pl-4 text-[11px] text-[var(--ink-3)]">{modKeyText(`Alt+${n}`)}</span>
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
        {tool('粗体', <Bold size={15} />, bold, 'B')}
        {tool('斜体', <Italic size={15} />, italic, 'I')}
        {tool('删除线', <Strikethrough size={15} />, strike, 'Shift+X')}
        {sep('s1')}
        {tool('行内代码', <Code size={15} />, inlineCode, 'E')}
        {tool('代码块', <SquareCode size={15} />, codeBlock)}
        {tool('链接', <Link size={15} />, insertLink, 'K')}
        {tool('引用', <Quote size={15} />, prefix('quote'))}
        {sep('s2')}
        {tool('无序列表', <List size={15} />, prefix('ul'), 'Shift+8')}
        {tool('有序列表', <ListOrdered size={15} />, prefix('ol'), 'Shift+7')}
        {tool('任务列表', <ListChecks size={15} />, prefix('task'), 'Shift+9')}
        {sep('s3')}
        {tool('表格', <Table size={15} />, (s) => insertBlock(s, TABLE_BLOCK, '列 1'))}
        {tool('分割线', <Minus size={15} />, (s) => insertBlock(s, '---'))}
        <div role="radiogroup" aria-label="视图" className="ml-auto flex items-center gap-0.5">
          {modes.map((m) => (
            <Tooltip key={m.mode} label={m.label}>
              <button
                type="button"
                role="radio"
                aria-checked={effective === m.mode}
                aria-label={m.label}
                onClick={() => setMode(m.mode)}
                className={cx(TOOL_BUTTON, 'w-auto gap-1 px-2', effective === m.mode && 'bg-[var(--brand-soft)] text-[var(--brand-ink)]')}
              >
                {m.icon}
                {width >= WIDE_LABELS_PX && <span className="text-[12px]">{m.label}</span>}
              </button>
            </Tooltip>
          ))}
        </div>
      </div>
      <div className="flex min-h-0 flex-1">
        <div ref={host} className={cx('min-h-0 min-w-0 flex-1 overflow-hidden', effective === 'preview' && 'hidden')} />
        {effective !== 'edit' && (
          <div
            data-testid="md-preview"
            className={cx(
              'scroll-thin min-h-0 min-w-0 flex-1 overflow-y-auto px-6 py-4',
              effective === 'split' && 'border-l border-[var(--line)] bg-[color-mix(in_srgb,var(--bg-soft)_35%,transparent)]',
            )}
          >
            {/\S/u.test(preview) ? (
              <MarkdownView source={preview} onToggleTask={(line) => view.current && run(view.current, (s) => toggleTaskInDoc(s, line))} />
            ) : (
              <p className="text-[13px] text-[var(--ink-4)]">预览会显示在这里</p>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

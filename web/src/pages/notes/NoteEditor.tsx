// Creating and editing a note: title, format, tags and the text (a Markdown
// editor loaded on demand for Markdown notes).

import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { api, errorMessage, type ItemSummary } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import type { LoadedItem } from '@/components/items/ItemDetailPane';
import { TagInput } from '@/components/items/TagInput';
import { FORMAT_LABELS } from '@/components/items/schemas';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { Tooltip } from '@/components/ui/tooltip';
import { cx } from '@/lib/cx';
import { modKeyText } from '@/lib/shortcuts';
import {
  accountCount,
  managesAccounts,
  noteFields,
  noteUpdate,
  NOTE_FORMATS,
  type NoteFields,
  type NoteFormat,
} from './noteData';

const MarkdownEditor = lazy(() => import('./editor/MarkdownEditor').then((m) => ({ default: m.MarkdownEditor })));

const EMPTY: NoteFields = { title: '', format: 'plain', tags: '', body: '' };
const FORMAT_OPTIONS = NOTE_FORMATS.map((value) => ({ value, label: FORMAT_LABELS[value]! }));

export function NoteEditor({
  id,
  onSaved,
  onCancel,
}: {
  id: string | null;
  onSaved: (id: string, format: NoteFormat) => void;
  onCancel: () => void;
}) {
  const editing = id !== null;
  const [values, setValues] = useState<NoteFields>(EMPTY);
  const [baseline, setBaseline] = useState<NoteFields>(EMPTY);
  const [accounts, setAccounts] = useState(0);
  const [loaded, setLoaded] = useState(!editing);
  const [loadError, setLoadError] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [asking, setAsking] = useState(false);
  const live = useRef(true);
  const busy = useRef(false);

  useEffect(() => {
    live.current = true;
    if (id) {
      (async () => {
        try {
          const item = (await api.getItem(id)) as LoadedItem;
          const body = item.secret_fields.includes('body') ? String(await api.revealField(id, 'body')) : '';
          if (!live.current) return;
          const f = noteFields(item.data ?? {}, body);
          setValues(f);
          setBaseline(f);
          setAccounts(accountCount(item.data ?? {}));
          setLoaded(true);
        } catch (e) {
          if (live.current) setLoadError(errorMessage(e));
        }
      })();
    }
    return () => {
      live.current = false;
    };
  }, [id]);

  const dirty = (Object.keys(values) as (keyof NoteFields)[]).some((k) => values[k] !== baseline[k]);
  const set = <K extends keyof NoteFields>(k: K, v: NoteFields[K]) => setValues((x) => ({ ...x, [k]: v }));
  const lockedFormat = editing && baseline.format === 'password_list' && accounts > 0;
  const withAccounts = managesAccounts(values.format, accounts, values.body);

  const save = async () => {
    if (busy.current || !loaded) return;
    if (values.title.trim() === '') {
      setError('标题不能为空');
      return;
    }
    busy.current = true;
    setSaving(true);
    setError('');
    try {
      if (editing) {
        // Lay the edits onto the note as stored now, not as it was when the
        // editor opened: accounts may have changed since (another device).
        const fresh = (await api.getItem(id)) as LoadedItem;
        const data = noteUpdate(fresh.data ?? {}, values, accountCount(fresh.data ?? {}));
        const summary = (await api.updateItem(id, data)) as ItemSummary;
        toast.success('已保存', { description: summary.title });
        setBaseline(values);
        onSaved(id, values.format);
      } else {
        const data = noteUpdate({}, values, 0);
        if (data.body === null) delete data.body;
        const summary = (await api.createItem('note', data)) as ItemSummary;
        toast.success('已添加', { description: summary.title });
        setBaseline(values);
        onSaved(summary.id, values.format);
      }
    } catch (e) {
      if (live.current) setError(errorMessage(e));
    } finally {
      busy.current = false;
      if (live.current) setSaving(false);
    }
  };

  const leave = () => (dirty ? setAsking(true) : onCancel());
  const heading = editing
    ? `编辑 · ${baseline.title || '未命名'}`
    : values.format === 'password_list'
      ? '新建密码清单'
      : '新建笔记';

  return (
    <div
      data-editor="note"
      className="flex h-full min-h-0 flex-col"
      onKeyDown={(e) => {
        if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          void save();
        } else if (e.key === 'Escape' && !dirty && !asking) {
          onCancel();
        }
      }}
    >
      <header className="flex items-center justify-between gap-3 border-b border-[var(--line)] px-6 py-4">
        <div className="min-w-0">
          <div className="text-[10.5px] font-semibold tracking-[0.12em] text-[var(--ink-3)]">{editing ? 'EDIT' : 'NEW'}</div>
          <h2 className="truncate text-[17px] font-semibold text-[var(--ink)]">{heading}</h2>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {dirty && <span data-testid="unsaved" className="text-[12px] text-[var(--ink-3)]">未保存 · {modKeyText('S')} 保存</span>}
          <Button variant="outline" onClick={leave}>
            取消
          </Button>
          <Button disabled={saving || !loaded} onClick={() => void save()}>
            {saving ? '保存中…' : editing ? '保存' : '添加'}
          </Button>
        </div>
      </header>

      {loadError ? (
        <div className="p-6">
          <ErrorBox message={loadError} />
        </div>
      ) : !loaded ? (
        <div className="flex flex-col gap-3 p-6" aria-hidden>
          <div className="skeleton h-9 w-2/3" />
          <div className="skeleton h-9 w-1/2" />
          <div className="skeleton h-40 w-full" />
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col gap-4 px-6 py-5">
          <div className="flex flex-wrap items-end gap-4">
            <div className="flex min-w-[14rem] flex-1 flex-col gap-1.5">
              <label htmlFor="note-title" className="text-[12px] font-medium text-[var(--ink-2)]">
                标题<span className="ml-0.5 text-[var(--red)]">*</span>
              </label>
              <Input
                id="note-title"
                autoFocus={!editing}
                spellCheck={false}
                placeholder={values.format === 'password_list' ? '如 家里的设备、工作账号' : '如 路由器设置、读书笔记'}
                value={values.title}
                onChange={(e) => set('title', e.target.value)}
              />
            </div>
            <div className="flex flex-col gap-1.5">
              <span className="text-[12px] font-medium text-[var(--ink-2)]">格式</span>
              {lockedFormat ? (
                <Tooltip label="已有账号的密码清单不能换格式">
                  <span tabIndex={0} className="inline-flex h-8 items-center rounded-[10px] bg-[var(--bg-soft)] px-3 text-[12px] text-[var(--ink-2)]">
                    密码清单 · {accounts} 个账号
                  </span>
                </Tooltip>
              ) : (
                <SegmentedChoice label="格式" options={FORMAT_OPTIONS} value={values.format} onChange={(f) => set('format', f)} />
              )}
            </div>
          </div>
          <div className="flex flex-col gap-1.5">
            <label htmlFor="note-tags" className="text-[12px] font-medium text-[var(--ink-2)]">
              标签
            </label>
            <TagInput id="note-tags" value={values.tags} onChange={(t) => set('tags', t)} />
          </div>
          <div className="flex min-h-0 flex-1 flex-col">
            {withAccounts ? (
              <div data-testid="accounts-info" className="rounded-xl border border-[var(--line)] bg-[var(--bg-soft)] px-4 py-3 text-[12.5px] text-[var(--ink-2)]">
                <p className="mb-1.5 font-medium text-[var(--ink)]">
                  {editing ? `账号在详情里逐个管理（${accounts} 个）` : '保存后添加账号'}
                </p>
                <p>· 每个账号有名称、账号、网址、备注，账号明文显示、一键复制</p>
                <p>· 密码默认隐藏，单独显示 10 秒或复制（剪贴板稍后自动清空）</p>
                <p>· 改密码可以手输或一键生成强密码，旧密码保留最近 5 个，随时找回</p>
                <p className="mt-2 text-[var(--ink-3)]">完整的密码表不会发给界面，密码只在你点“显示”时取出一条。</p>
              </div>
            ) : values.format === 'markdown' ? (
              <div className="min-h-[16rem] flex-1 overflow-hidden rounded-xl border border-[var(--line-strong)]">
                <Suspense fallback={<div data-testid="editor-loading" className="skeleton m-3 h-8" />}>
                  <MarkdownEditor initial={values.body} onChange={(t) => set('body', t)} autoFocus={editing} />
                </Suspense>
              </div>
            ) : (
              <>
                {values.format === 'password_list' && (
                  <p className="mb-2 rounded-[10px] bg-[var(--amber-soft)] px-3 py-2 text-[12px] text-[var(--ink)]">
                    文本格式的密码清单。保存后在详情里点“转换为账号清单”，账号和密码会分开保存。
                  </p>
                )}
                <textarea
                  aria-label="内容"
                  className={cx('field-area min-h-[12rem] flex-1 resize-none', values.format === 'password_list' && 'font-mono')}
                  spellCheck={false}
                  autoFocus={editing}
                  placeholder="写点什么…"
                  value={values.body}
                  onChange={(e) => set('body', e.target.value)}
                />
              </>
            )}
          </div>
          {error && <ErrorBox message={error} />}
        </div>
      )}

      <ConfirmDialog
        open={asking}
        onOpenChange={setAsking}
        title="放弃未保存的修改？"
        description="这次的修改还没有保存，离开后就没有了。"
        cancelLabel="继续编辑"
        actionLabel="放弃修改"
        onConfirm={onCancel}
      />
    </div>
  );
}

// Adding or editing a repository: what is synchronised (the vault item) and
// what stays on this device (its folder and the "全部 Pull" switch). Also
// the delete confirmation, which the page and the editor both open.

import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { FolderSearch, Trash2 } from 'lucide-react';
import { api, errorMessage, type ItemSummary } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { GroupSelect, NEW_GROUP, resolveGroupChoice } from '@/components/items/groups';
import { TagInput } from '@/components/items/TagInput';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { useItems } from '@/hooks';
import { toastError } from '@/lib/notify';
import { groupByOwner, parseRemote, sameRemote, type Inspect, type Repo, type RepoGroup } from '@/lib/repos';
import {
  checkForm,
  credentialChoices,
  credentialHint,
  folderName,
  localArgs,
  mergeRepoBody,
  repoBody,
  startForm,
  type RepoForm,
} from './editorModel';

function Field({ id, label, required, wide, children }: { id: string; label: string; required?: boolean; wide?: boolean; children: ReactNode }) {
  return (
    <div className={wide ? 'col-span-2 flex flex-col gap-1.5' : 'flex flex-col gap-1.5'}>
      <label htmlFor={id} className="text-[12.5px] font-medium text-[var(--ink-2)]">
        {label}
        {required && (
          <span aria-hidden className="ml-0.5 text-[var(--red)]">
            *
          </span>
        )}
      </label>
      {children}
    </div>
  );
}

/** What the last successful item save left: the item's id and the values now stored. */
interface Saved {
  id: string | null;
  body: Record<string, unknown>;
  local: { localPath: string; autoPull: boolean };
}

export function RepoEditorDialog({
  row,
  fromFolder,
  groups,
  preselectedGroup,
  root,
  onClose,
}: {
  /** The newest row of the repository edited; null for a new one. */
  row: Repo | null;
  fromFolder: boolean;
  groups: readonly RepoGroup[];
  preselectedGroup: string | null;
  root: string;
  onClose: () => void;
}) {
  const isNew = row === null;
  const [form, setForm] = useState<RepoForm>(() => startForm(row, preselectedGroup));
  const [nameAuto, setNameAuto] = useState(isNew);
  const [groupAuto, setGroupAuto] = useState(isNew && !preselectedGroup);
  const [error, setError] = useState('');
  const [warning, setWarning] = useState('');
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const urlField = useRef<HTMLInputElement>(null);
  const { rows: keys } = useItems({ type: 'api_key' });
  // A new repository keeps its id once created: a later save (after the
  // folder was refused, say) updates that item instead of adding another.
  const saved = useRef<Saved>({
    id: row?.id ?? null,
    body: row ? repoBody(startForm(row, null), row.group_id) : {},
    local: { localPath: row?.local_path ?? '', autoPull: row ? row.auto_pull : true },
  });

  const set = (patch: Partial<RepoForm>) => setForm((f) => ({ ...f, ...patch }));

  const typeUrl = (url: string) => {
    const p = parseRemote(url);
    setForm((f) => ({
      ...f,
      url,
      ...(p && nameAuto ? { name: p.name } : {}),
      ...(p && groupAuto ? { group: groupByOwner(groups, p.owner)?.id ?? '' } : {}),
    }));
  };

  const fillFromFolder = async () => {
    try {
      const folder = await api.repoPickFolder('选择本机已有的仓库', root);
      if (!folder) return;
      const info = (await api.repoInspect(folder)) as Inspect;
      if (!info.is_repo) {
        setError(`不是 git 仓库：${info.path || folder}`);
        return;
      }
      const p = info.remote_url ? parseRemote(info.remote_url) : null;
      const owner = p ? groupByOwner(groups, p.owner) : null;
      setForm((f) => ({
        ...f,
        url: info.remote_url ?? f.url,
        name: p?.name ?? folderName(folder),
        group: groupAuto && owner ? owner.id : f.group,
        branch: info.branch ?? f.branch,
        localPath: folder,
      }));
      setNameAuto(false);
      setGroupAuto(false);
      setWarning('');
      setError(info.remote_url ? '' : '这个仓库没有远程地址，请手动填写');
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  // "添加本机已有的仓库" starts with the folder choice.
  const started = useRef(false);
  useEffect(() => {
    if (fromFolder && isNew && !started.current) {
      started.current = true;
      void fillFromFolder();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const chooseLocal = async () => {
    const url = form.url;
    let folder: string | null;
    try {
      folder = await api.repoPickFolder('选择本地路径', form.localPath.trim() || root);
    } catch {
      return;
    }
    if (!folder) return;
    set({ localPath: folder });
    try {
      const info = (await api.repoInspect(folder)) as Inspect;
      if (info.is_repo && info.remote_url && url.trim() !== '' && !sameRemote(info.remote_url, url))
        setWarning(`这个目录的远程地址是 ${info.remote_url}，和上面填写的不一致。`);
      else if (!info.is_repo) setWarning('这个目录还不是 git 仓库。如果是空目录，保存后可以在列表里 Clone 到这里。');
      else setWarning('');
    } catch {
      setWarning('');
    }
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const problem = checkForm(form, NEW_GROUP);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const groupId = await resolveGroupChoice('repo', form.group, form.newGroup);
      const body = repoBody(form, groupId);
      const s = saved.current;
      let summary: ItemSummary;
      if (s.id) {
        // Onto the body as stored now: fields changed elsewhere meanwhile and
        // keys this form does not know stay.
        const stored = (await api.getItem(s.id)) as { data?: Record<string, unknown> } | null;
        summary = (await api.updateItem(s.id, mergeRepoBody(stored?.data ?? {}, s.body, body))) as ItemSummary;
      } else {
        summary = (await api.createItem('git_repo', body)) as ItemSummary;
        s.id = summary.id;
      }
      s.body = body;
      const local = localArgs(form, s.local);
      if (local) {
        await api.repoSetLocal(s.id, local.localPath, local.autoPull, null);
        s.local = { localPath: form.localPath.trim(), autoPull: form.autoPull };
      }
      toast.success(isNew ? '已添加' : '已保存', { description: summary.title });
      onClose();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const choices = credentialChoices(keys);
  const emptyHint =
    !isNew && row.clone_target ? `留空表示本机还没有 clone，批量 Clone 会放到 ${row.clone_target}` : '留空表示本机还没有 clone';

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        width={640}
        className="flex max-h-[86vh] flex-col"
        data-dialog="repo-editor"
        onOpenAutoFocus={(e) => {
          // A new repository starts at its address, unless a folder fills it.
          if (isNew && !fromFolder) {
            e.preventDefault();
            urlField.current?.focus();
          }
        }}
      >
        <DialogHeader>
          <DialogTitle>{isNew ? '添加仓库' : '编辑仓库'}</DialogTitle>
          <DialogDescription>仓库信息同步到你的其他电脑；本地路径只保存在这台电脑。</DialogDescription>
        </DialogHeader>
        <form onSubmit={(e) => void save(e)} className="flex min-h-0 flex-1 flex-col" noValidate>
          <div className="scroll-thin -mx-1 min-h-0 flex-1 overflow-y-auto px-1">
            {isNew && (
              <button
                type="button"
                onClick={() => void fillFromFolder()}
                className="mb-4 flex w-full items-center gap-3 rounded-[var(--radius)] border border-dashed border-[var(--line-strong)] px-4 py-3 text-left outline-none hover:bg-[var(--bg-soft)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
              >
                <FolderSearch aria-hidden size={18} className="shrink-0 text-[var(--brand)]" />
                <span>
                  <span className="block text-[13px] font-medium text-[var(--ink)]">从本机已有的仓库填写</span>
                  <span className="block text-[12px] text-[var(--ink-3)]">选择一个已经 clone 的目录，自动读取远程地址和分支</span>
                </span>
              </button>
            )}

            <h3 className="mb-2 text-[12px] font-semibold text-[var(--ink-3)]">仓库信息 · 同步</h3>
            <div className="grid grid-cols-2 gap-3">
              <Field id="repo-url" label="远程地址" required wide>
                <Input
                  id="repo-url"
                  className="font-mono"
                  spellCheck={false}
                  ref={urlField}
                  placeholder="git@github.com:owner/repo.git"
                  value={form.url}
                  onChange={(e) => typeUrl(e.target.value)}
                />
              </Field>
              <Field id="repo-name" label="名称" required>
                <Input
                  id="repo-name"
                  spellCheck={false}
                  value={form.name}
                  onChange={(e) => {
                    setNameAuto(false);
                    set({ name: e.target.value });
                  }}
                />
              </Field>
              <Field id="repo-group" label="分组">
                <GroupSelect
                  id="repo-group"
                  groups={groups}
                  value={form.group}
                  onChange={(group) => {
                    setGroupAuto(false);
                    set({ group });
                  }}
                  newName={form.newGroup}
                  onNewName={(newGroup) => set({ newGroup })}
                />
              </Field>
              <Field id="repo-branch" label="默认分支">
                <Input
                  id="repo-branch"
                  className="font-mono"
                  spellCheck={false}
                  placeholder="main"
                  value={form.branch}
                  onChange={(e) => set({ branch: e.target.value })}
                />
              </Field>
              <Field id="repo-auth" label="HTTPS 登录凭据">
                <select id="repo-auth" className="field-select" value={form.authRef} onChange={(e) => set({ authRef: e.target.value })}>
                  <option value="">不指定</option>
                  {/* A reference to a key no longer listed stays selectable as it is. */}
                  {form.authRef && !choices.some((c) => c.id === form.authRef) && <option value={form.authRef}>{form.authRef}</option>}
                  {choices.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.label}
                    </option>
                  ))}
                </select>
              </Field>
              <p data-testid="credential-hint" className="col-span-2 -mt-1 text-[12px] text-[var(--ink-3)]">
                {credentialHint(form.authRef, form.url, keys)}
              </p>
              <Field id="repo-tags" label="标签" wide>
                <TagInput id="repo-tags" value={form.tags} onChange={(tags) => set({ tags })} />
              </Field>
              <Field id="repo-notes" label="备注" wide>
                <textarea
                  id="repo-notes"
                  rows={2}
                  value={form.notes}
                  onChange={(e) => set({ notes: e.target.value })}
                  className="rounded-[10px] border border-[var(--line-strong)] bg-[var(--card)] px-3 py-2 text-[13px] text-[var(--ink)] outline-none focus-visible:border-[var(--brand)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]/25"
                />
              </Field>
            </div>

            <h3 className="mt-5 mb-2 text-[12px] font-semibold text-[var(--ink-3)]">本机 · 只保存在这台电脑</h3>
            <div className="flex flex-col gap-3">
              <div className="flex flex-col gap-1.5">
                <label htmlFor="repo-local" className="text-[12.5px] font-medium text-[var(--ink-2)]">
                  本地路径
                </label>
                <div className="flex gap-2">
                  <Input
                    id="repo-local"
                    className="font-mono"
                    spellCheck={false}
                    value={form.localPath}
                    onChange={(e) => {
                      setWarning('');
                      set({ localPath: e.target.value });
                    }}
                  />
                  <Button variant="outline" onClick={() => void chooseLocal()}>
                    选择…
                  </Button>
                </div>
                {warning ? (
                  <p data-testid="path-warning" className="text-[12px] text-[var(--amber)]">
                    {warning}
                  </p>
                ) : (
                  form.localPath === '' && <p className="text-[12px] text-[var(--ink-3)]">{emptyHint}</p>
                )}
              </div>
              <div className="flex items-center justify-between gap-3">
                <div>
                  <label htmlFor="repo-auto-pull" className="text-[13px] text-[var(--ink)]">
                    参与“全部 Pull”
                  </label>
                  <p className="text-[12px] text-[var(--ink-3)]">关闭后只能在列表里单独 Pull 这个仓库</p>
                </div>
                <Switch id="repo-auto-pull" checked={form.autoPull} onCheckedChange={(autoPull) => set({ autoPull })} />
              </div>
            </div>

            {error && (
              <div className="mt-4">
                <ErrorBox message={error} />
              </div>
            )}
          </div>
          <div className="mt-4 flex items-center gap-2">
            {!isNew && (
              <Button variant="ghost" className="text-[var(--red)]" onClick={() => setDeleting(true)}>
                <Trash2 size={14} />
                删除
              </Button>
            )}
            <div className="ml-auto flex gap-2">
              <Button variant="outline" onClick={onClose}>
                取消
              </Button>
              <Button type="submit" disabled={busy}>
                {busy ? '保存中…' : isNew ? '添加' : '保存'}
              </Button>
            </div>
          </div>
        </form>
      </DialogContent>
      {!isNew && <RepoDeleteDialog repo={deleting ? row : null} onClose={() => setDeleting(false)} onDeleted={onClose} />}
    </Dialog>
  );
}

/** The delete confirmation; "deleted" closes its opener. */
export function RepoDeleteDialog({ repo, onClose, onDeleted }: { repo: Repo | null; onClose: () => void; onDeleted: () => void }) {
  const confirm = () => {
    if (!repo) return;
    api.deleteItem(repo.id).then(() => {
      toast.success('已移到回收站', { description: '本机的仓库目录没有改动' });
      onDeleted();
    }, toastError);
  };
  return (
    <ConfirmDialog
      open={repo !== null}
      onOpenChange={(o) => !o && onClose()}
      title={repo ? `删除「${repo.name}」？` : ''}
      description={
        <>
          条目会移到回收站，所有设备上都不再显示。本机的仓库目录不会被删除。
          {repo && !repo.hidden && '只是这台电脑用不上的话，可以在“更多”菜单里选“在本机隐藏”，其他设备不受影响。'}
        </>
      }
      actionLabel="移到回收站"
      onConfirm={confirm}
    />
  );
}

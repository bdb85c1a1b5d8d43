// "批量 Clone": where the repositories not cloned here will go, with the
// root and the group folders of this device editable before the start.

import { useId, useMemo, useState } from 'react';
import { api } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { homeRelative, joinPath } from '@/lib/files';
import type { Repo, RepoGroup } from '@/lib/repos';
import { changedFolders, checkCloneFolders, cloneGroups, groupFolder, previewTargets, startFolders } from './importModel';

export interface CloneStart {
  root: string;
  folders: { id: string; dir: string | null }[];
}

/** The folder chooser's answer; a failure or no choice leaves the field as it is. */
async function pick(title: string, start: string): Promise<string | null> {
  try {
    return await api.repoPickFolder(title, start || null);
  } catch {
    return null;
  }
}

export function BatchCloneDialog({
  repos,
  groups,
  root,
  home,
  onStart,
  onClose,
}: {
  repos: readonly Repo[];
  groups: readonly RepoGroup[];
  root: string;
  home: string;
  onStart: (start: CloneStart) => void;
  onClose: () => void;
}) {
  // Mounted at each opening: the starting values are the page's.
  const [rootText, setRootText] = useState(root);
  const [folders, setFolders] = useState<Record<string, string>>(() => startFolders(groups));
  const [problem, setProblem] = useState<{ field: string; message: string } | null>(null);
  const ids = useId();
  const shown = useMemo(() => cloneGroups(repos, groups), [repos, groups]);
  const preview = useMemo(() => previewTargets(repos, { groups, folders, root: rootText, home }), [repos, groups, folders, rootText, home]);

  const setFolder = (id: string, value: string) => {
    setProblem(null);
    setFolders((f) => ({ ...f, [id]: value }));
  };

  const start = () => {
    // Checked before anything is saved: the back end would refuse a relative
    // path only after the folders before it were stored.
    const bad = checkCloneFolders(rootText, shown, folders);
    if (bad) {
      setProblem(bad);
      return;
    }
    onStart({ root: rootText.trim(), folders: changedFolders(shown, folders) });
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={600} className="flex max-h-[86vh] flex-col" data-dialog="batch-clone">
        <DialogHeader>
          <DialogTitle>{`批量 Clone ${repos.length} 个仓库`}</DialogTitle>
          <DialogDescription>
            未分组的仓库放到 <span className="font-mono">{'<根目录>/<名称>'}</span>，分组里的放到
            <span className="font-mono">{'<分组目录>/<名称>'}</span>。目标目录已存在时：是同一个仓库就直接关联，否则跳过。
          </DialogDescription>
        </DialogHeader>

        <div className="scroll-thin -mx-1 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1">
          <div className="flex flex-col gap-1.5">
            <label htmlFor={`${ids}-root`} className="text-[12.5px] font-medium text-[var(--ink-2)]">
              根目录
            </label>
            <div className="flex gap-2">
              <Input
                id={`${ids}-root`}
                className="font-mono"
                spellCheck={false}
                aria-invalid={problem?.field === 'root' || undefined}
                value={rootText}
                onChange={(e) => {
                  setProblem(null);
                  setRootText(e.target.value);
                }}
              />
              <Button
                variant="outline"
                className="shrink-0"
                onClick={() =>
                  void pick('选择仓库根目录', rootText).then((f) => {
                    if (f) {
                      setProblem(null);
                      setRootText(f);
                    }
                  })
                }
              >
                选择…
              </Button>
            </div>
            {rootText.trim() !== root && <p className="text-[12px] text-[var(--ink-3)]">会同时设为本机的默认根目录</p>}
          </div>

          {shown.length > 0 && (
            <div className="flex flex-col gap-2" data-testid="clone-groups">
              <p className="text-[12.5px] font-medium text-[var(--ink-2)]">
                分组目录 <span className="font-normal text-[var(--ink-3)]">· 只保存在这台电脑，留空放在根目录下</span>
              </p>
              {shown.map(({ group, count }) => (
                <div key={group.id} className="flex items-center gap-2">
                  <label
                    htmlFor={`${ids}-${group.id}`}
                    title={group.name}
                    className="w-32 shrink-0 truncate text-[12.5px] text-[var(--ink-2)]"
                  >
                    {`${group.name} (${count})`}
                  </label>
                  <Input
                    id={`${ids}-${group.id}`}
                    className="font-mono"
                    spellCheck={false}
                    aria-invalid={problem?.field === group.id || undefined}
                    placeholder={homeRelative(joinPath(rootText.trim(), group.name), home)}
                    value={folders[group.id] ?? ''}
                    onChange={(e) => setFolder(group.id, e.target.value)}
                  />
                  <Button
                    variant="outline"
                    className="shrink-0"
                    onClick={() =>
                      void pick(`选择「${group.name}」的目录`, groupFolder(folders[group.id], rootText, group.name)).then(
                        (f) => f && setFolder(group.id, f),
                      )
                    }
                  >
                    选择…
                  </Button>
                </div>
              ))}
            </div>
          )}

          <ul
            className="scroll-thin max-h-52 shrink-0 overflow-y-auto rounded-[10px] bg-[var(--bg-soft)] px-3 py-2 font-mono text-[12px] text-[var(--ink-2)]"
            data-testid="clone-preview"
            aria-label="Clone 目标"
          >
            {preview.map((p) => (
              <li key={p.id} className="truncate" title={p.path}>
                {p.path}
              </li>
            ))}
          </ul>

          {problem && <ErrorBox message={problem.message} />}
        </div>

        <div className="mt-5 flex justify-end gap-2">
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button disabled={rootText.trim() === '' || repos.length === 0} onClick={start}>
            开始 Clone
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

// The repositories page's ways of bringing many repositories in: the hosting
// import, the folder scan and the batch clone, with what each keeps between
// openings and the start of a batch clone.

import { useCallback, useState, type ReactNode } from 'react';
import { api } from '@/bridge';
import { toastError } from '@/lib/notify';
import type { Repo, RepoOp, Repos } from '@/lib/repos';
import { BatchCloneDialog, type CloneStart } from './BatchCloneDialog';
import { FolderScanDialog, type ScanPrefs } from './FolderScanDialog';
import { HostingImportDialog, type HostingPrefs } from './HostingImportDialog';
import { PLACE_AUTO } from './importModel';

type Open = { kind: 'none' } | { kind: 'hosting' } | { kind: 'scan' } | { kind: 'clone'; repos: Repo[] };

export type RunClone = (op: RepoOp, ids: string[], root: string | null) => Promise<void>;

/**
 * Saves the changed group folders one after another; the first failure is
 * shown and nothing is cloned. Then clones the repositories, passing the
 * root only when it differs from the one in use.
 */
export async function startBatchClone(ids: string[], start: CloneStart, currentRoot: string, run: RunClone): Promise<void> {
  for (const f of start.folders) {
    try {
      await api.repoGroupSetDir(f.id, f.dir);
    } catch (e) {
      toastError(e);
      return;
    }
  }
  await run('clone', ids, start.root === currentRoot ? null : start.root);
}

export function useImportDialogs(list: Repos | null, run: RunClone): {
  openHosting: () => void;
  openScan: () => void;
  openClone: (repos: Repo[]) => void;
  dialogs: ReactNode;
} {
  const [open, setOpen] = useState<Open>({ kind: 'none' });
  const [hosting, setHosting] = useState<HostingPrefs>({
    tokenId: null,
    kind: 'ssh',
    hideForks: false,
    hideArchived: true,
    placement: PLACE_AUTO,
  });
  const [scan, setScan] = useState<ScanPrefs>({ folder: null, placement: PLACE_AUTO });
  const close = useCallback(() => setOpen({ kind: 'none' }), []);
  const onHosting = useCallback((p: Partial<HostingPrefs>) => setHosting((s) => ({ ...s, ...p })), []);
  const onScan = useCallback((p: Partial<ScanPrefs>) => setScan((s) => ({ ...s, ...p })), []);

  const cloning = open.kind === 'clone' ? open.repos : null;
  const dialogs = list && (
    <>
      {open.kind === 'hosting' && <HostingImportDialog groups={list.groups} prefs={hosting} onPrefs={onHosting} onClose={close} />}
      {open.kind === 'scan' && (
        <FolderScanDialog groups={list.groups} home={list.home} root={list.root} prefs={scan} onPrefs={onScan} onClose={close} />
      )}
      {cloning && (
        <BatchCloneDialog
          repos={cloning}
          groups={list.groups}
          root={list.root}
          home={list.home}
          onClose={close}
          onStart={(start) => {
            close();
            void startBatchClone(
              cloning.map((r) => r.id),
              start,
              list.root,
              run,
            );
          }}
        />
      )}
    </>
  );

  return {
    openHosting: useCallback(() => setOpen({ kind: 'hosting' }), []),
    openScan: useCallback(() => setOpen({ kind: 'scan' }), []),
    openClone: useCallback((repos: Repo[]) => setOpen({ kind: 'clone', repos }), []),
    dialogs,
  };
}

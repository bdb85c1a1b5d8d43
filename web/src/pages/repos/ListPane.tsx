// The bordered, scrolling list of the import dialogs: a failure above it,
// a spinner line while it is being read, else the dialog's own content;
// and the read that fills it.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';

export function ListPane({ testId, error, busy, children }: { testId: string; error: string; busy: string | null; children: ReactNode }) {
  return (
    <div className="scroll-thin mt-3 min-h-0 flex-1 overflow-y-auto rounded-[10px] ring-1 ring-[var(--line)]" data-testid={testId}>
      {error && (
        <div className="p-3">
          <ErrorBox message={error} />
        </div>
      )}
      {busy !== null ? (
        <p className="flex items-center justify-center gap-2 py-12 text-[13px] text-[var(--ink-3)]">
          <Spinner size={14} />
          {busy}
        </p>
      ) : (
        children
      )}
    </div>
  );
}

/** A quiet line in the middle of an empty list pane. */
export function ListNote({ children, relaxed = false }: { children: ReactNode; relaxed?: boolean }) {
  return <p className={`py-12 text-center text-[13px] ${relaxed ? 'leading-relaxed ' : ''}text-[var(--ink-3)]`}>{children}</p>;
}

/**
 * The rows of an import dialog's list and their selection. Only the newest
 * read's answer counts, and none after the dialog closed; each answer comes
 * with the selection `initialSelection` makes of it.
 */
export function useListRead<Row>(initialSelection: (rows: Row[]) => Set<string>) {
  const [rows, setRows] = useState<Row[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const reads = useRef(0);
  useEffect(() => () => void (reads.current = -1), []);

  const read = async (load: () => Promise<Row[]>) => {
    const seq = ++reads.current;
    setLoading(true);
    setError('');
    setRows(null);
    try {
      const answer = await load();
      if (seq !== reads.current) return;
      setRows(answer);
      setSelected(initialSelection(answer));
    } catch (e) {
      if (seq === reads.current) setError(errorMessage(e));
    } finally {
      if (seq === reads.current) setLoading(false);
    }
  };
  return { rows, selected, setSelected, loading, error, read };
}

// What the file-transfer thread is doing: the running upload or download,
// the files still waiting, pause and resume, and its last error.

import { CircleAlert, Download, Pause, Play, Upload } from 'lucide-react';
import { api, errorMessage, type Transfer } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { cx } from '@/lib/cx';
import { transferView } from './fileModel';

const GLYPHS = { pause: Pause, upload: Upload, download: Download };

export function TransferPanel({ transfer, syncOn }: { transfer: Transfer | null; syncOn: boolean }) {
  const view = transferView(transfer, syncOn);
  if (!view) return null;
  const { row, error } = view;
  const Glyph = row ? GLYPHS[row.glyph] : null;
  return (
    <section className="card flex flex-col px-4 py-3 text-[13px]" data-testid="transfer-panel" aria-label="文件传输">
      {row && Glyph && (
        <div className="flex items-center gap-3" data-testid="transfer-row">
          <span
            aria-hidden
            data-glyph={row.glyph}
            className={cx(
              'flex size-8 shrink-0 items-center justify-center rounded-[10px]',
              row.running ? 'animate-pulse bg-[var(--brand-soft)] text-[var(--brand-ink)]' : 'bg-[var(--bg-soft)] text-[var(--ink-3)]',
            )}
          >
            <Glyph size={15} />
          </span>
          <p className="min-w-0 flex-1 truncate text-[var(--ink-2)]" data-testid="transfer-text">
            {row.verb}
            {row.name !== null && <b className="font-semibold text-[var(--ink)]">{row.name}</b>}
            {row.rest}
          </p>
          {row.percent !== null && (
            <div
              className="h-1.5 w-[160px] shrink-0 overflow-hidden rounded-full bg-[var(--bg-soft)]"
              role="progressbar"
              aria-label="传输进度"
              aria-valuenow={row.percent}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <div className="h-full rounded-full bg-[var(--brand)]" style={{ width: `${row.percent}%` }} />
            </div>
          )}
          {row.button && (
            <button
              type="button"
              className="inline-flex h-7 shrink-0 items-center gap-1 rounded-lg px-2.5 text-[12px] text-[var(--ink-2)] ring-1 ring-[var(--line)] hover:bg-[var(--bg-soft)] hover:text-[var(--ink)]"
              onClick={() =>
                api.fileTransferPause(!row.button!.paused).catch((e: unknown) => toast.error(errorMessage(e)))
              }
            >
              {row.button.paused ? <Play aria-hidden size={12} /> : <Pause aria-hidden size={12} />}
              {row.button.label}
            </button>
          )}
        </div>
      )}
      {error && (
        <p
          className={cx('flex items-start gap-2 text-[var(--amber)]', row && 'mt-3 border-t border-[var(--line)] pt-3')}
          data-testid="transfer-error"
        >
          <CircleAlert aria-hidden size={14} className="mt-0.5 shrink-0" />
          <span>{error}</span>
        </p>
      )}
    </section>
  );
}

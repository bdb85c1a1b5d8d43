// How to get a local coding tool's login ready for measuring, and what
// its login cannot do: in full in a dialog, compact inside the editor.

import { useEffect, useRef, useState } from 'react';
import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { api } from '@/bridge';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toastError } from '@/lib/notify';
import { isRejectedLogin, shownSteps, localToolStatus, toolEntry, type GuideStep, type ToolStatus, type ToolTone } from './tools';

/** The copied mark stays this long. */
export const COPIED_MS = 1_500;

export const TOOL_DOT: Record<ToolTone, string> = {
  green: 'var(--green)',
  amber: 'var(--amber)',
  red: 'var(--red)',
  gray: 'var(--ink-4)',
};

export const TOOL_INK: Record<ToolTone, string> = {
  green: 'var(--ink-2)',
  amber: 'var(--amber)',
  red: 'var(--red)',
  gray: 'var(--ink-3)',
};

export function ToneDot({ tone }: { tone: ToolTone }) {
  return <span aria-hidden data-dot={tone} className="inline-block size-2 shrink-0 rounded-full" style={{ background: TOOL_DOT[tone] }} />;
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = () =>
    api.copyText(text).then(() => {
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    }, toastError);
  return (
    <button
      type="button"
      title="复制"
      aria-label="复制"
      data-copied={copied || undefined}
      onClick={() => void copy()}
      className="inline-flex size-6 shrink-0 items-center justify-center rounded-md text-[var(--ink-3)] outline-none hover:bg-[var(--bg-soft)] hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
    >
      {copied ? <Check size={13} className="text-[var(--green)]" /> : <Copy size={13} />}
    </button>
  );
}

function Steps({ steps }: { steps: GuideStep[] }) {
  return (
    <ol className="flex flex-col gap-2">
      {steps.map((s, i) => (
        <li key={i} className="flex gap-2 text-[12.5px] text-[var(--ink-2)]" data-step={i}>
          <span className="mt-px flex size-4 shrink-0 items-center justify-center rounded-full bg-[var(--bg-soft)] text-[10.5px] text-[var(--ink-3)]">
            {i + 1}
          </span>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <span>{s.text}</span>
            {s.command && (
              <div className="flex items-center gap-1 rounded-md border border-[var(--line)] bg-[var(--bg-soft)] py-0.5 pr-0.5 pl-2">
                <code className="selectable min-w-0 flex-1 truncate font-mono text-[12px] text-[var(--ink)]">{s.command}</code>
                <CopyButton text={s.command} />
              </div>
            )}
          </div>
        </li>
      ))}
    </ol>
  );
}

export function ToolGuide({ status, compact = false, rejected = false }: { status: ToolStatus; compact?: boolean; rejected?: boolean }) {
  const entry = toolEntry(status.source);
  const [limitsOpen, setLimitsOpen] = useState(!compact);
  const line = localToolStatus(status);
  const refused = isRejectedLogin(status, rejected);
  const steps = shownSteps(status, rejected);
  return (
    <div className="flex flex-col gap-2.5" data-guide={status.source}>
      <p className="flex items-center gap-2 text-[13px]" style={{ color: TOOL_INK[line.tone] }} data-status-line>
        <ToneDot tone={line.tone} />
        {line.text}
      </p>
      {refused && (
        <p className="text-[12.5px] text-[var(--red)]" data-rejected>
          但服务端拒绝了这份登录（可能已在别处退出或被吊销），需要重新登录
        </p>
      )}
      {status.binary && <p className="selectable truncate font-mono text-[11.5px] text-[var(--ink-3)]">{status.binary}</p>}
      {!compact && entry && <p className="text-[12.5px] text-[var(--ink-2)]">{entry.about}</p>}
      {steps.length > 0 && (
        <div className="flex flex-col gap-2">
          <p className="text-[12px] font-semibold text-[var(--ink)]">{status.state === 'not_found' && !refused ? '先装好再登录' : '怎么解决'}</p>
          <Steps steps={steps} />
        </div>
      )}
      {entry && entry.limits.length > 0 && (
        <div className="flex flex-col gap-1.5">
          {compact ? (
            <button
              type="button"
              aria-expanded={limitsOpen}
              onClick={() => setLimitsOpen((o) => !o)}
              className="inline-flex items-center gap-1 self-start rounded text-[12px] text-[var(--ink-3)] outline-none hover:text-[var(--ink)] focus-visible:ring-2 focus-visible:ring-[var(--brand)]"
            >
              {limitsOpen ? <ChevronDown aria-hidden size={13} /> : <ChevronRight aria-hidden size={13} />} 使用限制：什么情况下会查不到
            </button>
          ) : (
            <p className="text-[12px] font-semibold text-[var(--ink)]">使用限制</p>
          )}
          {limitsOpen && (
            <ul className="flex list-disc flex-col gap-1 pl-5 text-[12px] text-[var(--ink-3)]" data-limits>
              {entry.limits.map((l) => (
                <li key={l}>{l}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

/** The full guide of the tool `toolKey` names in `tools`; nothing for a key the list lacks. */
export function ToolGuideDialog({
  tools,
  toolKey,
  rejected,
  onClose,
}: {
  tools: readonly ToolStatus[];
  toolKey: string | null;
  rejected: boolean;
  onClose: () => void;
}) {
  const status = toolKey ? tools.find((t) => t.source === toolKey) : undefined;
  const entry = status ? toolEntry(status.source) : null;
  return (
    <Dialog open={!!status} onOpenChange={(open) => !open && onClose()}>
      {status && (
        <DialogContent width={520} data-dialog="tool-guide" className="scroll-thin max-h-[86vh] overflow-y-auto">
          <DialogHeader>
            <DialogTitle>借用 {entry?.name ?? status.source} 的登录</DialogTitle>
            <DialogDescription>检测只看本机的程序和登录文件，不发网络请求。</DialogDescription>
          </DialogHeader>
          <ToolGuide status={status} rejected={rejected} />
        </DialogContent>
      )}
    </Dialog>
  );
}

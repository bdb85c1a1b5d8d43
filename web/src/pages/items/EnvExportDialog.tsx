// The API keys as shell export lines for AI coding tools. The back end
// decides what is exported and copies it; the page sees masked values only.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Copy, TriangleAlert } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { Spinner } from '@/components/Spinner';
import { ToneChip } from '@/components/ToneChip';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import { useEvents } from '@/hooks/subscribe';
import { toastError } from '@/lib/notify';

type Tool = 'claude_code' | 'openai';

interface EnvVar {
  env: string;
  id: string;
  name: string;
  masked: string;
  from_group: boolean;
  by_convention: boolean;
  value: string | null;
  tool: Tool | null;
}
interface Candidate {
  id: string;
  name: string;
  detail: string;
  anthropic: boolean;
  openai: boolean;
}
interface ToolStatus {
  tool: Tool;
  id: string | null;
  name: string | null;
  endpoint: string | null;
  error: string | null;
  note: string | null;
}
export interface EnvPreview {
  group: { id: string; name: string } | null;
  vars: EnvVar[];
  conflicts: { env: string; names: string[]; from_group: boolean }[];
  invalid: { name: string; env: string }[];
  no_env: number;
  candidates: Candidate[];
  tools: ToolStatus[];
  shell: string;
}

export const exportTools: readonly { tool: Tool; label: string; hint: string }[] = [
  { tool: 'claude_code', label: 'Claude Code', hint: '导出 ANTHROPIC_BASE_URL 和认证变量' },
  { tool: 'openai', label: 'Codex / OpenAI SDK', hint: '导出 OPENAI_BASE_URL、OPENAI_API_KEY' },
];

const NO_TARGET = '';

export function EnvExportDialog({
  open,
  onOpenChange,
  clearSecs,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  clearSecs: number;
}) {
  const [preview, setPreview] = useState<EnvPreview | null>(null);
  const [error, setError] = useState('');
  const [copying, setCopying] = useState(false);
  const live = useRef(false);

  const load = useCallback(() => {
    (api.apikeyEnv() as Promise<EnvPreview>).then(
      (p) => {
        if (!live.current) return;
        setPreview(p);
        setError('');
      },
      (e: unknown) => live.current && setError(errorMessage(e)),
    );
  }, []);
  useEffect(() => {
    live.current = open;
    if (open) load();
    return () => {
      live.current = false;
    };
  }, [open, load]);
  useEvents(['items-changed'], () => open && load());

  const setTarget = (tool: Tool, id: string) =>
    api.apikeySetTarget(tool, id === NO_TARGET ? null : id).then(load, toastError);

  const copy = async () => {
    setCopying(true);
    try {
      const n = (await api.apikeyCopyEnv()) as number;
      toast.success(`已复制 ${n} 个环境变量`, { description: `粘贴到终端执行，剪贴板 ${clearSecs} 秒后清空` });
      onOpenChange(false);
    } catch (e) {
      toastError(e);
    } finally {
      setCopying(false);
    }
  };

  const title = preview ? (preview.group ? `当前组「${preview.group.name}」` : '只用公用') : '…';
  const untooled = preview?.vars.filter((v) => v.tool === null) ?? [];
  const canCopy = !!preview && preview.conflicts.length === 0 && preview.vars.length > 0 && !copying;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent width={720} className="flex max-h-[86vh] flex-col" data-dialog="env">
        <DialogHeader>
          <DialogTitle>环境变量 · {title}</DialogTitle>
          <DialogDescription>
            取当前组和公用的 Key，按各自的环境变量名导出，同名以当前组为准；其他组的 Key 不参与。下面指定的工具后端按组记，只对这台电脑生效。
          </DialogDescription>
        </DialogHeader>
        <div className="scroll-thin -mx-1 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1">
          {error && <ErrorBox message={error} />}
          {!preview && !error && (
            <p className="flex items-center justify-center gap-2 py-8 text-[13px] text-[var(--ink-3)]">
              <Spinner /> 正在读取…
            </p>
          )}
          {preview && (
            <>
              <div className="grid grid-cols-2 gap-3">
                {exportTools.map((t) => {
                  const status = preview.tools.find((s) => s.tool === t.tool);
                  const id = status?.id ?? NO_TARGET;
                  const stale = id !== NO_TARGET && !preview.candidates.some((c) => c.id === id);
                  return (
                    <section key={t.tool} data-tool={t.tool} className="rounded-xl border border-[var(--line)] p-3">
                      <h3 className="text-[13px] font-semibold text-[var(--ink)]">{t.label}</h3>
                      <p className="mb-2 text-[11.5px] text-[var(--ink-3)]">{t.hint}</p>
                      <select
                        aria-label={t.label}
                        className="field-select"
                        value={id}
                        onChange={(e) => void setTarget(t.tool, e.target.value)}
                      >
                        <option value={NO_TARGET}>不指定</option>
                        {stale && <option value={id}>已失效的 Key</option>}
                        {preview.candidates.map((c) => {
                          const ok = t.tool === 'claude_code' ? c.anthropic : c.openai;
                          return (
                            <option key={c.id} value={c.id} disabled={!ok}>
                              {c.name} · {c.detail}
                              {!ok && '（没有这个协议的入口）'}
                            </option>
                          );
                        })}
                      </select>
                      {status?.endpoint && <p className="mt-2 font-mono text-[11.5px] break-all text-[var(--ink-2)]">{status.endpoint}</p>}
                      {status?.error && <p className="mt-1 text-[11.5px] text-[var(--red)]">{status.error}</p>}
                      {status?.note && <p className="mt-1 text-[11.5px] text-[var(--amber)]">{status.note}</p>}
                    </section>
                  );
                })}
              </div>
              {exportTools.map((t) => {
                const vars = preview.vars.filter((v) => v.tool === t.tool);
                return vars.length > 0 && <EnvVarTable key={t.tool} title={t.label} vars={vars} />;
              })}
              {untooled.length > 0 && <EnvVarTable title="各家自己的变量" vars={untooled} />}
              {preview.vars.length === 0 && preview.conflicts.length === 0 && (
                <p className="py-4 text-center text-[13px] text-[var(--ink-3)]">
                  没有可以导出的变量。
                  <br />
                  给 Key 选上服务商（如 DeepSeek），就会按约定导出为 DEEPSEEK_API_KEY；也可以在“环境变量名”里自己填。
                </p>
              )}
              {preview.conflicts.length > 0 && (
                <div data-testid="env-conflicts" className="rounded-xl bg-[var(--amber-soft)] px-3 py-2.5 text-[12.5px] text-[var(--ink)]">
                  <p className="flex items-center gap-1.5 font-medium">
                    <TriangleAlert aria-hidden size={14} className="text-[var(--amber)]" />
                    这些变量名有多个 Key，无法决定用哪个：
                  </p>
                  {preview.conflicts.map((c) => (
                    <p key={c.env} className="mt-1 font-mono">
                      {c.env}：{c.names.join('、')}（都在{c.from_group ? '当前组' : '公用'}里）
                    </p>
                  ))}
                  <p className="mt-1">给其中一个换个变量名，或把它挪到别的分组。</p>
                </div>
              )}
              {preview.invalid.length > 0 && (
                <p className="text-[12px] text-[var(--ink-3)]">
                  变量名不合法，已跳过：{preview.invalid.map((i) => `${i.name}（${i.env}）`).join('、')}
                  。变量名只能用字母、数字和下划线，且不能以数字开头。
                </p>
              )}
              {preview.no_env > 0 && (
                <p className="text-[12px] text-[var(--ink-3)]">
                  另有 {preview.no_env} 个 Key 没选服务商（或服务商没有约定的变量名）也没填环境变量名，不会导出。
                </p>
              )}
            </>
          )}
        </div>
        <div className="mt-4 flex items-center gap-3 border-t border-[var(--line)] pt-4">
          <p className="min-w-0 flex-1 text-[11.5px] text-[var(--ink-3)]">
            复制的是 {preview?.shell ?? 'shell'} 命令，剪贴板 {clearSecs} 秒后清空。粘贴到终端执行后，再在同一个终端里启动 Agent（如 claude、codex）。
          </p>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            关闭
          </Button>
          <Button disabled={!canCopy} onClick={() => void copy()}>
            <Copy size={14} />
            {copying ? '复制中…' : '复制 export 命令'}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

function EnvVarTable({ title, vars }: { title: string; vars: EnvVar[] }) {
  return (
    <section data-env-table={title}>
      <h3 className="mb-1.5 text-[12px] font-medium text-[var(--ink-3)]">{title}</h3>
      <ul className="rounded-xl border border-[var(--line)]">
        {vars.map((v) => (
          <li key={`${v.env}:${v.id}`} className="flex items-center gap-3 border-t border-[var(--line)] px-3 py-1.5 text-[12.5px] first:border-t-0">
            <span title={v.env} className="w-60 shrink-0 truncate font-mono text-[var(--ink)]">
              {v.env}
              {v.tool === null && v.by_convention && <span className="ml-1 font-sans text-[10.5px] text-[var(--ink-3)]">约定</span>}
            </span>
            <span className="min-w-0 flex-1 truncate text-[var(--ink-2)]">{v.value === null ? v.name : ''}</span>
            <span
              title={v.value ?? undefined}
              className={`w-48 shrink-0 truncate text-right font-mono ${v.value === null ? 'masked text-[var(--ink-3)]' : v.value === '' ? 'text-[var(--ink-4)]' : 'text-[var(--ink-2)]'}`}
            >
              {v.masked}
            </span>
            {v.tool === null && <ToneChip tone={v.from_group ? 'brand' : 'gray'}>{v.from_group ? '当前组' : '公用'}</ToneChip>}
          </li>
        ))}
      </ul>
    </section>
  );
}

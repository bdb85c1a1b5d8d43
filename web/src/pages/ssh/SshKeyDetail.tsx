// The chosen SSH key: name and badges, the public key and where to add it,
// fingerprint and export record, the two flags, the hidden private key,
// export, tags and notes, and deletion to the trash.

import { memo, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Copy, Download, KeySquare, RotateCw, Trash2 } from 'lucide-react';
import { api, errorCode, errorMessage } from '@/bridge';
import { ToneChip } from '@/components/ToneChip';
import { ErrorBox } from '@/components/ErrorBox';
import { DetailSkeleton, type LoadedItem } from '@/components/items/ItemDetailPane';
import type { Group } from '@/components/items/groups';
import type { Field } from '@/components/items/schemas';
import { SecretFieldBlock } from '@/components/items/SecretFieldBlock';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { IconButton } from '@/components/ui/icon-button';
import { Switch } from '@/components/ui/switch';
import { toast } from '@/components/ui/toaster';
import { useEvents } from '@/hooks/subscribe';
import { relativeTime } from '@/lib/dates';
import { toastError } from '@/lib/notify';
import { ExportKeyDialog } from './KeyDialogs';
import { deleteSentence, displayPath, flagOn, type SshMode } from './model';

const SITES = [
  ['github', 'GitHub'],
  ['gitlab', 'GitLab'],
  ['gitee', 'Gitee'],
] as const;

const privateKeyField: Field = { key: 'private_key', label: '私钥', kind: 'secret-textarea', mono: true };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

type Exported = { path: string; exists: boolean } | null;

export const SshKeyDetail = memo(function SshKeyDetail({
  id,
  groups,
  position,
  mode,
  writtenPath,
  onEdit,
  onDeleted,
  onGone,
}: {
  id: string;
  groups: readonly Group[];
  position: number;
  mode: SshMode;
  writtenPath: string | null;
  onEdit: (id: string) => void;
  onDeleted: () => void;
  /** The key no longer exists (a read answered not_found). */
  onGone: (id: string) => void;
}) {
  const [item, setItem] = useState<LoadedItem | null>(null);
  const [failure, setFailure] = useState('');
  const [exported, setExported] = useState<Exported>(null);
  const [asking, setAsking] = useState(false);
  const [exporting, setExporting] = useState(false);
  const live = useRef(true);

  const load = useCallback(() => {
    (api.getItem(id) as Promise<LoadedItem>).then(
      (it) => {
        if (!live.current) return;
        setItem(it);
        setFailure('');
      },
      (e: unknown) => {
        if (!live.current) return;
        // Purged here or deleted elsewhere and pulled: the pane lets it go.
        if (errorCode(e) === 'not_found') {
          onGone(id);
          return;
        }
        toast.error(errorMessage(e));
        setFailure(errorMessage(e));
      },
    );
    (api.sshExported(id) as Promise<Exported>).then(
      (x) => live.current && setExported(x && typeof x.path === 'string' ? x : null),
      () => live.current && setExported(null),
    );
  }, [id, onGone]);
  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useEvents(['items-changed'], load);

  // A failed reload shows the failure, not the key as it was before it.
  if (!item || failure) {
    if (failure)
      return (
        <div className="flex flex-col items-start gap-3 p-6" data-testid="detail-error">
          <ErrorBox message={failure} />
          <Button variant="outline" size="sm" onClick={load}>
            <RotateCw size={13} />
            重试
          </Button>
        </div>
      );
    return <DetailSkeleton />;
  }

  const data = item.data ?? {};
  const name = text(data.name).trim() || '未命名';
  const groupId = text(data.group_id);
  const group = groupId ? groups.find((g) => g.id === groupId) : undefined;
  const agentOn = flagOn(data.agent_enabled);
  const confirmOn = flagOn(data.require_confirm);
  const confirmUsable = agentOn && mode !== 'files';
  const tags = Array.isArray(data.tags) ? (data.tags as unknown[]).map(String) : [];
  const notes = text(data.notes);
  const comment = text(data.comment);

  const setFlag = (flag: 'agent_enabled' | 'require_confirm', value: boolean) => {
    setItem({ ...item, data: { ...data, [flag]: value } });
    api.sshSetFlag(id, flag, value).then(
      () => {},
      (e: unknown) => {
        toast.error(errorMessage(e));
        load();
      },
    );
  };

  const remove = () =>
    api.deleteItem(item.id).then(() => {
      toast.success('已移到回收站', { description: exported ? '导出到磁盘的文件不会删除' : '可以在回收站恢复' });
      onDeleted();
    }, toastError);

  const usage =
    mode === 'files' ? (
      writtenPath ? (
        <ToneChip tone="green">写在 {displayPath(writtenPath)}</ToneChip>
      ) : (
        <ToneChip>没有写到 ~/.ssh</ToneChip>
      )
    ) : mode === 'agent' ? (
      position > 0 ? (
        <ToneChip tone="green">Agent 第 {position} 个提供</ToneChip>
      ) : (
        <ToneChip>没有提供给 Agent</ToneChip>
      )
    ) : null;

  return (
    <div className="scroll-thin flex h-full min-h-0 flex-col overflow-y-auto" data-detail={item.id}>
      <header className="flex items-start gap-4 border-b border-[var(--line)] px-6 py-5">
        <div aria-hidden className="flex size-12 shrink-0 items-center justify-center rounded-2xl bg-[var(--teal-soft)] text-[var(--teal)]">
          <KeySquare size={22} />
        </div>
        <div className="min-w-0 flex-1">
          <h2 className="selectable truncate text-[19px] font-semibold text-[var(--ink)]">{name}</h2>
          <div className="mt-1.5 flex flex-wrap items-center gap-1.5" data-testid="detail-chips">
            {text(data.algorithm) && <ToneChip tone="brand">{text(data.algorithm)}</ToneChip>}
            {group ? (
              <ToneChip tone="violet">{group.name}</ToneChip>
            ) : groupId ? (
              <ToneChip tone="amber">分组已删除，按公用</ToneChip>
            ) : (
              <ToneChip>公用</ToneChip>
            )}
            {usage}
            <span className="text-[12px] text-[var(--ink-3)]">更新于 {relativeTime(item.updated_at)}</span>
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <Button variant="outline" size="sm" onClick={() => onEdit(id)}>
            编辑
          </Button>
          <IconButton label="删除" variant="danger" onClick={() => setAsking(true)}>
            <Trash2 size={15} />
          </IconButton>
        </div>
      </header>

      <div className="flex flex-col gap-5 px-6 py-5">
        <section className="flex flex-col gap-1.5">
          <h3 className="text-[12px] font-medium text-[var(--ink-3)]">公钥</h3>
          <p data-testid="public-key" className="selectable rounded-[10px] bg-[var(--bg-soft)] px-3 py-2 font-mono text-[12px] break-all text-[var(--ink)]">
            {text(data.public_key)}
          </p>
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              onClick={() => api.sshCopyPublic(id).then(() => toast.success('已复制公钥'), toastError)}
            >
              <Copy size={13} />
              复制公钥
            </Button>
            <span className="text-[12px] text-[var(--ink-3)]">添加到</span>
            {SITES.map(([site, label]) => (
              <Button key={site} size="sm" variant="outline" onClick={() => api.sshOpenSite(site).catch(toastError)}>
                {label}
              </Button>
            ))}
          </div>
        </section>

        <table className="w-full text-[13px]" data-testid="detail-fields">
          <tbody>
            <Row label="指纹">
              <span className="font-mono break-all">{text(data.fingerprint)}</span>
            </Row>
            {comment && <Row label="注释">{comment}</Row>}
            <Row label="导出">
              {exported ? (
                <span className="inline-flex flex-wrap items-center gap-2">
                  <span className={exported.exists ? 'font-mono break-all' : 'font-mono break-all line-through'}>{exported.path}</span>
                  {!exported.exists && <ToneChip tone="amber">文件已不在</ToneChip>}
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => api.sshForgetExport(id).then(load, (e: unknown) => { toastError(e); load(); })}
                  >
                    忘记
                  </Button>
                </span>
              ) : mode === 'files' ? (
                '本机没有另外导出（私钥文件方式会自动写到 ~/.ssh）'
              ) : (
                '本机没有导出（推荐只用 Agent，私钥不落盘）'
              )}
            </Row>
          </tbody>
        </table>

        <section className="flex flex-col gap-3" data-testid="flags">
          <h3 className="text-[12px] font-medium text-[var(--ink-3)]">提供给 ssh</h3>
          <FlagRow
            label="提供给 ssh 和 git"
            hint={
              mode === 'files'
                ? '在当前组或公用里时写进 ~/.ssh；关闭后从 ~/.ssh 删掉'
                : mode === 'off'
                  ? '现在选的是“不提供”；改用 SSH Agent 或私钥文件后生效'
                  : '在当前组或公用里时由 SSH Agent 提供；关闭后 ssh 和 git 看不到这把私钥'
            }
            checked={agentOn}
            onChange={(v) => setFlag('agent_enabled', v)}
          />
          <FlagRow
            label="每次签名前确认"
            hint={
              mode === 'files'
                ? '只对 SSH Agent 有效：私钥文件方式下 ssh 直接读文件，没法逐次确认'
                : '弹窗显示是哪个程序要用这把钥，可选“不再询问”；Torvanel 自己的 git 操作不弹窗'
            }
            checked={confirmUsable && confirmOn}
            disabled={!confirmUsable}
            onChange={(v) => setFlag('require_confirm', v)}
          />
        </section>

        {item.secret_fields.includes('private_key') && <SecretFieldBlock id={item.id} field={privateKeyField} present />}

        <div className="flex items-center gap-3">
          <Button variant="outline" size="sm" onClick={() => setExporting(true)}>
            <Download size={13} />
            导出到文件…
          </Button>
          <span className="text-[12px] text-[var(--ink-3)]">导出到指定位置，可以加密码；导出的文件权限只有你能读</span>
        </div>

        {tags.length > 0 && (
          <section className="flex flex-col gap-1.5">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">标签</h3>
            <div className="flex flex-wrap gap-1.5">
              {tags.map((t) => (
                <ToneChip key={t}>#{t}</ToneChip>
              ))}
            </div>
          </section>
        )}
        {notes && (
          <section className="flex flex-col gap-1.5">
            <h3 className="text-[12px] font-medium text-[var(--ink-3)]">备注</h3>
            <p className="selectable text-[13px] whitespace-pre-wrap text-[var(--ink)]">{notes}</p>
          </section>
        )}
      </div>

      <ConfirmDialog
        open={asking}
        onOpenChange={setAsking}
        title={`删除「${name}」？`}
        description={deleteSentence(mode === 'files' ? writtenPath : null, exported !== null)}
        actionLabel="移到回收站"
        onConfirm={() => void remove()}
      />
      <ExportKeyDialog open={exporting} onOpenChange={setExporting} id={id} name={name} onExported={load} />
    </div>
  );
});

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <tr className="border-t border-[var(--line)] first:border-t-0">
      <th scope="row" className="w-24 py-2 text-left align-top font-normal text-[var(--ink-3)]">
        {label}
      </th>
      <td className="selectable py-2 text-[var(--ink)]">{children}</td>
    </tr>
  );
}

function FlagRow({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  hint: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <div className="flex items-start gap-3">
      <div className="min-w-0 flex-1">
        <div className="text-[13px] text-[var(--ink)]">{label}</div>
        <div className="text-[12px] text-[var(--ink-3)]">{hint}</div>
      </div>
      <Switch aria-label={label} checked={checked} disabled={disabled} onCheckedChange={onChange} />
    </div>
  );
}

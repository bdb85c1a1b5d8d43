// Adds, edits or deletes one AI subscription: a measured provider with its
// credential, or a manually recorded service with its plan and renewal day.

import { useEffect, useState, type ReactNode } from 'react';
import { Trash2 } from 'lucide-react';
import { api, errorMessage } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { ToolGuide } from '@/components/quota/ToolGuide';
import { Spinner } from '@/components/Spinner';
import { ConfirmDialog } from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useItems } from '@/hooks';
import { useQuotaTools } from '@/hooks/useQuota';
import { BALANCE_PROVIDER } from '@/lib/quota';
import { toastError } from '@/lib/notify';
import {
  chooseService,
  credentialHint,
  DEFAULT_FORM,
  formFromBody,
  keysFor,
  MANUAL,
  NO_CREDENTIAL,
  validate,
  type ProviderInfo,
  type SubscriptionForm,
} from './editorModel';

// Fetched once while the page lives; a failure forgets it so the next opening asks again.
let providersCache: Promise<ProviderInfo[]> | null = null;

function loadProviders(): Promise<ProviderInfo[]> {
  if (!providersCache) {
    providersCache = (api.quotaProviders() as Promise<ProviderInfo[]>).catch((e: unknown) => {
      providersCache = null;
      throw e;
    });
  }
  return providersCache;
}

function useProviders(open: boolean): ProviderInfo[] {
  const [providers, setProviders] = useState<ProviderInfo[]>([]);
  useEffect(() => {
    if (!open) return;
    let live = true;
    loadProviders().then(
      (list) => live && setProviders(list),
      () => live && setProviders([]),
    );
    return () => {
      live = false;
    };
  }, [open]);
  return providers;
}

function Field({ label, htmlFor, hint, children }: { label: string; htmlFor: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-[12.5px] font-medium text-[var(--ink-2)]">
        {label}
      </label>
      {children}
      {hint && <p className="text-[11.5px] text-[var(--ink-3)]">{hint}</p>}
    </div>
  );
}

export function SubscriptionEditor({
  open,
  id,
  onClose,
  onSaved,
}: {
  open: boolean;
  id: string | null;
  onClose: () => void;
  onSaved?: (id: string) => void;
}) {
  const editing = id !== null;
  const providers = useProviders(open);
  const { tools } = useQuotaTools();
  const { rows: keyRows } = useItems({ type: 'api_key', enabled: open });
  const [form, setForm] = useState<SubscriptionForm>(DEFAULT_FORM);
  const [loading, setLoading] = useState(false);
  // The stored subscription could not be read: saving would overwrite it with the defaults.
  const [unreadable, setUnreadable] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    if (!open) return;
    setError('');
    setConfirming(false);
    setUnreadable(false);
    if (id === null) {
      setForm(DEFAULT_FORM);
      return;
    }
    let live = true;
    setForm(DEFAULT_FORM);
    setLoading(true);
    (api.getItem(id) as Promise<{ data?: Record<string, unknown> }>).then(
      (item) => {
        if (!live) return;
        setForm(formFromBody(item.data ?? {}));
        setLoading(false);
      },
      (e: unknown) => {
        if (!live) return;
        setError(errorMessage(e));
        setUnreadable(true);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [open, id]);

  const set = (patch: Partial<SubscriptionForm>) => setForm((f) => ({ ...f, ...patch }));
  const manual = form.service === MANUAL;
  const provider = providers.find((p) => p.id === form.service);
  const balance = form.service === BALANCE_PROVIDER;
  const keys = keysFor(provider, keyRows);
  const hint = manual ? null : credentialHint(form, provider, keyRows, tools);

  const submit = async () => {
    const checked = validate(form, providers);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    setError('');
    setSaving(true);
    const { body } = checked;
    try {
      const saved = (id !== null ? await api.updateItem(id, { ...body }) : await api.createItem('ai_subscription', { ...body })) as {
        id?: string;
      } | null;
      const savedId = saved?.id ?? id;
      toast.success(editing ? '已保存' : `已添加 ${body.name}`);
      onClose();
      if (savedId) {
        onSaved?.(savedId);
        if (body.credential_ref !== null) api.quotaRefresh([savedId], true).catch(() => {});
      }
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const remove = () => {
    if (id === null) return;
    api.deleteItem(id).then(() => {
      toast.success('已移到回收站');
      onClose();
    }, toastError);
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent width={560} data-dialog="subscription" className="flex max-h-[86vh] flex-col">
        <DialogHeader>
          <DialogTitle>{editing ? '编辑订阅' : '添加订阅'}</DialogTitle>
          <DialogDescription>有接口的服务会在后台定时查询余量；其他服务可以记下套餐和续费日，到期前提醒。</DialogDescription>
        </DialogHeader>
        <form
          className="flex min-h-0 flex-1 flex-col"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            if (!saving && !loading && !unreadable) void submit();
          }}
        >
          <div className="scroll-thin -mx-1 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-1">
            {loading ? (
              <div className="flex justify-center py-10 text-[var(--ink-3)]" data-loading>
                <Spinner size={20} />
              </div>
            ) : (
              <>
                <div className="grid grid-cols-2 gap-3">
                  <Field label="服务" htmlFor="sub-service">
                    <select
                      id="sub-service"
                      className="field-select"
                      value={form.service}
                      onChange={(e) => setForm((f) => chooseService(f, e.target.value, providers, keyRows))}
                    >
                      {providers.map((p) => (
                        <option key={p.id} value={p.id}>
                          {p.experimental ? `${p.label}（实验）` : p.label}
                        </option>
                      ))}
                      <option value={MANUAL}>其他（手动记录）</option>
                    </select>
                  </Field>
                  {manual ? (
                    <Field label="服务名称" htmlFor="sub-custom">
                      <Input id="sub-custom" placeholder="如 Cursor、GitHub Copilot" value={form.custom} onChange={(e) => set({ custom: e.target.value })} />
                    </Field>
                  ) : (
                    <Field label="名称" htmlFor="sub-name">
                      <Input id="sub-name" placeholder={provider?.label ?? ''} value={form.name} onChange={(e) => set({ name: e.target.value })} />
                    </Field>
                  )}
                </div>

                {manual ? (
                  <Field label="名称" htmlFor="sub-name">
                    <Input
                      id="sub-name"
                      placeholder={form.custom.trim() || '如 Cursor Pro'}
                      value={form.name}
                      onChange={(e) => set({ name: e.target.value })}
                    />
                  </Field>
                ) : (
                  <Field label="查询凭据" htmlFor="sub-credential" hint={hint?.kind === 'text' ? hint.text : undefined}>
                    <select
                      id="sub-credential"
                      className="field-select"
                      value={form.credential}
                      onChange={(e) => set({ credential: e.target.value })}
                    >
                      {provider?.local && (
                        <option value={provider.local.credential_ref}>
                          {`本机 ${provider.local.label} 登录${provider.local.detected ? '' : '（本机没检测到）'}`}
                        </option>
                      )}
                      {keys.map((k) => (
                        <option key={k.id} value={k.id}>
                          API Key · {k.title}
                        </option>
                      ))}
                      <option value={NO_CREDENTIAL}>不自动查询（只手动记录）</option>
                    </select>
                    {hint?.kind === 'guide' && (
                      <div className="rounded-[10px] border border-[var(--line)] p-3" data-guide-box>
                        <ToolGuide status={hint.status} compact />
                      </div>
                    )}
                  </Field>
                )}

                <div className="grid grid-cols-2 gap-3">
                  {!manual && (
                    <Field label={balance ? '余额低于多少时提醒' : '剩余低于多少时提醒'} htmlFor="sub-threshold">
                      <div className="relative">
                        <Input
                          id="sub-threshold"
                          inputMode="decimal"
                          className="pr-8"
                          value={form.threshold}
                          onChange={(e) => set({ threshold: e.target.value })}
                        />
                        <span aria-hidden className="absolute top-1/2 right-3 -translate-y-1/2 text-[12px] text-[var(--ink-3)]" data-unit>
                          {balance ? '元' : '%'}
                        </span>
                      </div>
                    </Field>
                  )}
                  <Field label="套餐" htmlFor="sub-plan" hint={manual ? undefined : '查到的套餐名优先显示'}>
                    <Input id="sub-plan" placeholder="如 Pro、Max 5x" value={form.plan} onChange={(e) => set({ plan: e.target.value })} />
                  </Field>
                </div>

                <div className="grid grid-cols-3 gap-3">
                  <Field label="月费" htmlFor="sub-price">
                    <Input id="sub-price" placeholder="如 $20" value={form.price} onChange={(e) => set({ price: e.target.value })} />
                  </Field>
                  <Field label="每月扣费日" htmlFor="sub-day">
                    <Input
                      id="sub-day"
                      inputMode="numeric"
                      placeholder="1–31"
                      value={form.billingDay}
                      onChange={(e) => set({ billingDay: e.target.value })}
                    />
                  </Field>
                  <Field label="下次续费日" htmlFor="sub-renew">
                    <Input id="sub-renew" type="date" value={form.renewAt} onChange={(e) => set({ renewAt: e.target.value })} />
                  </Field>
                </div>

                <Field label="备注" htmlFor="sub-notes">
                  <textarea id="sub-notes" className="field-area" rows={2} value={form.notes} onChange={(e) => set({ notes: e.target.value })} />
                </Field>
              </>
            )}
            <ErrorBox message={error} />
          </div>

          <div className="mt-5 flex items-center gap-2">
            {editing && (
              <Button variant="outline" className="text-[var(--red)]" onClick={() => setConfirming(true)}>
                <Trash2 size={14} /> 删除
              </Button>
            )}
            <div className="ml-auto flex gap-2">
              <Button variant="outline" onClick={onClose}>
                取消
              </Button>
              <Button type="submit" disabled={saving || loading || unreadable}>
                {saving && <Spinner size={14} />}
                {editing ? '保存' : '添加'}
              </Button>
            </div>
          </div>
        </form>

        <ConfirmDialog
          open={confirming}
          onOpenChange={setConfirming}
          title="删除这个订阅？"
          description="移到回收站，关联的 API Key 不受影响；本机记的余量快照随之不再显示。"
          actionLabel="删除"
          onConfirm={remove}
        />
      </DialogContent>
    </Dialog>
  );
}

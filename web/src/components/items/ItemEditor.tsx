// The schema-driven item form: API keys (with provider detection, connection
// variants and the hosting choice) and the editable fields of SSH keys.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { api, errorMessage, type GroupKind, type ItemSummary } from '@/bridge';
import { ErrorBox } from '@/components/ErrorBox';
import { SegmentedChoice } from '@/components/SegmentedChoice';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { cx } from '@/lib/cx';
import { providerLabel } from '@/lib/providers';
import {
  conventionalEnv,
  findProvider,
  hostingOf,
  mergeDetection,
  openaiEndpoint,
  useProviderCatalogue,
  variantOf,
  type Detected,
  type Provider,
} from './catalogue';
import { GroupSelect, resolveGroupChoice, useGroups } from './groups';
import { isSecretKind, isWide, toBody, toForm, type Field, type FormValues, type Schema } from './schemas';
import { TagInput } from './TagInput';

type Hosting = 'official' | 'self' | null;

function initialValues(schema: Schema, defaults?: FormValues): FormValues {
  const v: FormValues = {};
  for (const f of schema.fields) v[f.key] = '';
  v.format = 'plain';
  return { ...v, ...defaults };
}

const SELF_HOSTED_URL = /^https?:\/\/[^/\s]/iu;

export function ItemEditor({
  type,
  schema,
  id,
  defaults,
  onSaved,
  onCancel,
}: {
  type: string;
  schema: Schema;
  id?: string | null;
  defaults?: FormValues;
  onSaved: (id: string) => void;
  onCancel: () => void;
}) {
  const editing = !!id;
  const isApiKey = type === 'api_key';
  const [values, setValues] = useState<FormValues>(() => (editing ? initialValues(schema) : initialValues(schema, defaults)));
  const [newGroupName, setNewGroupName] = useState('');
  const [storedSecrets, setStoredSecrets] = useState<string[]>([]);
  const [detected, setDetected] = useState<Detected | null>(null);
  const detectedRef = useRef<Detected | null>(null);
  const detections = useRef(0);
  const [hosting, setHosting] = useState<Hosting>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  // A form whose item could not be read must not be saved over the stored item.
  const [loadFailed, setLoadFailed] = useState(false);
  const catalogue = useProviderCatalogue();
  const groupField = schema.fields.find((f) => f.kind === 'group');
  const groups = useGroups((groupField?.groupKind ?? 'api_key') as GroupKind, !!groupField);

  useEffect(() => {
    if (!id) return;
    let live = true;
    (api.getItem(id) as Promise<{ data: Record<string, unknown>; secret_fields: string[] }>).then(
      (item) => {
        if (!live) return;
        setValues(toForm(schema, item.data ?? {}));
        setStoredSecrets(item.secret_fields ?? []);
      },
      (e: unknown) => {
        if (!live) return;
        setError(errorMessage(e));
        setLoadFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [id, schema]);

  const set = (key: string, text: string) => setValues((v) => ({ ...v, [key]: text }));

  const onKey = (text: string) => {
    set('key', text);
    if (!isApiKey) return;
    // Only the answer for the latest text counts: an older one arriving
    // last must not set the provider of a key no longer typed.
    const asked = ++detections.current;
    if (text === '') {
      detectedRef.current = null;
      setDetected(null);
      return;
    }
    (api.detectProvider(text.trim()) as Promise<Detected | null>).then(
      (found) => {
        if (asked !== detections.current) return;
        const previous = detectedRef.current;
        detectedRef.current = found ?? null;
        setDetected(found ?? null);
        setValues((v) => mergeDetection(v, previous, found ?? null));
      },
      // Detection only helps: without it the typed key stays and so does the last detection.
      () => {},
    );
  };

  const provider = findProvider(catalogue, values.provider);
  const variant = variantOf(provider, values.variant);
  const host = isApiKey ? hostingOf(values.provider ?? '') : undefined;
  const selfHosted = !!host && (hosting === 'self' || (hosting === null && (values.base_url ?? '').trim() !== ''));

  const save = async () => {
    if (saving || loadFailed) return;
    for (const f of schema.fields) {
      if (!f.required || (values[f.key] ?? '').trim() !== '') continue;
      if (isSecretKind(f.kind) && storedSecrets.includes(f.key)) continue;
      setError(`${f.label}不能为空`);
      return;
    }
    if (host && selfHosted) {
      const url = (values.base_url ?? '').trim();
      if (url === '') return setError(`请填写自托管 ${host.name} 的服务器地址`);
      if (!SELF_HOSTED_URL.test(url)) return setError(`服务器地址要以 http:// 或 https:// 开头，如 ${host.example}`);
    }
    setSaving(true);
    setError('');
    try {
      const form = { ...values };
      for (const f of schema.fields) {
        if (f.kind !== 'group') continue;
        form[f.key] = (await resolveGroupChoice(f.groupKind!, form[f.key] ?? '', newGroupName)) ?? '';
      }
      const data = toBody(schema, form, { editing, storedSecrets });
      if (isApiKey) {
        if (data.provider === undefined && detected) {
          data.provider = detected.provider;
          if (data.variant === undefined && detected.variant) data.variant = detected.variant;
        }
        if (editing && data.variant === undefined) data.variant = null;
      }
      const summary = (editing ? await api.updateItem(id!, data) : await api.createItem(type as 'api_key', data)) as ItemSummary;
      toast.success(editing ? '已保存' : '已添加', { description: summary.title });
      onSaved(summary.id);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const heading = editing ? `编辑 · ${(values[schema.fields[0]!.key] ?? '').trim() || '未命名'}` : schema.newLabel;
  const firstKey = schema.fields[0]!.key;

  const renderField = (f: Field): ReactNode => {
    if (isApiKey && f.kind === 'variant') {
      return <VariantSlot key={f.key} provider={provider} value={values.variant ?? ''} onChange={(v) => set('variant', v)} host={host} selfHosted={selfHosted}
        onHosting={(choice) => {
          setHosting(choice);
          if (choice === 'official') set('base_url', '');
        }} />;
    }
    if (isApiKey && f.key === 'base_url') {
      if (host && !selfHosted) return null;
      const shown: Field = host
        ? { ...f, label: '服务器地址', required: true, placeholder: host.example }
        : {
            ...f,
            placeholder:
              (provider?.id === 'anthropic' ? variant?.anthropic : openaiEndpoint(variant)) ?? f.placeholder,
          };
      return (
        <FieldBox key={f.key} field={shown} hint={apiKeyHint(f, values, provider, variant, host)}>
          <FieldInput field={shown} value={values[f.key] ?? ''} onChange={(t) => set(f.key, t)} />
        </FieldBox>
      );
    }
    if (isApiKey && f.kind === 'provider') {
      return (
        <FieldBox key={f.key} field={f} hint={detected && values.provider === detected.provider ? `按 Key 前缀识别为 ${providerLabel(detected.provider)}` : undefined}>
          <ProviderField
            catalogue={catalogue}
            value={values.provider ?? ''}
            onChange={(next) => {
              setHosting(null);
              setValues((v) => ({ ...v, provider: next, variant: next !== v.provider ? '' : v.variant ?? '' }));
            }}
          />
        </FieldBox>
      );
    }
    if (f.kind === 'group') {
      return (
        <FieldBox key={f.key} field={f}>
          <GroupSelect
            id={`f-${f.key}`}
            groups={groups}
            value={values[f.key] ?? ''}
            onChange={(v) => set(f.key, v)}
            newName={newGroupName}
            onNewName={setNewGroupName}
            noneLabel={f.groupKind === 'repo' ? '未分组' : '公用（不入组）'}
          />
        </FieldBox>
      );
    }
    const shown: Field =
      isApiKey && f.key === 'env_name'
        ? { ...f, placeholder: conventionalEnv(provider, variant) ? `${conventionalEnv(provider, variant)}（约定）` : f.placeholder }
        : f;
    return (
      <FieldBox key={f.key} field={shown} hint={isApiKey ? apiKeyHint(f, values, provider, variant, host) : undefined}>
        <FieldInput
          field={shown}
          value={values[f.key] ?? ''}
          onChange={(t) => (f.key === 'key' ? onKey(t) : set(f.key, t))}
          hasStored={editing && storedSecrets.includes(f.key)}
          autoFocus={!editing && f.key === firstKey}
        />
      </FieldBox>
    );
  };

  return (
    <form
      data-editor={type}
      className="flex h-full min-h-0 flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          onCancel();
        }
      }}
    >
      <header className="flex items-center justify-between gap-3 border-b border-[var(--line)] px-6 py-4">
        <div className="min-w-0">
          <div className="text-[10.5px] font-semibold tracking-[0.12em] text-[var(--ink-3)]">{editing ? 'EDIT' : 'NEW'}</div>
          <h2 className="truncate text-[17px] font-semibold text-[var(--ink)]">{heading}</h2>
        </div>
        <div className="flex shrink-0 gap-2">
          <Button variant="outline" onClick={onCancel}>
            取消
          </Button>
          <Button type="submit" disabled={saving || loadFailed}>
            {saving ? '保存中…' : editing ? '保存' : '添加'}
          </Button>
        </div>
      </header>
      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto px-6 py-5">
        <div className="grid grid-cols-2 gap-x-4 gap-y-4">{schema.fields.map(renderField)}</div>
        {error && (
          <div className="mt-4">
            <ErrorBox message={error} />
          </div>
        )}
        {editing && storedSecrets.length > 0 && (
          <p className="mt-4 text-[12px] text-[var(--ink-3)]">敏感字段留空表示保持原值不变。</p>
        )}
      </div>
    </form>
  );
}

function apiKeyHint(
  f: Field,
  values: FormValues,
  provider: Provider | undefined,
  variant: ReturnType<typeof variantOf>,
  host: ReturnType<typeof hostingOf>,
): string | undefined {
  const text = (values[f.key] ?? '').trim();
  const named = (values.provider ?? '').trim();
  if (f.key === 'env_name') {
    if (text !== '') return undefined;
    const env = conventionalEnv(provider, variant);
    if (env) return `留空即按约定导出为 ${env}`;
    if (provider) return `${provider.label} 没有公认的变量名，要导出请手填`;
    if (named) return '自定义的服务商没有约定，要导出请手填';
    return '选了服务商就会按约定导出，不用手填';
  }
  if (f.key === 'base_url') {
    if (host) {
      const address = text.replace(/\/+$/u, '') || host.example;
      return `浏览器里打开 ${host.name} 首页的地址，如 ${host.example}；读取仓库列表时访问 ${address}${host.apiPath}`;
    }
    if (provider) {
      const tool = provider.id === 'anthropic' ? 'Claude Code' : 'Codex / OpenAI SDK';
      return text !== '' ? `走中转：指定给 ${tool} 时用这个地址` : '走中转时填写；留空用约定的入口';
    }
    if (named) return '指定给 Claude Code 或 Codex 时都用这个地址';
  }
  return undefined;
}

function FieldBox({ field, hint, children }: { field: Field; hint?: string; children: ReactNode }) {
  return (
    <div className={cx('flex min-w-0 flex-col gap-1.5', isWide(field) && 'col-span-2')} data-field={field.key}>
      <label htmlFor={`f-${field.key}`} className="text-[12px] font-medium text-[var(--ink-2)]">
        {field.label}
        {field.required && <span className="ml-0.5 text-[var(--red)]">*</span>}
      </label>
      {children}
      {hint && (
        <p data-hint={field.key} className="text-[11.5px] text-[var(--ink-3)]">
          {hint}
        </p>
      )}
    </div>
  );
}

export function FieldInput({
  field,
  value,
  onChange,
  hasStored = false,
  autoFocus = false,
}: {
  field: Field;
  value: string;
  onChange: (text: string) => void;
  hasStored?: boolean;
  autoFocus?: boolean;
}) {
  const [shown, setShown] = useState(false);
  const id = `f-${field.key}`;
  const placeholder = hasStored ? '已保存 · 留空保持不变' : field.placeholder;
  const mono = field.mono ? 'font-mono' : '';
  switch (field.kind) {
    case 'secret':
      return (
        <div className="relative">
          <Input
            id={id}
            type={shown ? 'text' : 'password'}
            className={cx('h-10 pr-10', mono)}
            autoComplete="off"
            spellCheck={false}
            placeholder={placeholder}
            autoFocus={autoFocus}
            value={value}
            onChange={(e) => onChange(e.target.value)}
          />
          <button
            type="button"
            tabIndex={-1}
            aria-label={shown ? '隐藏' : '显示'}
            className="absolute top-1/2 right-2 -translate-y-1/2 p-1 text-[var(--ink-3)] hover:text-[var(--ink)]"
            onClick={() => setShown((s) => !s)}
          >
            {shown ? <EyeOff size={15} /> : <Eye size={15} />}
          </button>
        </div>
      );
    case 'secret-textarea':
    case 'textarea':
      return (
        <textarea
          id={id}
          className={cx('field-area', mono)}
          rows={field.kind === 'textarea' ? 3 : 10}
          spellCheck={false}
          placeholder={hasStored && field.kind === 'secret-textarea' ? '已保存 · 留空保持不变；输入新内容将整体替换' : placeholder}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      );
    case 'tags':
      return <TagInput id={id} value={value} onChange={onChange} />;
    case 'date':
      return <Input id={id} type="date" value={value} onChange={(e) => onChange(e.target.value)} />;
    case 'select':
      return (
        <SegmentedChoice label={field.label} options={field.options ?? []} value={value} onChange={onChange} />
      );
    default:
      return (
        <Input
          id={id}
          className={mono}
          spellCheck={false}
          placeholder={placeholder}
          autoFocus={autoFocus}
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      );
  }
}

const OTHER = '__other__';

function ProviderField({
  catalogue,
  value,
  onChange,
}: {
  catalogue: readonly Provider[];
  value: string;
  onChange: (value: string) => void;
}) {
  const [otherChosen, setOtherChosen] = useState(false);
  const other = useRef<HTMLInputElement>(null);
  const known = findProvider(catalogue, value);
  const otherMode = otherChosen || (value.trim() !== '' && catalogue.length > 0 && !known);
  const shown = otherMode ? OTHER : (known?.id ?? '');
  return (
    <div className="flex flex-col gap-2">
      <select
        id="f-provider"
        className="field-select"
        value={shown}
        onChange={(e) => {
          const next = e.target.value;
          if (next === OTHER) {
            setOtherChosen(true);
            onChange(known ? '' : value);
            requestAnimationFrame(() => other.current?.focus());
          } else {
            setOtherChosen(false);
            onChange(next);
          }
        }}
      >
        <option value="">未指定</option>
        {catalogue.map((p) => (
          <option key={p.id} value={p.id}>
            {p.label}
          </option>
        ))}
        <option disabled>──────────</option>
        <option value={OTHER}>其他…</option>
      </select>
      {otherMode && (
        <Input
          ref={other}
          aria-label="服务商名称"
          spellCheck={false}
          placeholder="服务商名称，如 minimax"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </div>
  );
}

function VariantSlot({
  provider,
  value,
  onChange,
  host,
  selfHosted,
  onHosting,
}: {
  provider: Provider | undefined;
  value: string;
  onChange: (v: string) => void;
  host: ReturnType<typeof hostingOf>;
  selfHosted: boolean;
  onHosting: (choice: 'official' | 'self') => void;
}) {
  if (host) {
    return (
      <div className="flex min-w-0 flex-col gap-1.5" data-field="variant">
        <span className="text-[12px] font-medium text-[var(--ink-2)]">部署方式</span>
        <SegmentedChoice
          label="部署方式"
          options={[
            { value: 'official', label: `官方（${host.officialHost}）` },
            { value: 'self', label: '自托管' },
          ]}
          value={selfHosted ? 'self' : 'official'}
          onChange={onHosting}
        />
      </div>
    );
  }
  if (!provider || provider.variants.length < 2) return null;
  const v = variantOf(provider, value)!;
  const rows: [string, string][] = [];
  if (v.anthropic) rows.push(['Anthropic', v.anthropic]);
  if (v.responses) rows.push([v.responses === v.chat ? 'OpenAI' : 'Responses', v.responses]);
  if (v.chat && v.chat !== v.responses) rows.push(['Chat', v.chat]);
  return (
    <div className="flex min-w-0 flex-col gap-1.5" data-field="variant">
      <label htmlFor="f-variant" className="text-[12px] font-medium text-[var(--ink-2)]">
        接入方式
      </label>
      <select id="f-variant" className="field-select" value={v.id} onChange={(e) => onChange(e.target.value)}>
        {provider.variants.map((x) => (
          <option key={x.id} value={x.id}>
            {x.label}
          </option>
        ))}
      </select>
      {rows.map(([label, url]) => (
        <p key={label} className="text-[11.5px] text-[var(--ink-3)]">
          {label} <span className="font-mono break-all">{url}</span>
        </p>
      ))}
      {v.note && <p className="text-[11.5px] text-[var(--amber)]">{v.note}</p>}
    </div>
  );
}

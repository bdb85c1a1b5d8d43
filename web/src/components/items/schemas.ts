// The editable item types: their labels and fields, and the conversions
// between a stored body and the editor's texts.

import type { GroupKind } from '@/bridge';

export type FieldKind =
  | 'text'
  | 'secret'
  | 'secret-textarea'
  | 'textarea'
  | 'tags'
  | 'date'
  | 'select'
  | 'group'
  | 'provider'
  | 'variant';

export interface Field {
  key: string;
  label: string;
  kind: FieldKind;
  required?: boolean;
  placeholder?: string;
  mono?: boolean;
  wide?: boolean;
  groupKind?: GroupKind;
  options?: readonly { value: string; label: string }[];
}

export interface Schema {
  label: string;
  newLabel: string;
  fields: readonly Field[];
}

export const FORMAT_LABELS: Record<string, string> = {
  plain: '纯文本',
  markdown: 'Markdown',
  password_list: '密码清单',
};

export const itemSchemas = {
  api_key: {
    label: 'API Keys',
    newLabel: '新建 API Key',
    fields: [
      { key: 'name', label: '名称', kind: 'text', required: true, placeholder: '如 openai/prod', wide: true },
      { key: 'provider', label: '服务商', kind: 'provider' },
      { key: 'variant', label: '接入方式', kind: 'variant' },
      { key: 'key', label: 'Key', kind: 'secret', required: true, mono: true },
      { key: 'base_url', label: 'Base URL', kind: 'text', mono: true, placeholder: '留空用约定的入口' },
      { key: 'env_name', label: '环境变量名', kind: 'text', mono: true, placeholder: '如 MY_API_KEY' },
      { key: 'group_id', label: '分组', kind: 'group', groupKind: 'api_key' },
      { key: 'expires_at', label: '过期日期', kind: 'date' },
      { key: 'tags', label: '标签', kind: 'tags' },
      { key: 'notes', label: '备注', kind: 'textarea' },
    ],
  },
  ssh_key: {
    label: '私钥',
    newLabel: '导入私钥',
    fields: [
      { key: 'name', label: '名称', kind: 'text', required: true, placeholder: '如 github-work' },
      { key: 'group_id', label: '分组', kind: 'group', groupKind: 'ssh_key' },
      { key: 'tags', label: '标签', kind: 'tags' },
      { key: 'notes', label: '备注', kind: 'textarea' },
    ],
  },
  note: {
    label: '笔记',
    newLabel: '新建笔记',
    fields: [
      { key: 'title', label: '标题', kind: 'text', required: true },
      {
        key: 'format',
        label: '格式',
        kind: 'select',
        options: Object.entries(FORMAT_LABELS).map(([value, label]) => ({ value, label })),
      },
      { key: 'body', label: '内容', kind: 'secret-textarea', mono: true },
      { key: 'tags', label: '标签', kind: 'tags' },
    ],
  },
} as const satisfies Record<string, Schema>;

export type SchemaType = keyof typeof itemSchemas;

export const isSecretKind = (kind: FieldKind) => kind === 'secret' || kind === 'secret-textarea';

/** Fields that span both columns of the editor's grid. */
export const isWide = (f: Field) =>
  f.wide === true || f.kind === 'secret' || f.kind === 'secret-textarea' || f.kind === 'textarea' || f.kind === 'tags';

export type FormValues = Record<string, string>;

/** Tag text to a list: split at "," and "，", trimmed, empty pieces dropped. */
export function splitTags(text: string): string[] {
  return text
    .split(/[,，]/u)
    .map((t) => t.trim())
    .filter((t) => t.length > 0);
}

/** A stored body as the editor's texts: lists joined with ",", null or missing as "". */
export function toForm(schema: Schema, data: Record<string, unknown>): FormValues {
  const out: FormValues = {};
  for (const f of schema.fields) {
    const v = data[f.key];
    out[f.key] = Array.isArray(v) ? v.join(',') : v === null || v === undefined ? '' : String(v);
  }
  return out;
}

/**
 * The editor's texts as a body. Empty fields are left out (clearing a field
 * removes it from the stored body); a blank secret that is stored stays as
 * stored when editing.
 */
export function toBody(
  schema: Schema,
  values: FormValues,
  { editing, storedSecrets }: { editing: boolean; storedSecrets: readonly string[] },
): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  for (const f of schema.fields) {
    const t = values[f.key] ?? '';
    const o = t.trim();
    if (isSecretKind(f.kind)) {
      if (editing && o === '' && storedSecrets.includes(f.key)) continue;
      if (o !== '') body[f.key] = f.kind === 'secret' ? o : t;
    } else if (f.kind === 'tags') {
      const tags = splitTags(o);
      if (tags.length > 0) body[f.key] = tags;
    } else if (o !== '') {
      body[f.key] = f.kind === 'textarea' ? t : o;
    }
  }
  return body;
}

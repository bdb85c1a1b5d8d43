// How a note's stored body is read into the editor and how the user's edits
// are laid onto the body as it is stored now.

import { splitTags } from '@/components/items/schemas';

export type NoteFormat = 'plain' | 'markdown' | 'password_list';
export const NOTE_FORMATS: readonly NoteFormat[] = ['plain', 'markdown', 'password_list'];

export interface NoteFields {
  title: string;
  format: NoteFormat;
  tags: string;
  body: string;
}

export const asFormat = (v: unknown): NoteFormat =>
  NOTE_FORMATS.includes(v as NoteFormat) ? (v as NoteFormat) : 'plain';

export function accountCount(data: Record<string, unknown>): number {
  return Array.isArray(data.entries) ? data.entries.length : 0;
}

/** The editor's four texts from a stored body and its revealed text. */
export function noteFields(data: Record<string, unknown>, body: string): NoteFields {
  return {
    title: typeof data.title === 'string' ? data.title : '',
    format: asFormat(data.format),
    tags: Array.isArray(data.tags) ? data.tags.join(',') : '',
    body,
  };
}

/** Whether the editor shows the accounts box instead of a text field. */
export function managesAccounts(format: NoteFormat, accounts: number, body: string): boolean {
  return format === 'password_list' && (accounts > 0 || body === '');
}

/**
 * The body to save: the stored body as read just now (so accounts changed
 * elsewhere meanwhile survive) with the editor's title, format, tags and
 * text laid on. A blank text is sent as null (clearing it); a list that
 * manages accounts and has no text leaves the stored text alone.
 */
export function noteUpdate(base: Record<string, unknown>, f: NoteFields, accounts: number): Record<string, unknown> {
  const data: Record<string, unknown> = { ...base, title: f.title.trim(), format: f.format };
  const tags = splitTags(f.tags);
  if (tags.length > 0) data.tags = tags;
  else delete data.tags;
  if (!managesAccounts(f.format, accounts, f.body) || f.body !== '') data.body = /\S/u.test(f.body) ? f.body : null;
  else delete data.body;
  return data;
}

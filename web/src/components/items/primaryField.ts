import type { ItemSummary } from '@/bridge';

/** The field a row copies: the key, a text note's body, a public or GPG private key; null for none. */
export function primaryField(row: Pick<ItemSummary, 'type' | 'note'>): string | null {
  switch (row.type) {
    case 'api_key':
      return 'key';
    case 'note':
      return row.note?.format === 'password_list' ? null : 'body';
    case 'ssh_key':
      return 'public_key';
    case 'gpg_key':
      return 'private_key';
    default:
      return null;
  }
}

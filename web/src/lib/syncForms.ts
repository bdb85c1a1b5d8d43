// Rules of the sync page's two forms.

/** Connecting needs an e-mail and the master password, and nothing running. */
export function canConnect(s: { email: string; password: string; busy: boolean }): boolean {
  return !s.busy && s.email !== '' && s.password !== '';
}

/** Switching needs the other account's password and Secret Key, and nothing running. */
export function canSwitch(s: { password: string; secretKey: string; busy: boolean }): boolean {
  return !s.busy && s.password !== '' && s.secretKey !== '';
}

/**
 * The invite code as sent: blanks around a pasted code are not part of it;
 * an empty code is null.
 */
export function inviteCodeArg(typed: string): string | null {
  const t = typed.trim();
  return t === '' ? null : t;
}

/** The toast after a switch: the title, and the description joined without a separator. */
export function switchDoneText(
  merge: boolean,
  r: { imported: number; skipped_files: number; backup_dir: string },
): { title: string; description: string } {
  const title = merge ? `已改用这个账号，并入 ${r.imported} 个条目` : '已改用这个账号';
  const skipped = r.skipped_files > 0 ? `${r.skipped_files} 个文件的原文件不在本机，没有并入。` : '';
  return { title, description: `${skipped}原来的保险库已备份到 ${r.backup_dir}` };
}

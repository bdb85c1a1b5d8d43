import type { AppInfo } from '@/bridge/types';

/** "{version} ({commit})", or the version alone without a commit. */
export function versionLabel(info: Pick<AppInfo, 'version' | 'commit'>): string {
  return info.commit ? `${info.version} (${info.commit})` : info.version;
}

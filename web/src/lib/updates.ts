// Texts of the about page and of the update rows: the build's identity, the
// updater's status line and release dates.

import type { AppInfo, UpdateInfo } from '@/bridge/types';
import { isMac } from './platform';
import { relativeTime } from './dates';
import type { Tone } from './tones';
import { versionLabel } from './version';

const OS_NAMES: Record<string, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

/** "Linux · x86_64"; an unknown system keeps its raw name. */
export function platformText(info: Pick<AppInfo, 'os' | 'arch'>): string {
  return `${OS_NAMES[info.os] ?? info.os} · ${info.arch}`;
}

/** The label of the buttons that open a folder in the system's file browser. */
export function folderButtonLabel(mac: boolean = isMac()): string {
  return mac ? '在访达中显示' : '在文件管理器中打开';
}

/** What "复制版本信息" puts on the clipboard. */
export function versionCopyText(info: AppInfo): string {
  return `Torvanel ${versionLabel(info)} · ${info.debug ? '开发构建' : '发布构建'} · ${platformText(info)}`;
}

/** A server address without its leading "http://" or "https://". */
export function withoutScheme(url: string): string {
  return url.replace(/^https?:\/\//iu, '');
}

/** "2025-03-07" → "2025 年 3 月 7 日"; anything else is shown as it came. */
export function releaseDate(date: string): string {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/u.exec(date);
  if (!m) return date;
  return `${Number(m[1])} 年 ${Number(m[2])} 月 ${Number(m[3])} 日`;
}

/** The updater's state in one line and its tone (none: the normal ink). */
export function updateStatusText(info: UpdateInfo, now: number = Date.now()): { text: string; tone: Tone | null } {
  const version = info.available?.version ?? '';
  if (info.disabled) return { text: info.disabled, tone: null };
  if (info.phase === 'checking') return { text: '正在检查更新…', tone: null };
  if (info.phase === 'downloading') return { text: `正在下载 v${version}`, tone: 'blue' };
  if (info.phase === 'installing') return { text: `正在安装 v${version}`, tone: 'blue' };
  if (info.available) return { text: `有新版本 v${version}`, tone: 'blue' };
  if (info.error) return { text: `检查更新失败：${info.error}`, tone: 'red' };
  if (info.checked_at !== null) return { text: `已是最新版本 · ${relativeTime(info.checked_at, now)}检查过`, tone: null };
  return { text: '还没有检查过更新', tone: null };
}

/** The download's width in percent, at most 100; null when the total is unknown. */
export function downloadShare(info: Pick<UpdateInfo, 'downloaded' | 'total'>): number | null {
  if (info.total === null || !(info.total > 0)) return null;
  return Math.min(100, (info.downloaded / info.total) * 100);
}

export const WIPE_WORD = '清除';
export const DELETE_WORD = '注销';

/** The wipe is offered once the preview has loaded and the trimmed word is typed, while nothing runs. */
export function canWipe(s: { previewLoaded: boolean; confirm: string; busy: boolean }): boolean {
  return s.previewLoaded && s.confirm.trim() === WIPE_WORD && !s.busy;
}

/** Deleting the account also needs the master password. */
export function canDeleteAccount(s: { previewLoaded: boolean; confirm: string; password: string; busy: boolean }): boolean {
  return s.previewLoaded && s.password !== '' && s.confirm.trim() === DELETE_WORD && !s.busy;
}

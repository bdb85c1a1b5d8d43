export { useStatus, statusNeedsPoll } from './useStatus';
export { useItems, usePrefetchItems, isSearch } from './useItems';
export { useSyncInfo } from './useSyncInfo';
export { useShortcutInfo, DEFAULT_LOCK_ACCEL, DEFAULT_PANEL_ACCEL } from './useShortcutInfo';
export { useRepoList } from './useRepoList';
export { useWebApps, useActiveWebApp, useWebAppUrl } from './useWebApps';
export { useUpdateInfo, updateAvailable } from './useUpdateInfo';
export { useTransfer } from './useTransfer';
export { useVerifyGate } from './useVerifyGate';

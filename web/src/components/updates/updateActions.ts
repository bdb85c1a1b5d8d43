// The two update actions shared by the about page and the settings row.
// `busy` means another check or install is already running: nothing is shown.

import { api, errorCode, type UpdateInfo } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { toastError } from '@/lib/notify';

function unlessBusy(e: unknown): void {
  if (errorCode(e) !== 'busy') toastError(e);
}

export async function checkForUpdate(): Promise<void> {
  try {
    const info = (await api.updateCheck()) as UpdateInfo;
    if (info?.available) toast.success(`发现新版本 v${info.available.version}`);
    else toast.success('已是最新版本');
  } catch (e) {
    unlessBusy(e);
  }
}

export async function installUpdate(): Promise<void> {
  try {
    await api.updateInstall();
  } catch (e) {
    unlessBusy(e);
  }
}

// The update actions shared by the about page and the settings row.
// `busy` means another check or install is already running, `cancelled` an
// install the user stopped: nothing is shown for either.

import { api, errorCode, type UpdateInfo } from '@/bridge';
import { toast } from '@/components/ui/toaster';
import { toastError } from '@/lib/notify';

function unlessBusy(e: unknown): void {
  const code = errorCode(e);
  if (code !== 'busy' && code !== 'cancelled') toastError(e);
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

/** Stops a running download; the card returns to the offer through `update-changed`. */
export async function cancelUpdate(): Promise<void> {
  try {
    await api.updateCancel();
  } catch (e) {
    toastError(e);
  }
}

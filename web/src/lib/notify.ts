import { errorCode, errorMessage } from '@/bridge';
import { toast } from '@/components/ui/toaster';

/** The common failure display: an error toast, except for a prompt the user dismissed. */
export function toastError(failure: unknown): void {
  if (errorCode(failure) === 'cancelled') return;
  toast.error(errorMessage(failure));
}

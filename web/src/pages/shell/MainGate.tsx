// The main window's view: the onboarding while there is no vault, the unlock
// screen while it is locked, the shell while it is unlocked. The shell is
// dropped when the vault locks, and every page state with it.

import { lazy, Suspense, useCallback, useState } from 'react';
import { useStatus } from '@/hooks';
import { UnlockScreen } from '../unlock/UnlockScreen';

// Creating a vault happens once; the shell is only needed after unlocking.
// Both load apart from the page's first script, which keeps the unlock screen quick.
const OnboardingScreen = lazy(() => import('../onboarding/OnboardingScreen'));
const MainShell = lazy(() => import('./MainShell'));

export function MainGate() {
  const { status, refresh } = useStatus();
  // Set while a freshly created vault shows its recovery kit: the status says
  // unlocked by then, but the kit must stay until it is acknowledged.
  const [kitPending, setKitPending] = useState(false);

  const onStart = useCallback(() => setKitPending(true), []);
  const onFailed = useCallback(() => setKitPending(false), []);
  const onDone = useCallback(() => {
    setKitPending(false);
    void refresh();
  }, [refresh]);

  let view: React.ReactNode = null;
  if (!status) view = null;
  else if (!status.initialized || kitPending) {
    view = <OnboardingScreen onStart={onStart} onFailed={onFailed} onDone={onDone} />;
  } else if (status.unlocked) view = <MainShell status={status} />;
  else view = <UnlockScreen status={status} />;

  return (
    <div data-window="main" className="flex h-full flex-col">
      <Suspense fallback={null}>{view}</Suspense>
    </div>
  );
}

// The main window's view: the onboarding while there is no vault, the unlock
// screen while it is locked, the shell while it is unlocked. The shell is
// dropped when the vault locks, and every page state with it.

import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { useStatus } from '@/hooks';
import { UnlockScreen } from '../unlock/UnlockScreen';

// Creating a vault happens once; the shell is only needed after unlocking.
// Both load apart from the page's first script, which keeps the unlock screen quick.
const OnboardingScreen = lazy(() => import('../onboarding/OnboardingScreen'));
const loadShell = () => import('./MainShell');
const MainShell = lazy(loadShell);

export function MainGate() {
  const { status, refresh } = useStatus();
  // Set while a freshly created vault shows its recovery kit: the status says
  // unlocked by then, but the kit must stay until it is acknowledged.
  const [kitPending, setKitPending] = useState(false);

  // While the unlock screen waits for the password, fetch the shell's code,
  // so unlocking only waits for the vault.
  const locked = status?.initialized === true && !status.unlocked;
  useEffect(() => {
    if (locked) void loadShell().catch(() => {});
  }, [locked]);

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

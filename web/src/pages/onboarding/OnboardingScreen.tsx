// The main window while this computer has no vault: create one, or sign in
// to an existing account as a new device.

import { useState } from 'react';
import type { CreatedSecrets } from '@/bridge';
import { CreateVaultForm } from './CreateVaultForm';
import { OnboardingHero } from './OnboardingHero';
import { RecoveryKitView } from './RecoveryKitView';
import { SignInExistingForm } from './SignInExistingForm';

export interface OnboardingCallbacks {
  /** A creation starts: keep this screen although the vault turns unlocked. */
  onStart: () => void;
  /** The creation failed: let the status decide the screen again. */
  onFailed: () => void;
  /** The kit was acknowledged. */
  onDone: () => void;
}

export default function OnboardingScreen({ onStart, onFailed, onDone }: OnboardingCallbacks) {
  const [mode, setMode] = useState<'create' | 'login'>('create');
  const [secrets, setSecrets] = useState<CreatedSecrets | null>(null);

  return (
    <main className="flex h-full items-center justify-center p-6" data-screen="onboarding">
      <div className="card grid h-full max-h-[720px] w-full max-w-[1040px] grid-cols-[1.05fr_1fr] overflow-hidden rounded-[28px]">
        <OnboardingHero />
        <div className="scroll-thin flex justify-center overflow-y-auto px-8 py-9">
          <div className="my-auto w-full max-w-[340px]">
            {secrets ? (
              <RecoveryKitView secrets={secrets} onDone={onDone} />
            ) : mode === 'create' ? (
              <CreateVaultForm
                onStart={onStart}
                onFailed={onFailed}
                onCreated={setSecrets}
                onSignIn={() => setMode('login')}
              />
            ) : (
              <SignInExistingForm onCreate={() => setMode('create')} />
            )}
          </div>
        </div>
      </div>
    </main>
  );
}

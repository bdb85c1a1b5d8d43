// The text of a note on screen: fetched when the note changes, dropped as
// soon as the vault is no longer unlocked.

import { useEffect, useState } from 'react';
import { api, errorMessage } from '@/bridge';
import type { LoadedItem } from '@/components/items/ItemDetailPane';
import { useEvents } from '@/hooks/subscribe';

export interface NoteBodyState {
  hasText: boolean;
  /** The text; undefined while it is being fetched or after the vault locked. */
  text: string | undefined;
  setText: (text: string) => void;
  error: string;
}

export function useNoteBody(item: LoadedItem): NoteBodyState {
  const hasText = item.secret_fields.includes('body');
  const [text, setText] = useState<string | undefined>(hasText ? undefined : '');
  const [error, setError] = useState('');

  // Another note: nothing of the last one stays on screen while it loads.
  useEffect(() => setText(hasText ? undefined : ''), [item.id, hasText]);

  // A saved change (a ticked task box, say) fetches the text again; the old
  // text stays until the new one is there, so the note does not blink.
  useEffect(() => {
    setError('');
    if (!hasText) {
      setText('');
      return;
    }
    let live = true;
    api.revealField(item.id, 'body').then(
      (t) => live && setText(String(t)),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [item.id, item.updated_at, hasText]);

  useEvents(['vault-changed'], () => {
    api.status().then(
      (s) => !s.unlocked && setText(undefined),
      () => setText(undefined),
    );
  });

  return { hasText, text, setText, error };
}

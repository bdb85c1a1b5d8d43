// The button that records one key combination for a global shortcut. While
// it records, the application's own global shortcuts are paused, so that the
// current combination reaches the recorder instead of firing; every key press
// and release is withheld from the rest of the page.

import { useEffect, useId, useRef, useState } from 'react';
import { api } from '@/bridge';
import { Spinner } from '@/components/Spinner';
import { Tooltip } from '@/components/ui/tooltip';
import { cx } from '@/lib/cx';
import { isMac, shortcutRecorderWidth } from '@/lib/platform';
import { acceleratorText } from '@/lib/shortcuts';
import { shortcutFromKeyEvent } from './shortcutKeys';

const pause = (paused: boolean) =>
  api.pauseShortcuts(paused).catch((e: unknown) => console.warn('pause_shortcuts:', e));

export function ShortcutRecorder({
  accel,
  labelId,
  onRecord,
  onRecordingChange,
}: {
  accel: string;
  /** The row's label, which names the button together with its face. */
  labelId: string;
  onRecord: (accel: string) => Promise<void>;
  onRecordingChange: (recording: boolean) => void;
}) {
  const [recording, setRecording] = useState(false);
  const [held, setHeld] = useState<string[]>([]);
  const [badKey, setBadKey] = useState(false);
  const [saving, setSaving] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const faceId = useId();
  const record = useRef(onRecord);
  record.current = onRecord;
  const told = useRef(onRecordingChange);
  told.current = onRecordingChange;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!recording) return;
    let taken = false;
    told.current(true);
    void pause(true);

    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat || taken) return;
      const press = shortcutFromKeyEvent(e);
      setHeld(press.modifiers);
      setBadKey(false);
      if (press.modifierOnly) return;
      if (press.key === 'Escape' && press.modifiers.length === 0) {
        setRecording(false);
        return;
      }
      if (press.key === null) {
        setBadKey(true);
        return;
      }
      taken = true;
      setRecording(false);
      setSaving(true);
      void record.current([...press.modifiers, press.key].join('+')).finally(() => {
        if (!mounted.current) return;
        setSaving(false);
        // The button is enabled again once saving has ended.
        setTimeout(() => button.current?.focus(), 0);
      });
    };
    const onKeyUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!taken) setHeld(shortcutFromKeyEvent(e).modifiers);
    };
    const onBlur = () => setRecording(false);
    const onPointerDown = (e: PointerEvent) => {
      if (!button.current?.contains(e.target as Node)) setRecording(false);
    };

    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', onBlur);
    document.addEventListener('pointerdown', onPointerDown, true);
    // Runs when recording stops and also when the page goes away mid-recording
    // (a lock, a navigation): the shortcuts must not stay paused either way.
    // After a taken combination set_shortcut ends the pause.
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('pointerdown', onPointerDown, true);
      if (!taken) void pause(false);
      told.current(false);
    };
  }, [recording]);

  const toggle = () => {
    setHeld([]);
    setBadKey(false);
    setRecording((r) => !r);
  };

  const mac = isMac();
  let face;
  if (saving) face = <Spinner size={14} />;
  else if (recording && badKey) face = <span className="text-[var(--red)]">这个键不能用</span>;
  else if (recording && held.length > 0) face = acceleratorText(held.join('+')) + (mac ? '…' : '+…');
  else if (recording) face = '请按组合键…';
  else if (accel) face = acceleratorText(accel);
  else face = <span className="text-[var(--ink-4)]">未设置</span>;

  return (
    <Tooltip label={recording ? '按下新的组合键，Esc 取消' : '点击后按下新的组合键'}>
      <button
        ref={button}
        type="button"
        id={faceId}
        aria-labelledby={`${labelId} ${faceId}`}
        data-recorder
        data-recording={recording || undefined}
        disabled={saving}
        onClick={toggle}
        style={{ minWidth: shortcutRecorderWidth() }}
        className={cx(
          'inline-flex h-8 items-center justify-center rounded-lg border bg-[var(--bg-soft)] px-3 font-mono text-[12px] tabular-nums text-[var(--ink)] transition outline-none',
          'focus-visible:ring-2 focus-visible:ring-[var(--brand)] disabled:opacity-60',
          recording ? 'border-[var(--brand)] ring-2 ring-[var(--brand)]/25' : 'border-[var(--line-strong)] hover:bg-[var(--card)]',
        )}
      >
        {face}
      </button>
    </Tooltip>
  );
}

// Turns a key press into the parts of an accelerator ("CommandOrControl+Shift+K").
// The key comes from the physical key code, never from the typed character,
// so a keyboard layout or a held Option does not change what is recorded.

import { isMac } from '@/lib/platform';

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export interface MappedPress {
  /** Accelerator names of the held modifiers, in accelerator order. */
  modifiers: string[];
  /** The key's accelerator name; null for a modifier-only press or a key that cannot be used. */
  key: string | null;
  modifierOnly: boolean;
}

const MODIFIER_CODE = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$|^(CapsLock|Fn|FnLock)$/u;

const NAMED_KEYS = new Set([
  'Space',
  'Enter',
  'Tab',
  'Backspace',
  'Delete',
  'Insert',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Escape',
  'Minus',
  'Equal',
  'BracketLeft',
  'BracketRight',
  'Backslash',
  'Semicolon',
  'Quote',
  'Comma',
  'Period',
  'Slash',
  'Backquote',
  'NumpadAdd',
  'NumpadSubtract',
  'NumpadMultiply',
  'NumpadDivide',
  'NumpadDecimal',
  'NumpadEnter',
]);

function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/u.exec(code);
  if (m) return m[1]!;
  m = /^Digit([0-9])$/u.exec(code);
  if (m) return m[1]!;
  if (/^F([1-9]|1[0-9]|2[0-4])$/u.test(code)) return code;
  if (/^Numpad[0-9]$/u.test(code)) return code;
  return NAMED_KEYS.has(code) ? code : null;
}

function modifiersOf(e: KeyPress, mac: boolean): string[] {
  const list: string[] = [];
  if (mac) {
    if (e.metaKey) list.push('CommandOrControl');
    if (e.ctrlKey) list.push('Control');
    if (e.altKey) list.push('Alt');
    if (e.shiftKey) list.push('Shift');
  } else {
    if (e.ctrlKey) list.push('CommandOrControl');
    if (e.altKey) list.push('Alt');
    if (e.shiftKey) list.push('Shift');
    if (e.metaKey) list.push('Super');
  }
  return list;
}

export function shortcutFromKeyEvent(e: KeyPress, mac: boolean = isMac()): MappedPress {
  const modifiers = modifiersOf(e, mac);
  if (MODIFIER_CODE.test(e.code)) return { modifiers, key: null, modifierOnly: true };
  return { modifiers, key: keyName(e.code), modifierOnly: false };
}

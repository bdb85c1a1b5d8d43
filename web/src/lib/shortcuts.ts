// Display texts of global-shortcut accelerators ("CommandOrControl+Shift+Space").

import { isMac } from './platform';

const COMMON_KEYS: Record<string, string> = {
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backquote: '`',
  Escape: 'Esc',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
};

const MAC_KEYS: Record<string, string> = {
  Enter: '↩',
  Backspace: '⌫',
  Delete: '⌦',
  Tab: '⇥',
};

const OTHER_KEYS: Record<string, string> = {
  Delete: 'Del',
  Insert: 'Ins',
};

function keyName(part: string, mac: boolean): string {
  const own = (mac ? MAC_KEYS : OTHER_KEYS)[part] ?? COMMON_KEYS[part];
  if (own !== undefined) return own;
  if (part.startsWith('Numpad')) return 'Num ' + part.slice('Numpad'.length);
  return part;
}

/** Splits an accelerator at "+", keeping a trailing "+" key ("Ctrl++"). */
function parts(accel: string): string[] {
  const list = accel.split('+');
  if (list.length >= 2 && list[list.length - 1] === '' && list[list.length - 2] === '') {
    list.splice(list.length - 2, 2, '+');
  }
  return list.filter((p) => p !== '');
}

type MacModifier = 'ctrl' | 'alt' | 'shift' | 'cmd';

const MAC_MODIFIERS: Record<string, MacModifier> = {
  control: 'ctrl',
  ctrl: 'ctrl',
  alt: 'alt',
  option: 'alt',
  shift: 'shift',
  commandorcontrol: 'cmd',
  cmdorctrl: 'cmd',
  command: 'cmd',
  cmd: 'cmd',
  super: 'cmd',
};

const MAC_ORDER: [MacModifier, string][] = [
  ['ctrl', '⌃'],
  ['alt', '⌥'],
  ['shift', '⇧'],
  ['cmd', '⌘'],
];

const OTHER_MODIFIERS: Record<string, string> = {
  commandorcontrol: 'Ctrl',
  cmdorctrl: 'Ctrl',
  control: 'Ctrl',
  // The Super key keeps its Linux name.
  super: 'Super',
};

/** The accelerator as shown: symbols on macOS, "Ctrl+Shift+Space" elsewhere. */
export function acceleratorText(accel: string, mac: boolean = isMac()): string {
  const list = parts(accel);
  if (mac) {
    const present = new Set<MacModifier>();
    const keys: string[] = [];
    for (const part of list) {
      const mod = MAC_MODIFIERS[part.toLowerCase()];
      if (mod) present.add(mod);
      else keys.push(keyName(part, true));
    }
    const symbols = MAC_ORDER.filter(([mod]) => present.has(mod)).map(([, sym]) => sym);
    return symbols.join('') + keys.join('');
  }
  return list.map((part) => OTHER_MODIFIERS[part.toLowerCase()] ?? keyName(part, false)).join('+');
}

/** The primary modifier with a key: ⌘K or Ctrl+K; "Shift+C" gives ⇧⌘C or Ctrl+Shift+C. */
export function modKeyText(key: string, mac: boolean = isMac()): string {
  return acceleratorText('CommandOrControl+' + key, mac);
}

/** A label followed by its shortcut in full-width parentheses, or the label alone. */
export function withShortcut(label: string, accel?: string | null, mac: boolean = isMac()): string {
  return accel ? `${label}（${acceleratorText(accel, mac)}）` : label;
}

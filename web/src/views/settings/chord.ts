// Summon chords: how they are shown, and how key presses become one while the shortcut recorder
// listens. A chord is written in the global-shortcut syntax of the summon settings: modifiers
// first, then one key name, joined by "+".

export type Modifier = "CommandOrControl" | "Control" | "Super" | "Alt" | "Shift";

export const MODIFIER_ORDER: readonly Modifier[] = ["CommandOrControl", "Control", "Super", "Alt", "Shift"];

export const NAMED_KEY_CODES: readonly string[] = [
  "Space",
  "Enter",
  "Tab",
  "Backspace",
  "Delete",
  "Insert",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Semicolon",
  "Quote",
  "Comma",
  "Period",
  "Slash",
  "Backquote",
];

export const MODIFIER_CODES: readonly string[] = [
  "ShiftLeft",
  "ShiftRight",
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  "MetaRight",
  "OSLeft",
  "OSRight",
  "Fn",
  "CapsLock",
];

const KEYPAD_NAMES = ["NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter"];

/** Macs show chords with symbols and name Cmd where other systems name Ctrl. */
export function isMacPlatform(userAgent: string = globalThis.navigator?.userAgent ?? ""): boolean {
  return /Mac|iPhone|iPad/.test(userAgent);
}

const MODIFIER_LABELS: Record<string, [mac: string, elsewhere: string]> = {
  commandorcontrol: ["⌘", "Ctrl"],
  cmdorctrl: ["⌘", "Ctrl"],
  commandorctrl: ["⌘", "Ctrl"],
  cmdorcontrol: ["⌘", "Ctrl"],
  command: ["⌘", "Win"],
  cmd: ["⌘", "Win"],
  super: ["⌘", "Win"],
  meta: ["⌘", "Win"],
  control: ["⌃", "Ctrl"],
  ctrl: ["⌃", "Ctrl"],
  alt: ["⌥", "Alt"],
  option: ["⌥", "Alt"],
  shift: ["⇧", "Shift"],
};

const KEY_LABELS: Record<string, string> = {
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  space: "Space",
  minus: "-",
  equal: "=",
  bracketleft: "[",
  bracketright: "]",
  semicolon: ";",
  quote: "'",
  comma: ",",
  period: ".",
  slash: "/",
  backslash: "\\",
  backquote: "`",
};

/** How one key of a chord is shown. */
export function keyLabel(part: string): string {
  const lower = part.toLowerCase();
  const named = KEY_LABELS[lower];
  if (named) return named;
  if (/^key[a-z]$/.test(lower)) return lower.slice(3).toUpperCase();
  if (/^digit[0-9]$/.test(lower)) return lower.slice(5);
  if ([...part].length === 1) return part.toUpperCase();
  return part;
}

/** A chord as the user reads it: ⌘⇧Y on a Mac, Ctrl+Shift+Y elsewhere. */
export function formatChord(chord: string, mac: boolean): string {
  const labels = chord.split("+").map((part) => {
    const modifier = MODIFIER_LABELS[part.toLowerCase()];
    return modifier ? modifier[mac ? 0 : 1] : keyLabel(part);
  });
  return labels.join(mac ? "" : "+");
}

/** The modifiers held so far while recording, with an ellipsis for the key still to come. */
export function formatPartialChord(held: readonly Modifier[], mac: boolean): string {
  if (held.length === 0) return "…";
  return `${formatChord(held.join("+"), mac)}${mac ? "…" : "+…"}`;
}

export interface ModifierState {
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The modifiers an event holds, in chord order. */
export function heldModifiers(event: ModifierState, mac: boolean): Modifier[] {
  const held = new Set<Modifier>();
  if (mac) {
    if (event.metaKey) held.add("CommandOrControl");
    if (event.ctrlKey) held.add("Control");
  } else {
    if (event.ctrlKey) held.add("CommandOrControl");
    if (event.metaKey) held.add("Super");
  }
  if (event.altKey) held.add("Alt");
  if (event.shiftKey) held.add("Shift");
  return MODIFIER_ORDER.filter((modifier) => held.has(modifier));
}

/** The chord key name of a physical key code ("KeyK" gives "K"), or null for a key a chord cannot use. */
export function keyNameOfCode(code: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  const fn = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (fn) return code;
  if (/^Numpad[0-9]$/.test(code) || KEYPAD_NAMES.includes(code)) return code;
  return NAMED_KEY_CODES.includes(code) ? code : null;
}

export type ChordKeyOutcome =
  | { kind: "modifier"; held: Modifier[] }
  | { kind: "chord"; chord: string }
  | { kind: "hint"; hint: string; held: Modifier[] };

export interface ChordKeyEvent extends ModifierState {
  code: string;
}

/** What one key press means to the recorder. */
export function classifyChordKey(event: ChordKeyEvent, mac: boolean): ChordKeyOutcome {
  const held = heldModifiers(event, mac);
  if (MODIFIER_CODES.includes(event.code)) return { kind: "modifier", held };
  const name = keyNameOfCode(event.code);
  if (name === null) {
    return { kind: "hint", hint: "That key cannot be used for a shortcut. Try a letter or a number.", held };
  }
  if (!held.some((modifier) => modifier !== "Shift")) {
    const hint = mac
      ? "Hold ⌘, ⌃ or ⌥ too (Shift alone is not enough)."
      : "Hold Ctrl, Alt or Win too (Shift alone is not enough).";
    return { kind: "hint", hint, held };
  }
  return { kind: "chord", chord: [...held, name].join("+") };
}

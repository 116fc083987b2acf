import { describe, expect, it } from "vitest";
import {
  classifyChordKey,
  formatChord,
  formatPartialChord,
  heldModifiers,
  isMacPlatform,
  keyLabel,
  keyNameOfCode,
  type ChordKeyEvent,
} from "./chord";

const NONE = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false };
const press = (code: string, held: Partial<typeof NONE> = {}): ChordKeyEvent => ({ ...NONE, ...held, code });

describe("formatChord", () => {
  it.each([
    ["CommandOrControl+Shift+Y", "⌘⇧Y", "Ctrl+Shift+Y"],
    ["cmdorctrl+alt+k", "⌘⌥K", "Ctrl+Alt+K"],
    ["Control+Alt+Space", "⌃⌥Space", "Ctrl+Alt+Space"],
    ["Super+1", "⌘1", "Win+1"],
    ["Meta+Option+ArrowUp", "⌘⌥↑", "Win+Alt+↑"],
    ["Ctrl+Shift+BracketLeft", "⌃⇧[", "Ctrl+Shift+["],
    ["CommandOrControl+Backquote", "⌘`", "Ctrl+`"],
    ["CommandOrControl+Backslash", "⌘\\", "Ctrl+\\"],
    ["CommandOrControl+Alt+F5", "⌘⌥F5", "Ctrl+Alt+F5"],
    ["ctrl+KeyQ", "⌃Q", "Ctrl+Q"],
    ["Ctrl+Digit7", "⌃7", "Ctrl+7"],
    ["Ctrl+q", "⌃Q", "Ctrl+Q"],
    ["Alt+NumpadAdd", "⌥NumpadAdd", "Alt+NumpadAdd"],
  ])("shows %s as %s on a Mac and %s elsewhere", (chord, mac, elsewhere) => {
    expect(formatChord(chord, true)).toBe(mac);
    expect(formatChord(chord, false)).toBe(elsewhere);
  });

  it.each([
    ["arrowleft", "←"],
    ["ArrowRight", "→"],
    ["arrowdown", "↓"],
    ["Minus", "-"],
    ["equal", "="],
    ["BracketRight", "]"],
    ["Semicolon", ";"],
    ["Quote", "'"],
    ["Comma", ","],
    ["Period", "."],
    ["Slash", "/"],
    ["keyz", "Z"],
    ["é", "É"],
    ["PageDown", "PageDown"],
  ])("labels the key %s as %s", (part, label) => {
    expect(keyLabel(part)).toBe(label);
  });

  it("shows the modifiers held so far with what is still to come", () => {
    expect(formatPartialChord([], true)).toBe("…");
    expect(formatPartialChord([], false)).toBe("…");
    expect(formatPartialChord(["CommandOrControl", "Shift"], true)).toBe("⌘⇧…");
    expect(formatPartialChord(["CommandOrControl", "Alt"], false)).toBe("Ctrl+Alt+…");
  });

  it("tells a Mac by its user agent", () => {
    expect(isMacPlatform("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15")).toBe(true);
    expect(isMacPlatform("Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)")).toBe(true);
    expect(isMacPlatform("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)")).toBe(false);
  });
});

describe("recording a chord", () => {
  it("orders the held modifiers the same way on both platforms", () => {
    const all = { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true };
    expect(heldModifiers(all, true)).toEqual(["CommandOrControl", "Control", "Alt", "Shift"]);
    expect(heldModifiers(all, false)).toEqual(["CommandOrControl", "Super", "Alt", "Shift"]);
    expect(heldModifiers({ ...NONE, metaKey: true }, true)).toEqual(["CommandOrControl"]);
    expect(heldModifiers({ ...NONE, ctrlKey: true }, true)).toEqual(["Control"]);
    expect(heldModifiers({ ...NONE, ctrlKey: true }, false)).toEqual(["CommandOrControl"]);
    expect(heldModifiers({ ...NONE, metaKey: true }, false)).toEqual(["Super"]);
  });

  it.each<[string, ChordKeyEvent, boolean, string]>([
    ["Cmd+Shift+K on a Mac", press("KeyK", { metaKey: true, shiftKey: true }), true, "CommandOrControl+Shift+K"],
    ["Ctrl+Option+Space on a Mac", press("Space", { ctrlKey: true, altKey: true }), true, "Control+Alt+Space"],
    ["Ctrl+Alt+F5 elsewhere", press("F5", { ctrlKey: true, altKey: true }), false, "CommandOrControl+Alt+F5"],
    ["the Windows key with 1", press("Digit1", { metaKey: true }), false, "Super+1"],
    ["Ctrl+Alt+K", press("KeyK", { ctrlKey: true, altKey: true }), false, "CommandOrControl+Alt+K"],
    ["Alt+Numpad7", press("Numpad7", { altKey: true }), false, "Alt+Numpad7"],
    ["Ctrl+NumpadEnter", press("NumpadEnter", { ctrlKey: true }), false, "CommandOrControl+NumpadEnter"],
    ["Ctrl+F24", press("F24", { ctrlKey: true }), false, "CommandOrControl+F24"],
  ])("takes %s", (_name, event, mac, chord) => {
    expect(classifyChordKey(event, mac)).toEqual({ kind: "chord", chord });
  });

  it("asks for more than Shift", () => {
    expect(classifyChordKey(press("KeyK", { shiftKey: true }), true)).toEqual({
      kind: "hint",
      hint: "Hold ⌘, ⌃ or ⌥ too (Shift alone is not enough).",
      held: ["Shift"],
    });
    expect(classifyChordKey(press("KeyK"), false)).toEqual({
      kind: "hint",
      hint: "Hold Ctrl, Alt or Win too (Shift alone is not enough).",
      held: [],
    });
  });

  it.each(["IntlBackslash", "Escape", "F25", "PrintScreen", "AudioVolumeUp", ""])("refuses the key %s", (code) => {
    expect(classifyChordKey(press(code, { ctrlKey: true }), false)).toEqual({
      kind: "hint",
      hint: "That key cannot be used for a shortcut. Try a letter or a number.",
      held: ["CommandOrControl"],
    });
  });

  it.each(["ShiftLeft", "ControlRight", "AltLeft", "MetaRight", "OSLeft", "Fn", "CapsLock"])(
    "only follows the held modifiers for %s",
    (code) => {
      expect(classifyChordKey(press(code, { ctrlKey: true, shiftKey: true }), false)).toEqual({
        kind: "modifier",
        held: ["CommandOrControl", "Shift"],
      });
    },
  );

  it("names every key a chord can use as the back end's parser does", () => {
    expect(["KeyA", "Digit0", "F1", "F12", "Numpad0", "NumpadDecimal", "Backquote"].map(keyNameOfCode)).toEqual([
      "A",
      "0",
      "F1",
      "F12",
      "Numpad0",
      "NumpadDecimal",
      "Backquote",
    ]);
    expect(["F0", "Key", "KeyAB", "Digit10", "Numpad10"].map(keyNameOfCode)).toEqual([null, null, null, null, null]);
  });
});

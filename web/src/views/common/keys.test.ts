import { describe, expect, it } from "vitest";
import { chatKeyIntent, isCopyKey, isEditableTarget, type KeyLike } from "./keys";

function key(name: string, extra: Partial<KeyLike> = {}): KeyLike {
  return { key: name, repeat: false, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...extra };
}

describe("the chat key map", () => {
  it.each<[string, KeyLike, boolean, boolean, string | null]>([
    ["Escape while editing ends the edit", key("Escape"), true, false, "EDIT_END"],
    ["Escape elsewhere stops or hides", key("Escape"), false, false, "KEY_ESC"],
    ["Escape with settings open still hides", key("Escape"), false, true, "KEY_ESC"],
    ["y is the next step", key("y"), false, false, "KEY_Y"],
    ["Y from caps lock counts", key("Y"), false, false, "KEY_Y"],
    ["Shift+Y does not", key("Y", { shiftKey: true }), false, false, null],
    ["Cmd+Y does not", key("y", { metaKey: true }), false, false, null],
    ["Ctrl+Y does not", key("y", { ctrlKey: true }), false, false, null],
    ["Option+Y does not", key("y", { altKey: true }), false, false, null],
    ["a held Y repeats nothing", key("y", { repeat: true }), false, false, null],
    ["a held Escape repeats nothing", key("Escape", { repeat: true }), false, false, null],
    ["y typed into an editor is text", key("y"), true, false, null],
    ["y with settings open is dropped", key("y"), false, true, null],
    ["other keys send nothing", key("x"), false, false, null],
  ])("%s", (_name, event, editable, settingsOpen, intent) => {
    expect(chatKeyIntent(event, editable, settingsOpen)).toBe(intent);
  });

  it.each<[string, KeyLike, boolean, boolean]>([
    ["c copies", key("c"), false, true],
    ["C copies", key("C"), false, true],
    ["Cmd+C is the system's", key("c", { metaKey: true }), false, false],
    ["a held C copies once", key("c", { repeat: true }), false, false],
    ["c in the transcript editor is text", key("c"), true, false],
  ])("%s", (_name, event, editable, copies) => {
    expect(isCopyKey(event, editable)).toBe(copies);
  });

  it("knows editable elements, also inside editable regions", () => {
    document.body.innerHTML = `
      <input id="i"><textarea id="t"></textarea><select id="s"></select><button id="b"></button>
      <div contenteditable="true"><span id="inside"></span></div>
      <div contenteditable="false"><span id="off"></span></div>
      <div contenteditable=""><span id="empty"></span></div>`;
    const at = (id: string) => document.getElementById(id);
    expect(["i", "t", "s", "inside", "empty"].map((id) => isEditableTarget(at(id)))).toEqual([true, true, true, true, true]);
    expect(["b", "off"].map((id) => isEditableTarget(at(id)))).toEqual([false, false]);
    expect(isEditableTarget(null)).toBe(false);
    expect(isEditableTarget(window)).toBe(false);
  });
});

// Which key presses of the chat window become intents for the controller.

/** An input, a text area, a select, or anything inside an editable content region. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  const element = target as Element;
  if (element.closest("input, textarea, select")) return true;
  const region = element.closest("[contenteditable]");
  return region !== null && region.getAttribute("contenteditable") !== "false";
}

export interface KeyLike {
  key: string;
  repeat: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export type KeyIntent = "KEY_Y" | "KEY_ESC" | "EDIT_END";

function withoutModifiers(event: KeyLike): boolean {
  return !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
}

/** The chat window's key map; the character decides, not the key's position. */
export function chatKeyIntent(event: KeyLike, inEditable: boolean, settingsOpen: boolean): KeyIntent | null {
  if (event.repeat) return null;
  if (event.key === "Escape") return inEditable ? "EDIT_END" : "KEY_ESC";
  if ((event.key === "y" || event.key === "Y") && withoutModifiers(event) && !inEditable && !settingsOpen) {
    return "KEY_Y";
  }
  return null;
}

/** The result view's copy key. */
export function isCopyKey(event: KeyLike, inEditable: boolean): boolean {
  return !event.repeat && (event.key === "c" || event.key === "C") && withoutModifiers(event) && !inEditable;
}

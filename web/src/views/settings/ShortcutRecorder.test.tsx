import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { flush, installChatHost, takeDownViews } from "../testing/viewHost";
import { ShortcutRecorder } from "./ShortcutRecorder";

afterEach(takeDownViews);


function mount(mac: boolean, commands: Record<string, () => unknown> = {}) {
  const host = installChatHost({
    commands: { summon_capture_start: () => null, summon_capture_end: () => null, ...commands },
  });
    const chords: string[] = [];
  const view = render(<ShortcutRecorder chord="CommandOrControl+Shift+Y" onChange={(chord) => chords.push(chord)} mac={mac} />);
  const captures = () =>
    host.calls.filter((call) => call.command.startsWith("summon_capture")).map((call) => call.command.slice(15));
  return { host, chords, view, captures };
}

/** A key event on the focused button, as the user would type it; answers whether it got past the recorder. */
function key(type: "keydown" | "keyup", code: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent(type, { code, key: code, bubbles: true, cancelable: true, ...init });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return !event.defaultPrevented;
}

const box = () => screen.getByLabelText("Shortcut").textContent;
const hint = () => document.querySelector(".settings-help")?.textContent ?? null;

describe("ShortcutRecorder", () => {
  it("records Cmd+Shift+K on a Mac and releases the chord only while recording", async () => {
    const { host, chords, captures } = mount(true);
    expect(box()).toBe("⌘⇧Y");
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    expect(captures()).toEqual(["start"]);
    expect(box()).toBe("…");
    expect(hint()).toBe("Press the keys you want to use, together. Esc cancels.");
    expect(screen.getByText("Cancel")).toBeTruthy();

    key("keydown", "MetaLeft", { metaKey: true });
    key("keydown", "ShiftLeft", { metaKey: true, shiftKey: true });
    expect(box()).toBe("⌘⇧…");
    key("keydown", "KeyK", { key: "K", metaKey: true, shiftKey: true });
    await flush(host);
    expect(chords).toEqual(["CommandOrControl+Shift+K"]);
    expect(captures()).toEqual(["start", "end"]);
    expect(screen.getByText("Change")).toBeTruthy();
    expect(hint()).toBeNull();
  });

  it("keeps recording after a refused chord, and Escape ends it unchanged", async () => {
    const { host, chords, captures } = mount(true);
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    key("keydown", "ShiftLeft", { shiftKey: true });
    key("keydown", "KeyK", { key: "K", shiftKey: true });
    expect(hint()).toBe("Hold ⌘, ⌃ or ⌥ too (Shift alone is not enough).");
    key("keyup", "KeyK", { key: "K", shiftKey: true });
    key("keyup", "ShiftLeft");
    key("keydown", "IntlBackslash", { metaKey: true });
    expect(hint()).toBe("That key cannot be used for a shortcut. Try a letter or a number.");
    key("keydown", "CapsLock");
    expect(hint()).toBe("Press the keys you want to use, together. Esc cancels.");
    expect(box()).toBe("…");
    // Escape with a modifier held is a refused key; alone it cancels.
    key("keydown", "Escape", { key: "Escape", ctrlKey: true });
    expect(screen.getByText("Cancel")).toBeTruthy();
    key("keydown", "Escape", { key: "Escape" });
    await flush(host);
    expect(chords).toEqual([]);
    expect(box()).toBe("⌘⇧Y");
    expect(captures()).toEqual(["start", "end"]);
  });

  it("records Ctrl+Alt+F5 and Win+1 elsewhere, ignoring repeats", async () => {
    const { host, chords } = mount(false);
    expect(box()).toBe("Ctrl+Shift+Y");
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    key("keydown", "ControlLeft", { ctrlKey: true });
    key("keydown", "AltLeft", { ctrlKey: true, altKey: true });
    expect(box()).toBe("Ctrl+Alt+…");
    key("keydown", "F5", { ctrlKey: true, altKey: true, repeat: true });
    expect(chords).toEqual([]);
    key("keydown", "F5", { ctrlKey: true, altKey: true });
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    key("keydown", "MetaLeft", { metaKey: true });
    key("keydown", "Digit1", { key: "1", metaKey: true });
    expect(chords).toEqual(["CommandOrControl+Alt+F5", "Super+1"]);
  });

  it("takes every key while recording, so no other listener sees it", async () => {
    const { host } = mount(false);
    const seen: string[] = [];
    const other = (event: KeyboardEvent) => seen.push(`${event.type} ${event.code}`);
    window.addEventListener("keydown", other);
    document.addEventListener("keyup", other, true);
    try {
      expect(key("keydown", "KeyY", { key: "y" })).toBe(true);
      fireEvent.click(screen.getByText("Change"));
      await flush(host);
      expect(key("keydown", "KeyY", { key: "y" })).toBe(false);
      expect(key("keyup", "KeyY", { key: "y" })).toBe(false);
      expect(key("keydown", "Escape", { key: "Escape" })).toBe(false);
      expect(seen).toEqual(["keydown KeyY"]);
    } finally {
      window.removeEventListener("keydown", other);
      document.removeEventListener("keyup", other, true);
    }
  });

  it("pairs every capture start with an end, on Cancel, on leaving the window and on unmount", async () => {
    const { host, view, captures } = mount(false);
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    fireEvent.click(screen.getByText("Cancel"));
    await flush(host);
    expect(captures()).toEqual(["start", "end"]);

    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    await flush(host);
    expect(captures()).toEqual(["start", "end", "start", "end"]);
    expect(screen.getByText("Change")).toBeTruthy();

    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    act(() => view.unmount());
    await flush(host);
    expect(captures()).toEqual(["start", "end", "start", "end", "start", "end"]);
  });

  it("ends the capture after its start has answered, also when the start fails or is slow", async () => {
    let answer: () => void = () => undefined;
    const { host, captures } = mount(false, {
      summon_capture_start: () =>
        new Promise<void>((_resolve, reject) => {
          answer = () => reject("could not release the shortcut");
        }),
    });
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    fireEvent.click(screen.getByText("Cancel"));
    await flush(host);
    expect(captures()).toEqual(["start"]);
    answer();
    await flush(host);
    expect(captures()).toEqual(["start", "end"]);
  });

  it("ignores a failing capture end", async () => {
    const { host, chords, captures } = mount(false, {
      summon_capture_end: () => {
        throw "could not register 'Ctrl+Shift+Y'";
      },
    });
    fireEvent.click(screen.getByText("Change"));
    await flush(host);
    key("keydown", "KeyK", { ctrlKey: true, altKey: true });
    await flush(host);
    expect(chords).toEqual(["CommandOrControl+Alt+K"]);
    expect(captures()).toEqual(["start", "end"]);
    expect(screen.getByText("Change")).toBeTruthy();
  });
});

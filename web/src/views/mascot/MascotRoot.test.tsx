import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { createFakeHost, type FakeHost, installHost } from "../../host";
import type { MascotDisplayState } from "../../session/mascot";
import { MASCOT_BUBBLE_TEXT, MascotFigure } from "./MascotFigure";
import { MascotRoot } from "./MascotRoot";

let restore: (() => void) | null = null;
afterEach(() => {
  cleanup();
  restore?.();
  restore = null;
});

const COMPLETE = {
  version: 1,
  consent: true,
  repair: false,
  steps: { welcome: "done", ollama: "done", llm: "done", stt: "done", microphone: "done", summon: "done" },
};

async function mountMascot(): Promise<FakeHost> {
  const host = createFakeHost({
    label: "mascot",
    commands: {
      get_setup_state: () => COMPLETE,
      take_launch_summon: () => false,
      summon_listener_ensure: () => null,
      ollama_status: () => ({ state: "missing" }),
      show_chat: () => null,
      hide_chat: () => null,
      focus_chat: () => null,
      show_context_menu: () => null,
      get_settings: () => ({ appearance: { animations: true } }),
      audio_start: () => null,
      stt_start: () => null,
    },
  });
  restore = installHost(host);
  render(<MascotRoot />);
  await flush(host);
  return host;
}

async function flush(host: FakeHost): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) {
      await host.settle();
      await new Promise((done) => setTimeout(done, 0));
    }
  });
}

const figure = () => document.querySelector(".mascot") as HTMLElement;
const root = () => document.querySelector("[data-root=mascot]") as HTMLElement;

describe("the mascot's display states", () => {
  it.each(Object.entries(MASCOT_BUBBLE_TEXT))("shows %s with its bubble text and mark", (display, text) => {
    render(<MascotFigure display={display as MascotDisplayState} still={false} />);
    expect(screen.getByRole("status").textContent).toBe(text);
    expect(figure().classList.contains(`mascot--${display}`)).toBe(true);
    expect(figure().querySelector(".mascot-rec-dot") !== null).toBe(display === "listening");
    const image = screen.getByAltText("Tuvo") as HTMLImageElement;
    expect(image.draggable).toBe(false);
  });

  it("builds the bubble anew on a change of display state only", () => {
    const { rerender } = render(<MascotFigure display="done" still={false} />);
    const first = screen.getByRole("status");
    rerender(<MascotFigure display="done" still={false} />);
    expect(screen.getByRole("status")).toBe(first);
    rerender(<MascotFigure display="waiting" still={false} />);
    expect(screen.getByRole("status")).not.toBe(first);
  });

  it("marks the figure still when animations are off", () => {
    render(<MascotFigure display="idle" still={true} />);
    expect(figure().classList.contains("mascot--still")).toBe(true);
  });
});

describe("MascotRoot", () => {
  it("follows the controller and the settings-open flag", async () => {
    const host = await mountMascot();
    expect(figure().dataset.display).toBe("asleep");
    await host.fire("hotkey:summon");
    await flush(host);
    expect(figure().dataset.display).toBe("idle");
    await host.fire("app:settings-open", true);
    await flush(host);
    expect(figure().dataset.display).toBe("waiting");
    await host.fire("app:event", { type: "KEY_ESC" });
    await flush(host);
    // Hidden: asleep even while the settings view is still selected.
    expect(figure().dataset.display).toBe("asleep");
  });

  it("toggles the chat panel on a click with a 3 px wobble", async () => {
    const host = await mountMascot();
    fireEvent.pointerDown(root(), { button: 0, screenX: 50, screenY: 50 });
    fireEvent.pointerMove(root(), { screenX: 53, screenY: 50 });
    fireEvent.pointerUp(root(), { screenX: 53, screenY: 50 });
    await flush(host);
    expect(host.callsOf("show_chat")).toHaveLength(1);
    expect(figure().dataset.display).toBe("idle");
    expect(host.callsOf("plugin:window|start_dragging")).toHaveLength(0);
  });

  it("moves the window on a 4 px drag and does not toggle", async () => {
    const host = await mountMascot();
    fireEvent.pointerDown(root(), { button: 0, screenX: 50, screenY: 50 });
    fireEvent.pointerMove(root(), { screenX: 54, screenY: 50 });
    fireEvent.pointerMove(root(), { screenX: 80, screenY: 60 });
    fireEvent.pointerUp(root(), { screenX: 80, screenY: 60 });
    await flush(host);
    expect(host.callsOf("plugin:window|start_dragging")).toHaveLength(1);
    expect(host.callsOf("show_chat")).toHaveLength(0);
  });

  it("opens the menu on a right click without toggling or dragging", async () => {
    const host = await mountMascot();
    fireEvent.pointerDown(root(), { button: 2, screenX: 50, screenY: 50 });
    fireEvent.pointerMove(root(), { screenX: 70, screenY: 50 });
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    root().dispatchEvent(menu);
    fireEvent.pointerUp(root(), { button: 2 });
    await flush(host);
    expect(menu.defaultPrevented).toBe(true);
    expect(host.callsOf("show_context_menu")).toHaveLength(1);
    expect(host.callsOf("show_chat")).toHaveLength(0);
    expect(host.callsOf("plugin:window|start_dragging")).toHaveLength(0);
  });

  it("stops all movement at once when animations are turned off", async () => {
    const host = await mountMascot();
    expect(figure().classList.contains("mascot--still")).toBe(false);
    await host.fire("settings:changed", { appearance: { animations: false } });
    await flush(host);
    expect(figure().classList.contains("mascot--still")).toBe(true);
  });
});

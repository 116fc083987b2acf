import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { type FakeCommandHandler, type FakeHost } from "../../host";
import { deferred } from "../../session/testing/fakePorts";
import { flush, installChatHost, takeDownViews, watchStateUpdates } from "../testing/viewHost";
import { DEFAULT_SETTINGS, type LlmOption, type Settings } from "./settingsDocument";
import { SettingsView, type SettingsViewProps } from "./SettingsView";

afterEach(takeDownViews);

const option = (id: string, tag: string, gib: number, extra: Partial<LlmOption> = {}): LlmOption => ({
  id,
  tag,
  size_bytes: Math.round(gib * 1_073_741_824),
  memory_needed_bytes: Math.round((gib + 1) * 1_073_741_824),
  recommended: false,
  fits: true,
  warning: null,
  tested: true,
  ...extra,
});

const OPTIONS = [
  option("llm-qwen3-1-7b", "qwen3:1.7b", 1.27),
  option("llm-granite4-3b", "granite4:3b", 1.96, { recommended: true }),
  option("llm-gemma4-e2b", "gemma4:e2b", 4.27, {
    fits: false,
    tested: false,
    warning: "This model needs about 5.3 GB of memory and Tuvo can use about 4.0 GB on this computer. It may be very slow or fail to load.",
  }),
];

const copy = (settings: Settings): Settings => JSON.parse(JSON.stringify(settings)) as Settings;

async function mount(props: Partial<SettingsViewProps> = {}, commands: Record<string, FakeCommandHandler> = {}) {
  let stored = copy(DEFAULT_SETTINGS);
  let words = ["Kubernetes"];
  const host = installChatHost({
    version: "0.1.1",
    commands: {
      get_settings: () => stored,
      set_settings: ({ settings }) => {
        stored = settings as Settings;
        return stored;
      },
      reset_everything: () => {
        stored = copy(DEFAULT_SETTINGS);
        words = [];
        return stored;
      },
      audio_list_devices: () => [
        { name: "Built-in Microphone", is_default: true },
        { name: "USB Headset", is_default: false },
      ],
      llm_options_list: () => OPTIONS,
      ollama_has: ({ tag }) => tag !== "gemma4:e2b",
      get_vocabulary: () => words,
      summon_capture_start: () => null,
      summon_capture_end: () => null,
      ...commands,
    },
  });
  const onBack = vi.fn();
  const view = render(<SettingsView onBack={onBack} {...props} />);
  await flush(host);
  const change = async (label: string, value: string) => {
    const control = formControl(label);
    control.value = value;
    fireEvent.change(control);
    fireEvent.input(control);
    await flush(host);
  };
  const click = async (text: string) => {
    fireEvent.click(screen.getByText(text));
    await flush(host);
  };
  return { host, onBack, view, change, click };
}

/** The field with that accessible name (its group may carry the same name). */
function formControl(label: string): HTMLSelectElement | HTMLInputElement {
  const found = screen.getAllByLabelText(label).find((element) => element.matches("input, select"));
  if (!found) throw new Error(`no field named ${label}`);
  return found as HTMLSelectElement | HTMLInputElement;
}

const lastSaved = (host: FakeHost) => host.callsOf("set_settings").at(-1)?.args.settings as Settings | undefined;
const optionTexts = (label: string) =>
  Array.from((formControl(label) as HTMLSelectElement).options).map((entry) => entry.textContent);

describe("SettingsView", () => {
  it("shows Loading… until the settings come, and their failure instead of the page", async () => {
    let answer: (value: unknown) => void = () => undefined;
    const { host } = await mount({}, { get_settings: () => new Promise((resolve) => (answer = resolve)) });
    expect(screen.getByText("Loading…")).toBeTruthy();
    answer(DEFAULT_SETTINGS);
    await flush(host);
    expect(screen.getByText("Save")).toBeTruthy();

    act(() => cleanup());
    await mount({}, {
      get_settings: () => {
        throw "The settings could not be read.";
      },
    });
    expect(screen.getByRole("alert").textContent).toBe("The settings could not be read.");
    expect(screen.queryByText("Save")).toBeNull();
    expect(screen.getByLabelText("Back to chat")).toBeTruthy();
  });

  it("keeps edits in the page until Save, then takes the stored answer and says Saved.", async () => {
    const { host, change, click } = await mount({}, {
      set_settings: ({ settings }) => ({ ...(settings as Settings), summon: { ...(settings as Settings).summon, threshold_ms: 650 } }),
    });
    await change("Hold time in milliseconds", "600");
    expect(screen.getByText("Hold time: 600 ms")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Polish the transcript after recording (more accurate, a few seconds slower)"));
    fireEvent.click(screen.getByLabelText("Animate the mascot"));
    expect(host.callsOf("set_settings")).toHaveLength(0);

    await click("Save");
    expect(lastSaved(host)).toEqual({
      ...DEFAULT_SETTINGS,
      summon: { ...DEFAULT_SETTINGS.summon, threshold_ms: 600 },
      finalPass: { enabled: false, timeout_seconds: 20 },
      appearance: { animations: false },
    });
    // The answer is what was stored (normalised by the back end).
    expect(screen.getByText("Hold time: 650 ms")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Saved.");
    await change("Hold time in milliseconds", "300");
    expect(screen.queryByText("Saved.")).toBeNull();
  });

  it("shows a failed save and keeps the edits", async () => {
    const { host, click } = await mount({}, {
      set_settings: () => {
        throw "'Ctrl+Y+U' is not a valid shortcut: more than one key ('Y' and 'U')";
      },
    });
    fireEvent.click(screen.getByLabelText("A keyboard shortcut"));
    await flush(host);
    await click("Save");
    expect(screen.getByRole("alert").textContent).toBe("'Ctrl+Y+U' is not a valid shortcut: more than one key ('Y' and 'U')");
    expect((screen.getByLabelText("A keyboard shortcut") as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByText("Saved.")).toBeNull();
    host.handle("set_settings", () => {
      throw { message: "The store could not be saved." };
    });
    await click("Save");
    expect(screen.getByRole("alert").textContent).toBe("The store could not be saved.");
    host.handle("set_settings", () => {
      throw { code: 3 };
    });
    await click("Save");
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
  });

  it("switches the summon mode between the hold time and the shortcut recorder", async () => {
    const { host, click } = await mount();
    expect(screen.getByText("Test the hold time")).toBeTruthy();
    expect(screen.queryByLabelText("Shortcut")).toBeNull();
    fireEvent.click(screen.getByLabelText("A keyboard shortcut"));
    await flush(host);
    expect(screen.getByLabelText("Shortcut").textContent).toBe("Ctrl+Shift+Y");
    expect(screen.queryByText("Test the hold time")).toBeNull();

    await click("Change");
    act(() => {
      document.activeElement?.dispatchEvent(
        new KeyboardEvent("keydown", { code: "KeyK", key: "k", ctrlKey: true, altKey: true, bubbles: true, cancelable: true }),
      );
    });
    await flush(host);
    expect(screen.getByLabelText("Shortcut").textContent).toBe("Ctrl+Alt+K");
    await click("Save");
    expect(lastSaved(host)?.summon).toEqual({ mode: "chord", threshold_ms: 400, chord: "CommandOrControl+Alt+K" });
  });

  it("lists the microphones with the default marked, and stores a chosen one", async () => {
    const { host, change, click } = await mount();
    expect(optionTexts("Microphone")).toEqual(["System default", "Built-in Microphone (default)", "USB Headset"]);
    expect(screen.queryByText("That microphone is not connected, so the system default is used.")).toBeNull();
    await change("Microphone", "USB Headset");
    await click("Save");
    expect(lastSaved(host)?.microphone).toEqual({ device: "USB Headset" });
  });

  it("shows a stored microphone that is not connected, and the help line", async () => {
    const stored = { ...copy(DEFAULT_SETTINGS), microphone: { device: "Desk Mic" } };
    const { host, change, click } = await mount({}, { get_settings: () => stored });
    expect(optionTexts("Microphone")).toEqual([
      "System default",
      "Desk Mic (not connected)",
      "Built-in Microphone (default)",
      "USB Headset",
    ]);
    expect(formControl("Microphone").value).toBe("Desk Mic");
    expect(screen.getByText("That microphone is not connected, so the system default is used.")).toBeTruthy();
    await change("Microphone", "");
    await click("Save");
    expect(lastSaved(host)?.microphone).toEqual({ device: null });
    expect(screen.queryByText("That microphone is not connected, so the system default is used.")).toBeNull();
  });

  it("lists the language models with their size and notes, and stores Automatic as null", async () => {
    const stored = { ...copy(DEFAULT_SETTINGS), llm: { model_id: "llm-granite4-3b" } };
    const { host, change, click } = await mount({ onRerunSetup: vi.fn() }, { get_settings: () => stored });
    expect(optionTexts("Language model")).toEqual([
      "Automatic (best for this computer)",
      "qwen3:1.7b · 1.3 GB",
      "granite4:3b · 2.0 GB · recommended",
      "gemma4:e2b · 4.3 GB · may not fit",
    ]);
    expect(host.callsOf("ollama_has").map((call) => call.args.tag)).toEqual(["granite4:3b"]);
    expect(screen.queryByText("This model is not downloaded yet.")).toBeNull();

    await change("Language model", "llm-gemma4-e2b");
    expect(screen.getByText("This model has not been tested with Tuvo yet.")).toBeTruthy();
    expect(screen.getByText(/This model needs about 5.3 GB of memory/)).toBeTruthy();
    expect(screen.getByText("This model is not downloaded yet.")).toBeTruthy();
    expect(screen.getByText("Download it")).toBeTruthy();

    await change("Language model", "");
    expect(screen.queryByText("This model is not downloaded yet.")).toBeNull();
    expect(host.callsOf("ollama_has")).toHaveLength(2);
    await click("Save");
    expect(lastSaved(host)?.llm).toEqual({ model_id: null });
  });

  it("stores unsaved edits before Download it starts the setup, and stays when they cannot be stored", async () => {
    const order: string[] = [];
    const onRerunSetup = vi.fn(() => order.push("setup"));
    const { host, change, click } = await mount({ onRerunSetup }, {
      set_settings: async ({ settings }) => {
        await new Promise((done) => setTimeout(done, 5));
        order.push("stored");
        return settings;
      },
    });
    await change("Hold time in milliseconds", "700");
    await change("Language model", "llm-gemma4-e2b");
    await click("Download it");
    // The setup pulls the model of the stored settings: the choice is stored first.
    expect(lastSaved(host)).toMatchObject({ llm: { model_id: "llm-gemma4-e2b" }, summon: { threshold_ms: 700 } });
    expect(onRerunSetup).toHaveBeenCalledWith(false);
    expect(order).toEqual(["stored", "setup"]);

    // Nothing unsaved: no second save.
    await click("Download it");
    expect(host.callsOf("set_settings")).toHaveLength(1);
    expect(onRerunSetup).toHaveBeenCalledTimes(2);

    host.handle("set_settings", () => {
      throw "The settings could not be saved.";
    });
    await change("Hold time in milliseconds", "800");
    await click("Download it");
    expect(onRerunSetup).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("alert").textContent).toBe("The settings could not be saved.");
    expect(screen.getByText("Hold time: 800 ms")).toBeTruthy();
  });

  it("offers no Download it, re-run or repair without a setup to start", async () => {
    const { change } = await mount();
    await change("Language model", "llm-gemma4-e2b");
    expect(screen.getByText("This model is not downloaded yet.")).toBeTruthy();
    expect(screen.queryByText("Download it")).toBeNull();
    expect(screen.queryByText("Re-run setup")).toBeNull();
    expect(screen.queryByText("Setup and about")).toBeNull();
  });

  it("hands the re-run, the repair, the about pages and back to the panel", async () => {
    const onRerunSetup = vi.fn();
    const onOpenAbout = vi.fn();
    const { onBack, click } = await mount({ onRerunSetup, onOpenAbout });
    await click("Re-run setup");
    await click("Repair models");
    expect(screen.getByText("Repair models").getAttribute("title")).toBe("Downloads the models again");
    await click("About and licences");
    fireEvent.click(screen.getByLabelText("Back to chat"));
    expect(onRerunSetup.mock.calls).toEqual([[false], [true]]);
    expect(onOpenAbout).toHaveBeenCalledOnce();
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("switches starting at login at once, and shows a failure", async () => {
    const { host } = await mount();
    const box = () => screen.getByLabelText("Start Tuvo when I log in") as HTMLInputElement;
    expect(box().checked).toBe(false);
    fireEvent.click(box());
    await flush(host);
    expect(box().checked).toBe(true);
    expect(host.callsOf("plugin:autostart|enable")).toHaveLength(1);
    expect(host.callsOf("set_settings")).toHaveLength(0);

    host.handle("plugin:autostart|disable", () => {
      throw "The autostart entry could not be removed.";
    });
    fireEvent.click(box());
    await flush(host);
    expect(screen.getByRole("alert").textContent).toBe("The autostart entry could not be removed.");
    expect(box().checked).toBe(true);
  });

  it("hides the login box while its state is unknown", async () => {
    await mount({}, {
      "plugin:autostart|is_enabled": () => {
        throw "no autostart";
      },
    });
    expect(screen.queryByLabelText("Start Tuvo when I log in")).toBeNull();
    expect(screen.getByText("Save")).toBeTruthy();
  });

  it("resets everything after the question: defaults, no login start, an empty word list", async () => {
    const stored = { ...copy(DEFAULT_SETTINGS), summon: { mode: "chord" as const, threshold_ms: 700, chord: "Alt+K" } };
    const { host, click } = await mount({}, { get_settings: () => stored });
    fireEvent.click(screen.getByLabelText("Start Tuvo when I log in"));
    await flush(host);
    expect(screen.getByText("Kubernetes")).toBeTruthy();

    await click("Reset everything");
    const dialog = screen.getByRole("alertdialog", { name: "Confirm reset" });
    expect(dialog.textContent).toContain(
      "Reset all settings and delete your words and your token savings history? Downloaded models are kept.",
    );
    await click("Cancel");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(host.callsOf("reset_everything")).toHaveLength(0);

    await click("Reset everything");
    await click("Yes, reset everything");
    expect(host.callsOf("reset_everything")).toHaveLength(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByText("Test the hold time")).toBeTruthy();
    expect(screen.getByText("Hold time: 400 ms")).toBeTruthy();
    expect((screen.getByLabelText("Start Tuvo when I log in") as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText("No words yet.")).toBeTruthy();
  });

  it("shows a failed reset and keeps the page as it was", async () => {
    const { click } = await mount({}, {
      reset_everything: () => {
        throw "could not register 'CommandOrControl+Shift+Y': taken";
      },
    });
    await click("Reset everything");
    await click("Yes, reset everything");
    expect(screen.getByRole("alert").textContent).toBe("could not register 'CommandOrControl+Shift+Y': taken");
    expect(screen.getByText("Kubernetes")).toBeTruthy();
  });

  it("switches starting at login off even when the view closes before the reset answers", async () => {
    const answer = deferred<unknown>();
    const { host, view, click } = await mount({}, { reset_everything: () => answer.promise });
    fireEvent.click(screen.getByLabelText("Start Tuvo when I log in"));
    await flush(host);
    await click("Reset everything");
    await click("Yes, reset everything");
    act(() => view.unmount());
    answer.resolve(copy(DEFAULT_SETTINGS));
    await flush(host);
    expect(host.callsOf("plugin:autostart|disable")).toHaveLength(1);
    expect(await host.launchAtLogin.isEnabled()).toBe(false);
  });

  it("brings the reset question into sight, without motion when reduced motion is asked for", async () => {
    const scrolls: ScrollIntoViewOptions[] = [];
    // jsdom lays nothing out and has no scrolling of its own.
    Object.defineProperty(Element.prototype, "scrollIntoView", {
      configurable: true,
      value(this: Element, options: ScrollIntoViewOptions) {
        if (this.matches('[role="alertdialog"]')) scrolls.push(options);
      },
    });
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    let reduced = false;
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)" }));
    const { click } = await mount();
    await click("Reset everything");
    expect(scrolls).toEqual([{ block: "nearest", behavior: "smooth" }]);
    await click("Cancel");
    reduced = true;
    await click("Reset everything");
    expect(scrolls.at(-1)).toEqual({ block: "nearest", behavior: "auto" });
    expect(scrolls).toHaveLength(2);
  });

  it("hands the version to the update checker, and drops answers that come after it closed", async () => {
    const devices: ((value: unknown) => void)[] = [];
    const slowDevices = () => new Promise((resolve) => devices.push(resolve));
    const first = await mount({}, { audio_list_devices: slowDevices });
    expect(screen.getByText("You have Tuvo 0.1.1.")).toBeTruthy();
    // While the view is open, a late answer shows.
    devices[0]?.([{ name: "Late Mic", is_default: true }]);
    await flush(first.host);
    expect(optionTexts("Microphone")).toContain("Late Mic (default)");

    // Once it closed, the same answer lands nowhere and breaks nothing.
    act(() => cleanup());
    const errors = vi.spyOn(console, "error");
    const second = await mount({}, { audio_list_devices: slowDevices });
    act(() => second.view.unmount());
    const updates = watchStateUpdates();
    devices[1]?.([{ name: "Late Mic", is_default: true }]);
    await flush(second.host);
    expect(devices).toHaveLength(2);
    expect(updates).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
  });
});

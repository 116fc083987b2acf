import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, type FakeHost, installHost } from "../../host";
import { flush } from "../testing/viewHost";
import { canRerunSetup, ChatPanel, hintLine } from "./ChatPanel";

let restore: (() => void) | null = null;
afterEach(() => {
  cleanup();
  restore?.();
  restore = null;
  vi.useRealTimers();
});

async function mountChat(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  let stored: unknown = { version: 1, consent: true, repair: false, steps: {} };
  const host = createFakeHost({
    label: "chat",
    commands: {
      setup_mock_enabled: () => false,
      get_notice: () => null,
      get_settings: () => ({}),
      summon_set_paused: () => null,
      get_setup_state: () => stored,
      save_setup_state: ({ state }) => {
        stored = state;
        return null;
      },
      ...commands,
    },
  });
  restore = installHost(host);
  render(<ChatPanel />);
  await flush(host);
  const intents = () =>
    host.emitted.filter((sent) => sent.event === "app:event").map((sent) => (sent.payload as { type: string }).type);
  const show = async (event: string, payload: unknown) => {
    await act(async () => {
      await host.fire(event, payload);
    });
    await flush(host);
  };
  return { host, intents, show, stored: () => stored };
}

const RESULT = {
  id: 1,
  prompt: "Task: write the summary",
  degraded: false,
  tokensIn: 1234,
  tokensOut: 6,
  tokensSaved: 1228,
  recent: [{ prompt: "Task: write the summary", at: 1 }],
};

describe("ChatPanel", () => {
  it("asks for SYNC once its listeners are registered, and mirrors the broadcasts", async () => {
    const { host, intents, show } = await mountChat();
    expect(intents()).toEqual(["SYNC"]);
    expect(host.listenerCount("app:state")).toBe(1);
    await show("app:state", { state: "recording", editing: false });
    await show("app:transcript", { segments: [{ id: 0, text: "hello" }], partial: "wor" });
    expect(document.querySelector(".chat-state")?.textContent).toBe("recording");
    expect(screen.getByText("wor")).toBeTruthy();
    expect(document.querySelector(".chat-hint")?.textContent).toBe("Y = next step · Esc = stop / hide");
  });

  it("turns keys into intents: Escape in the editor ends editing, Y on a button records", async () => {
    const { intents, show } = await mountChat();
    await show("app:state", { state: "idle", editing: false });
    await show("app:transcript", { segments: [{ id: 0, text: "hello" }], partial: "" });
    const button = screen.getByLabelText("About Tuvo");
    const y = new KeyboardEvent("keydown", { key: "y", bubbles: true, cancelable: true });
    button.dispatchEvent(y);
    expect(y.defaultPrevented).toBe(true);
    fireEvent.keyDown(button, { key: "Y", shiftKey: true });
    fireEvent.keyDown(button, { key: "y", repeat: true });
    fireEvent.click(screen.getByLabelText("Edit transcript"));
    fireEvent.keyDown(screen.getByLabelText("Transcript"), { key: "Escape" });
    fireEvent.keyDown(button, { key: "Escape" });
    await flush((await import("../../host")).currentHost() as FakeHost);
    expect(intents()).toEqual(["SYNC", "KEY_Y", "EDIT_START", "EDIT_END", "EDIT_END", "KEY_ESC"]);
  });

  it("pauses the hook and drops Y while the settings view is open", async () => {
    const { host, intents, show } = await mountChat();
    await show("app:state", { state: "idle", editing: false });
    fireEvent.click(screen.getByLabelText("Settings"));
    await flush(host);
    fireEvent.keyDown(window, { key: "y" });
    fireEvent.keyDown(window, { key: "Escape" });
    await flush(host);
    expect(intents()).toEqual(["SYNC", "KEY_ESC"]);
    expect(host.callsOf("summon_set_paused").map((call) => call.args.paused)).toEqual([false, true]);
    expect(host.emitted.filter((sent) => sent.event === "app:settings-open").map((sent) => sent.payload)).toEqual([
      false,
      true,
    ]);
    // Hidden with the settings view still selected: the hook runs again.
    await show("app:state", { state: "minimized", editing: false });
    expect(host.callsOf("summon_set_paused").at(-1)?.args.paused).toBe(false);
  });

  it("shows a notice once when it repeats the processing error", async () => {
    const { show } = await mountChat();
    await show("app:state", { state: "idle", editing: false });
    await show("app:error", { kind: "failed", message: "Making the prompt failed." });
    await show("app:notice", { message: "Making the prompt failed.", action: null });
    expect(screen.getAllByText("Making the prompt failed.")).toHaveLength(1);
    await show("app:notice", { message: "Nothing heard", action: "fix-permissions" });
    expect(screen.getByText("Fix")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(screen.queryByText("Nothing heard")).toBeNull();
  });

  it("tells what to check when Fix has no settings to open", async () => {
    const answer = "There is no setting to open on this desktop.";
    const { host, show } = await mountChat({
      open_permission_settings: () => {
        throw answer;
      },
    });
    await show("app:notice", { message: "Hold-Y needs keyboard permission.", action: "fix-permissions" });
    fireEvent.click(screen.getByText("Fix"));
    await flush(host);
    expect(host.callsOf("open_permission_settings")).toHaveLength(1);
    expect(screen.getByText(answer)).toBeTruthy();
    expect(screen.queryByText("Fix")).toBeNull();
  });

  it("celebrates a result that saved tokens once, also after a SYNC re-send", async () => {
    const { show } = await mountChat();
    await show("app:state", { state: "result", editing: false });
    await show("app:result", RESULT);
    expect(screen.getByText(/You saved ≈ 1,228 tokens by using Tuvo/)).toBeTruthy();
    fireEvent.click(screen.getByText(/You saved/));
    expect(screen.queryByText(/You saved/)).toBeNull();
    await show("app:result", RESULT);
    expect(screen.queryByText(/You saved/)).toBeNull();
    expect(document.querySelector(".chat-hint")?.textContent).toBe(hintLine(true));
  });

  it("offers the re-run of the setup only where the controller accepts it", async () => {
    const { host, intents, show, stored } = await mountChat();
    for (const state of ["recording", "processing"]) {
      await show("app:state", { state, editing: false });
      fireEvent.click(screen.getByLabelText("Settings"));
      await flush(host);
      expect(screen.queryByText("Re-run setup")).toBeNull();
      fireEvent.click(screen.getByLabelText("Back to chat"));
    }
    await show("app:state", { state: "result", editing: false });
    fireEvent.click(screen.getByLabelText("Settings"));
    await flush(host);
    fireEvent.click(screen.getByText("Re-run setup"));
    await flush(host);
    expect(intents().at(-1)).toBe("SETUP_START");
    expect(stored()).toMatchObject({ consent: true, repair: false, steps: { welcome: "pending" } });
    expect(document.querySelector("[data-root=chat]")?.getAttribute("data-view")).toBe("chat");
  });

  it("keeps the stored setup when the session moves on while a re-run is being saved", async () => {
    let release: () => void = () => undefined;
    const original = { version: 1, consent: true, repair: false, steps: { welcome: "done" } };
    let stored: unknown = original;
    let saves = 0;
    const { host, intents, show } = await mountChat({
      get_setup_state: () => stored,
      save_setup_state: async ({ state }) => {
        saves += 1;
        if (saves === 1) await new Promise<void>((done) => (release = done));
        stored = state;
        return null;
      },
    });
    await show("app:state", { state: "idle", editing: false });
    await show("app:error", { kind: "model-missing", message: "The language model is not installed on this computer." });
    fireEvent.click(screen.getByText("Open setup to install it"));
    await flush(host);
    await show("app:state", { state: "recording", editing: false });
    release();
    await flush(host);
    expect(saves).toBe(2);
    expect(stored).toEqual(original);
    expect(intents()).not.toContain("SETUP_START");
  });

  it("empties the attachments when the controller clears the session", async () => {
    const { host, show } = await mountChat();
    await show("app:state", { state: "idle", editing: false });
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(paste, { clipboardData: { files: [], getData: () => "some pasted notes" } });
    document.body.dispatchEvent(paste);
    await flush(host);
    expect(screen.getByLabelText("Remove Pasted text")).toBeTruthy();
    await show("app:attachments-clear", null);
    expect(screen.queryByLabelText("Remove Pasted text")).toBeNull();
  });

  it("ignores malformed broadcasts instead of breaking", async () => {
    const { show } = await mountChat();
    await show("app:state", { state: "result", editing: false });
    await show("app:result", { id: 1, prompt: 42, recent: "no" });
    await show("app:progress", "soon");
    await show("app:state", { state: "teleporting" });
    expect(document.querySelector(".chat-state")?.textContent).toBe("result");
    expect(screen.queryByLabelText("Prompt")).toBeNull();
    await show("app:result", { ...RESULT, recent: [{ prompt: 3 }] });
    expect(screen.getByLabelText("Prompt")).toBeTruthy();
  });

  const TIER = {
    result: "tier",
    id: "low",
    llm_model_id: "llm-a",
    llm_tag: "a:1b",
    stt_final_model_id: "stt-final-whisper-base-en",
    stt_stream_model_id: "stt-stream-zipformer-en-2023-06-26",
    installed_bytes: 3,
    disk_needed_bytes: 5,
    memory_needed_bytes: 4,
  };
  const setupCommands = (stored: unknown) => ({
    get_setup_state: () => stored,
    get_hardware_profile: () => ({ ram_bytes: 8 * 1024 ** 3, free_disk_bytes: 1e11, cpu_cores: 4, arch: "x86_64", os: "linux", gpu: { kind: "none" } }),
    select_model_tier: () => TIER,
    list_models: () => [],
  });
  const allDoneBut = (pending: string) => ({
    version: 1,
    consent: true,
    repair: false,
    steps: Object.fromEntries(["welcome", "ollama", "llm", "stt", "microphone", "summon"].map((step) => [step, step === pending ? "pending" : "done"])),
  });

  it("mounts the wizard during the setup and, at its end, sends SETUP_DONE and sets up the listener", async () => {
    const { host, intents, show } = await mountChat({ ...setupCommands(allDoneBut("summon")), summon_listener_ensure: () => null });
    await show("app:state", { state: "setup", editing: false });
    expect(screen.getByText("How you call Tuvo")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await flush(host);
    fireEvent.click(screen.getByRole("button", { name: "Start using Tuvo" }));
    await flush(host);
    expect(intents().at(-1)).toBe("SETUP_DONE");
    const order = host.calls.map((call) => call.command);
    expect(order).toContain("plugin:autostart|enable");
    expect(order.filter((command) => command === "summon_listener_ensure")).toHaveLength(1);
    expect(order.lastIndexOf("plugin:event|emit")).toBeLessThan(order.indexOf("summon_listener_ensure"));
  });

  it("keeps the wizard and its running step over Esc, and shows it again at the next summon", async () => {
    const { host, show } = await mountChat({
      ...setupCommands({ version: 1, consent: true, repair: false, steps: { welcome: "done" } }),
      ollama_status: () => ({ state: "missing" }),
      ollama_install: () => new Promise(() => undefined),
    });
    await show("app:state", { state: "setup", editing: false });
    expect(screen.getByText("Setting up the language engine")).toBeTruthy();
    await show("app:state", { state: "minimized", editing: false });
    expect((document.querySelector(".chat-body--setup") as HTMLElement).hidden).toBe(true);
    await show("app:state", { state: "setup", editing: false });
    expect(screen.getByText("Setting up the language engine")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Progress" })).toBeTruthy();
    expect(host.callsOf("ollama_install")).toHaveLength(1);
    expect(host.callsOf("get_setup_state")).toHaveLength(1);
    // Leaving the setup for the session takes the wizard down.
    await show("app:state", { state: "idle", editing: false });
    expect(document.querySelector(".chat-body--setup")).toBeNull();
  });

  it("walks the simulated setup without changing the machine", async () => {
    vi.useFakeTimers();
    const host = createFakeHost({
      label: "chat",
      commands: { setup_mock_enabled: () => true, get_notice: () => null, summon_set_paused: () => null },
    });
    restore = installHost(host);
    render(<ChatPanel />);
    const run = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    await run(10);
    await act(async () => {
      await host.fire("app:state", { state: "setup", editing: false });
    });
    await run(10);
    expect(screen.getByText("Simulated setup (development): nothing is downloaded or installed.")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await run(16_000);
    fireEvent.click(screen.getByRole("button", { name: "Allow microphone" }));
    await run(300);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await run(10);
    fireEvent.click(screen.getByRole("button", { name: "Start using Tuvo" }));
    await run(10);
    const intents = host.emitted.filter((sent) => sent.event === "app:event").map((sent) => (sent.payload as { type: string }).type);
    expect(intents.at(-1)).toBe("SETUP_DONE");
    const commands = new Set(host.calls.map((call) => call.command));
    // Only the panel's own calls (the appearance reads the settings): nothing stored, installed or started.
    expect([...commands].sort()).toEqual(["get_notice", "get_settings", "plugin:event|emit", "setup_mock_enabled", "summon_set_paused"]);
  });

  it.each([
    ["minimized", true],
    ["idle", true],
    ["result", true],
    ["setup", false],
    ["recording", false],
    ["processing", false],
  ] as const)("takes a setup re-run in %s: %s", (state, accepted) => {
    expect(canRerunSetup(state)).toBe(accepted);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../../host";
import {
  chooseSetupClient,
  createSetupClient,
  createSimulatedSetupClient,
  SIMULATED_TIER,
  type DownloadProgress,
  type PullProgress,
} from "./setupClient";

afterEach(() => {
  vi.useRealTimers();
});

const SETTINGS = { summon: { mode: "longpress-y", chord: "CommandOrControl+Shift+Y", hold_ms: 300 }, language: "en" };

function realClient(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  let settings: Record<string, unknown> = structuredClone(SETTINGS);
  const host = createFakeHost({
    label: "chat",
    version: "0.1.1",
    commands: {
      get_settings: () => settings,
      set_settings: ({ settings: next }) => {
        settings = next as Record<string, unknown>;
        return settings;
      },
      ...commands,
    },
  });
  return { host, client: createSetupClient(host), settings: () => settings };
}

describe("the real setup client", () => {
  it("maps each operation onto its command with its arguments", async () => {
    const answers: Record<string, unknown> = {
      get_setup_state: { version: 1 },
      save_setup_state: null,
      get_hardware_profile: { os: "linux" },
      select_model_tier: { result: "tier" },
      list_models: [],
      ollama_status: { state: "missing" },
      ollama_install: "/home/someone/.local/bin/ollama",
      ollama_start: "started",
      ollama_has: true,
      ollama_pull: null,
      ollama_cancel_pull: null,
      download_model: null,
      cancel_download: null,
      mic_permission_status: "unknown",
      mic_request_permission: "unknown",
      hotkey_permission_status: { accessibility: true, input_monitoring: false },
      hotkey_request_permission: { accessibility: true, input_monitoring: false },
    };
    const { host, client } = realClient(Object.fromEntries(Object.entries(answers).map(([name, value]) => [name, () => value])));
    expect(await client.getState()).toEqual({ version: 1 });
    await client.saveState({ version: 1, consent: true });
    expect(await client.hardware()).toEqual({ os: "linux" });
    expect(await client.selection()).toEqual({ result: "tier" });
    expect(await client.listModels()).toEqual([]);
    expect(await client.ollamaStatus()).toEqual({ state: "missing" });
    expect(await client.ollamaInstall()).toBeUndefined();
    expect(await client.ollamaStart()).toBeUndefined();
    expect(await client.ollamaHas("qwen3:4b")).toBe(true);
    await client.ollamaPull("qwen3:4b");
    await client.ollamaCancelPull("qwen3:4b");
    await client.downloadModel("stt-final-whisper-base-en", true);
    await client.cancelDownload("stt-final-whisper-base-en");
    expect(await client.micStatus()).toBe("unknown");
    expect(await client.micRequest()).toBe("unknown");
    expect(await client.hotkeyStatus()).toEqual({ accessibility: true, input_monitoring: false });
    expect(await client.hotkeyRequest()).toBeUndefined();
    expect(await client.appVersion()).toBe("0.1.1");
    expect(client.mock).toBe(false);
    expect(host.calls.map(({ command, args }) => [command, args])).toEqual([
      ["get_setup_state", {}],
      ["save_setup_state", { state: { version: 1, consent: true } }],
      ["get_hardware_profile", {}],
      ["select_model_tier", {}],
      ["list_models", {}],
      ["ollama_status", {}],
      ["ollama_install", { consent: true }],
      ["ollama_start", {}],
      ["ollama_has", { tag: "qwen3:4b" }],
      ["ollama_pull", { tag: "qwen3:4b" }],
      ["ollama_cancel_pull", { tag: "qwen3:4b" }],
      ["download_model", { id: "stt-final-whisper-base-en", force: true }],
      ["cancel_download", { id: "stt-final-whisper-base-en" }],
      ["mic_permission_status", {}],
      ["mic_request_permission", {}],
      ["hotkey_permission_status", {}],
      ["hotkey_request_permission", {}],
      ["plugin:app|version", {}],
    ]);
  });

  it("fails with the command's message, also for a command the back end does not know", async () => {
    const { client } = realClient({
      ollama_pull: () => {
        throw "The download was cancelled.";
      },
      download_model: () => {
        throw { kind: "download", message: "The server answered with HTTP 404." };
      },
    });
    await expect(client.ollamaPull("qwen3:4b")).rejects.toThrow("The download was cancelled.");
    await expect(client.downloadModel("x", false)).rejects.toThrow("The server answered with HTTP 404.");
    await expect(client.micRequest()).rejects.toThrow("Command mic_request_permission not found");
  });

  it("switches the summon mode keeping the other settings, and describes it", async () => {
    const { client, settings } = realClient();
    expect(await client.summonDescription()).toBe("Hold the Y key");
    await client.useChordFallback();
    expect(settings()).toEqual({ ...SETTINGS, summon: { ...SETTINGS.summon, mode: "chord" } });
    // The stored chord, unformatted.
    expect(await client.summonDescription()).toBe("CommandOrControl+Shift+Y");
    await client.useHoldY();
    expect(settings()).toEqual(SETTINGS);
  });

  it("turns the start at login on and off through the framework", async () => {
    const { host, client } = realClient();
    await client.setAutostart(true);
    expect(await host.launchAtLogin.isEnabled()).toBe(true);
    await client.setAutostart(false);
    expect(await host.launchAtLogin.isEnabled()).toBe(false);
  });

  it("passes on only the progress of the id it was asked for, and stops when told", async () => {
    const { host, client } = realClient();
    const seen: DownloadProgress[] = [];
    const pulls: PullProgress[] = [];
    const stop = client.onDownloadProgress("stt-stream-zipformer-en-2023-06-26", (progress) => seen.push(progress));
    const stopPulls = client.onPullProgress((progress) => pulls.push(progress));
    await host.settle();
    await Promise.resolve();
    await host.fire("download:progress", { id: "ollama-installer", received: 5, total: 10 });
    await host.fire("download:progress", { id: "stt-final-whisper-base-en", received: 5, total: 10 });
    await host.fire("download:progress", { id: "stt-stream-zipformer-en-2023-06-26", received: 5, total: 10 });
    await host.fire("download:progress", { id: "stt-stream-zipformer-en-2023-06-26", received: 0, total: null, phase: "unpacking" });
    await host.fire("ollama:pull", { status: "pulling manifest", completed: null, total: null });
    await host.fire("ollama:pull", { status: "pulling abc", completed: 1, total: 2 });
    expect(seen).toEqual([
      { received: 5, total: 10, phase: null },
      { received: 0, total: null, phase: "unpacking" },
    ]);
    expect(pulls).toEqual([
      { status: "pulling manifest", completed: null, total: null },
      { status: "pulling abc", completed: 1, total: 2 },
    ]);
    stop();
    stopPulls();
    await host.fire("download:progress", { id: "stt-stream-zipformer-en-2023-06-26", received: 9, total: 10 });
    expect(seen).toHaveLength(2);
    expect(host.listenerCount("download:progress")).toBe(0);
    expect(host.listenerCount("ollama:pull")).toBe(0);
  });

  it("stops a listener stopped before its registration completed, once it has", async () => {
    const { host, client } = realClient();
    const seen: DownloadProgress[] = [];
    const stop = client.onDownloadProgress("a", (progress) => seen.push(progress));
    stop();
    await host.settle();
    await new Promise((done) => setTimeout(done, 0));
    await host.fire("download:progress", { id: "a", received: 1, total: 2 });
    expect(seen).toEqual([]);
    expect(host.listenerCount("download:progress")).toBe(0);
  });
});

describe("chooseSetupClient", () => {
  it.each<[string, () => unknown, boolean]>([
    ["true", () => true, true],
    ["false", () => false, false],
    [
      "a failure",
      () => {
        throw "no";
      },
      false,
    ],
  ])("with setup_mock_enabled answering %s picks mock=%s", async (_name, answer, mock) => {
    const host = createFakeHost({ commands: { setup_mock_enabled: answer } });
    expect((await chooseSetupClient(host)).mock).toBe(mock);
  });

  it("gives a simulated setup that reports this system and touches nothing", async () => {
    const host = createFakeHost({ commands: { setup_mock_enabled: () => true } });
    const client = await chooseSetupClient(host);
    const before = host.calls.length;
    expect((await client.hardware()).os).toBe("linux");
    await client.saveState({ version: 1 });
    await client.setAutostart(true);
    await client.useChordFallback();
    expect(await client.summonDescription()).toBe("Ctrl+Shift+Y");
    expect(host.calls.length).toBe(before);
    expect(await host.launchAtLogin.isEnabled()).toBe(false);
  });
});

describe("the simulated setup client", () => {
  it("reports a 16 GiB-class computer and the mid tier", async () => {
    const client = createSimulatedSetupClient();
    expect(client.mock).toBe(true);
    expect(await client.hardware()).toEqual({
      ram_bytes: 18 * 1024 ** 3,
      free_disk_bytes: 40_000_000_000,
      cpu_cores: 8,
      arch: "aarch64",
      os: "macos",
      gpu: { kind: "apple-silicon" },
    });
    expect((await createSimulatedSetupClient({ os: "linux" }).hardware()).gpu).toEqual({ kind: "none" });
    const selection = await client.selection();
    expect(selection).toEqual(SIMULATED_TIER);
    expect(selection).not.toBe(SIMULATED_TIER);
    expect(await client.appVersion()).toBe("0.1.0-mock");
  });

  it("stores a copy of the state it is given", async () => {
    const state = { version: 1, steps: { welcome: "done" } };
    const client = createSimulatedSetupClient({ state });
    state.steps.welcome = "pending";
    expect(await client.getState()).toEqual({ version: 1, steps: { welcome: "done" } });
    const next = { version: 1, steps: { welcome: "error" } };
    await client.saveState(next);
    next.steps.welcome = "done";
    expect(await client.getState()).toEqual({ version: 1, steps: { welcome: "error" } });
    expect(await createSimulatedSetupClient().getState()).toBeNull();
  });

  it("installs Ollama in about 5 s: 180 MB in eight steps, then three phases", async () => {
    vi.useFakeTimers();
    const client = createSimulatedSetupClient();
    const seen: DownloadProgress[] = [];
    const elsewhere: DownloadProgress[] = [];
    client.onDownloadProgress("ollama-installer", (progress) => seen.push(progress));
    client.onDownloadProgress("stt-final-whisper-base-en", (progress) => elsewhere.push(progress));
    let done = false;
    void client.ollamaInstall().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(seen.slice(0, 8).map((progress) => progress.received)).toEqual(
      [1, 2, 3, 4, 5, 6, 7, 8].map((i) => Math.round((180_000_000 * i) / 8)),
    );
    expect(seen.slice(8)).toEqual(
      ["unpacking", "verifying", "installing"].map((phase) => ({ received: 0, total: null, phase })),
    );
    expect(elsewhere).toEqual([]);
    expect(await client.ollamaStatus()).toEqual({ state: "installed", path: "/Applications/Ollama.app" });
    void client.ollamaStart();
    await vi.advanceTimersByTimeAsync(250);
    expect((await client.ollamaStatus()).state).toBe("running");
  });

  it("pulls with progress to every listener, ending in success", async () => {
    vi.useFakeTimers();
    const client = createSimulatedSetupClient();
    const lines: PullProgress[] = [];
    client.onPullProgress((line) => lines.push(line));
    const pull = client.ollamaPull("qwen3:4b");
    await vi.advanceTimersByTimeAsync(2_000);
    await pull;
    expect(lines).toHaveLength(9);
    expect(lines[7]).toEqual({ status: "pulling model", completed: 2_497_293_316, total: 2_497_293_316 });
    expect(lines[8]?.status).toBe("success");
    expect(await client.ollamaHas("qwen3:4b")).toBe(true);
    expect(await client.ollamaHas("other")).toBe(false);
  });

  it("fails the named operation once with the simulated network failure", async () => {
    const client = createSimulatedSetupClient({ delayMs: 1, failOnce: "ollamaPull" });
    await expect(client.ollamaPull("qwen3:4b")).rejects.toThrow(
      "Simulated network failure while doing ollamaPull. (Mock setup.)",
    );
    await expect(client.ollamaPull("qwen3:4b")).resolves.toBeUndefined();
  });

  it("sees a cancel within one wait, and forgets a cancel made before the transfer", async () => {
    vi.useFakeTimers();
    const client = createSimulatedSetupClient();
    await client.cancelDownload("stt-final-whisper-base-en");
    const download = client.downloadModel("stt-final-whisper-base-en", false);
    await vi.advanceTimersByTimeAsync(600);
    const pull = client.ollamaPull("qwen3:4b");
    const outcome = pull.then(
      () => "done",
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(300);
    await client.ollamaCancelPull("qwen3:4b");
    await vi.advanceTimersByTimeAsync(250);
    expect(await outcome).toBe("The download was cancelled.");
    await vi.advanceTimersByTimeAsync(3_000);
    await download;
    const models = await client.listModels();
    expect(models.map((model) => [model.id, model.installed])).toEqual([
      ["stt-stream-zipformer-en-2023-06-26", false],
      ["stt-final-whisper-base-en", true],
      ["llm-qwen3-4b-instruct-2507", false],
    ]);
  });

  it("grants the permissions it is asked for, after a wait", async () => {
    vi.useFakeTimers();
    const client = createSimulatedSetupClient();
    expect(await client.micStatus()).toBe("not-determined");
    const answer = client.micRequest();
    await vi.advanceTimersByTimeAsync(250);
    expect(await answer).toBe("authorized");
    expect(await client.hotkeyStatus()).toEqual({ accessibility: false, input_monitoring: false });
    const request = client.hotkeyRequest();
    await vi.advanceTimersByTimeAsync(250);
    await request;
    expect(await client.hotkeyStatus()).toEqual({ accessibility: true, input_monitoring: true });
    await client.useChordFallback();
    expect(await client.summonDescription()).toBe("Cmd+Shift+Y");
    await client.useHoldY();
    expect(await client.summonDescription()).toBe("Hold the Y key");
  });
});

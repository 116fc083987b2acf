import { describe, expect, it, vi } from "vitest";
import {
  createSimulatedSetupClient,
  SIMULATED_TIER,
  type DownloadProgress,
  type HardwareProfile,
  type MicStatus,
  type PullProgress,
  type SetupClient,
} from "./setupClient";
import {
  ACCESSIBILITY_MISSING_TEXT,
  downloadProgressReporter,
  MICROPHONE_DENIED_TEXT,
  pullStatusLabel,
  setupSteps,
  type SetupProgress,
  type SetupStepContext,
} from "./steps";

const LINUX: HardwareProfile = {
  ram_bytes: 16 * 1024 ** 3,
  free_disk_bytes: 100_000_000_000,
  cpu_cores: 8,
  arch: "x86_64",
  os: "linux",
  gpu: { kind: "none" },
};
const MACOS: HardwareProfile = { ...LINUX, arch: "aarch64", os: "macos", gpu: { kind: "apple-silicon" } };

/** A client whose every operation is recorded; `overrides` replace the simulated answers. */
function recordingClient(overrides: Partial<SetupClient> = {}) {
  const calls: string[] = [];
  const base: SetupClient = { ...createSimulatedSetupClient({ delayMs: 1 }), ...overrides };
  const client = Object.fromEntries(
    Object.entries(base).map(([name, value]) =>
      typeof value === "function"
        ? [
            name,
            (...args: unknown[]) => {
              const shown = args.map((arg) => (typeof arg === "function" ? "callback" : JSON.stringify(arg)));
              calls.push(args.length ? `${name}(${shown.join(", ")})` : name);
              return (value as (...a: unknown[]) => unknown)(...args);
            },
          ]
        : [name, value],
    ),
  ) as unknown as SetupClient;
  return { client, calls };
}

function contextFor(api: SetupClient, options: { hardware?: HardwareProfile; repair?: boolean; clock?: number[] } = {}) {
  const reports: SetupProgress[] = [];
  let tick = 0;
  const context: SetupStepContext = {
    api,
    tier: { ...SIMULATED_TIER },
    hardware: options.hardware ?? LINUX,
    repair: options.repair ?? false,
    report: (progress) => reports.push(progress),
    now: () => options.clock?.[Math.min(tick++, options.clock.length - 1)] ?? 0,
  };
  return { context, reports };
}

describe("downloadProgressReporter", () => {
  it("reports bytes with a rate, then the phases as finishing work", () => {
    const { context, reports } = contextFor(recordingClient().client, { clock: [0, 1_000, 2_000] });
    const report = downloadProgressReporter(context, "Downloading Ollama");
    const feed: DownloadProgress[] = [
      { received: 0, total: 4_000_000, phase: null },
      { received: 2_000_000, total: 4_000_000, phase: null },
      { received: 4_000_000, total: 4_000_000, phase: null },
      { received: 0, total: null, phase: "unpacking" },
      { received: 0, total: null, phase: "verifying" },
      { received: 0, total: null, phase: "installing" },
      { received: 0, total: null, phase: "toString" },
    ];
    feed.forEach(report);
    expect(reports).toEqual([
      { label: "Downloading Ollama", received: 0, total: 4_000_000, bytesPerSecond: null },
      { label: "Downloading Ollama", received: 2_000_000, total: 4_000_000, bytesPerSecond: 2_000_000 },
      { label: "Finishing up: downloading ollama", received: 4_000_000, total: null, bytesPerSecond: null, finishing: true },
      { label: "Unpacking: downloading ollama", received: 0, total: null, bytesPerSecond: null, finishing: true },
      { label: "Checking it is genuine: downloading ollama", received: 0, total: null, bytesPerSecond: null, finishing: true },
      { label: "Installing: downloading ollama", received: 0, total: null, bytesPerSecond: null, finishing: true },
      { label: "Finishing up: downloading ollama", received: 0, total: null, bytesPerSecond: null, finishing: true },
    ]);
  });

  it("without a total gives no percentage, and a rate once two reports lie 250 ms apart", () => {
    const { context, reports } = contextFor(recordingClient().client, { clock: [0, 200, 500] });
    const report = downloadProgressReporter(context, "Accuracy model");
    for (const received of [0, 100_000, 500_000]) report({ received, total: null, phase: null });
    expect(reports.map((entry) => entry.bytesPerSecond)).toEqual([null, null, 1_000_000]);
    expect(reports.every((entry) => entry.total === null && !entry.finishing)).toBe(true);
  });
});

describe("pullStatusLabel", () => {
  it.each([
    ["pulling manifest", "Contacting the model library"],
    ["pulling 6a0746a1ec1a", "Downloading the language model"],
    ["verifying sha256 digest", "Checking it is genuine"],
    ["writing manifest", "Finishing up"],
    ["success", "Done"],
    ["removing any unused layers", "Removing any unused layers"],
  ])("%s -> %s", (status, label) => {
    expect(pullStatusLabel(status)).toBe(label);
  });
});

describe("the ollama step", () => {
  it("installs a missing Ollama with progress and phases, then starts it", async () => {
    const { client, calls } = recordingClient();
    const { context, reports } = contextFor(client);
    expect(await setupSteps.ollama.detect(context)).toBe(false);
    await setupSteps.ollama.run(context);
    expect(calls).toEqual([
      "ollamaStatus",
      "ollamaStatus",
      'onDownloadProgress("ollama-installer", callback)',
      "ollamaInstall",
      "ollamaStatus",
      "ollamaStart",
      "ollamaStatus",
    ]);
    const labels = [...new Set(reports.map((entry) => entry.label))];
    expect(labels).toEqual([
      "Downloading Ollama",
      "Finishing up: downloading ollama",
      "Unpacking: downloading ollama",
      "Checking it is genuine: downloading ollama",
      "Installing: downloading ollama",
      "Starting Ollama",
    ]);
    expect(reports.filter((entry) => entry.label === "Downloading Ollama").at(-1)?.received).toBe(157_500_000);
    expect(await setupSteps.ollama.detect(context)).toBe(true);
  });

  it("starts an installed Ollama with a busy report", async () => {
    const { client, calls } = recordingClient();
    const states = [{ state: "installed", path: "/usr/local/bin/ollama" }, { state: "running", version: "0.9.0" }];
    client.ollamaStatus = async () => states.shift() as never;
    const { context, reports } = contextFor(client);
    await setupSteps.ollama.run(context);
    expect(reports).toEqual([{ label: "Starting Ollama", received: 0, total: null, bytesPerSecond: null }]);
    expect(calls).toEqual(["ollamaStart"]);
  });

  it("fails when Ollama is still not running after the start", async () => {
    const { client } = recordingClient({ ollamaStatus: async () => ({ state: "installed", path: "/x" }) });
    await expect(setupSteps.ollama.run(contextFor(client).context)).rejects.toThrow(
      "Ollama did not start. Please try again.",
    );
  });

  it("fails with the install's message and stops listening", async () => {
    let listening = 0;
    const { client } = recordingClient({
      ollamaInstall: async () => {
        throw new Error("The downloaded installer did not pass the security check (no digest), so it was not installed.");
      },
      onDownloadProgress: () => {
        listening += 1;
        return () => (listening -= 1);
      },
    });
    await expect(setupSteps.ollama.run(contextFor(client).context)).rejects.toThrow(/did not pass the security check/);
    expect(listening).toBe(0);
  });
});

describe("the llm step", () => {
  function pullClient(lines: Partial<PullProgress>[], overrides: Partial<SetupClient> = {}) {
    let callback: ((progress: PullProgress) => void) | null = null;
    let stopped = false;
    return recordingClient({
      ollamaStatus: async () => ({ state: "running", version: "0.9.0" }),
      onPullProgress: (next) => {
        callback = next;
        return () => (stopped = true);
      },
      ollamaPull: async () => {
        for (const line of lines) callback?.({ status: "", completed: null, total: null, ...line });
        expect(stopped).toBe(false);
      },
      ...overrides,
    });
  }

  it("turns pull lines into reports", async () => {
    const { client } = pullClient([
      { status: "pulling manifest" },
      { status: "pulling 6a0746a1ec1a", completed: 1_000_000, total: 2_000_000 },
      { status: "" },
      { status: "success" },
    ]);
    const { context, reports } = contextFor(client);
    await setupSteps.llm.run(context);
    expect(reports).toEqual([
      { label: "Contacting the model library", received: 0, total: null, bytesPerSecond: null, finishing: true },
      { label: "Downloading the language model", received: 1_000_000, total: 2_000_000, bytesPerSecond: null, finishing: false },
      { label: "Done", received: 0, total: null, bytesPerSecond: null, finishing: true },
    ]);
  });

  it.each([
    [false, true, true],
    [true, true, false],
    [false, false, false],
  ])("repair %s, model present %s: detect is %s", async (repair, present, detected) => {
    const { client, calls } = pullClient([], { ollamaHas: async () => present });
    expect(await setupSteps.llm.detect(contextFor(client, { repair }).context)).toBe(detected);
    expect(calls.some((call) => call.startsWith("ollamaPull"))).toBe(false);
  });

  it("starts Ollama first when it is not running", async () => {
    const { client, calls } = recordingClient();
    await client.ollamaInstall();
    calls.length = 0;
    await setupSteps.llm.run(contextFor(client).context);
    expect(calls.slice(0, 4)).toEqual(["ollamaStatus", "ollamaStatus", "ollamaStart", "ollamaStatus"]);
    expect(calls).toContain(`ollamaPull(${JSON.stringify(SIMULATED_TIER.llm_tag)})`);
  });
});

describe("the stt step", () => {
  const stream = SIMULATED_TIER.stt_stream_model_id;
  const final = SIMULATED_TIER.stt_final_model_id;

  it.each<[string, boolean, string[], string[], boolean]>([
    ["only the live model installed", false, [stream], [`downloadModel("${final}", false)`], false],
    ["both installed, repair", true, [stream, final], [`downloadModel("${stream}", true)`, `downloadModel("${final}", true)`], false],
    ["both installed", false, [stream, final], [], true],
    ["none installed", false, [], [`downloadModel("${stream}", false)`, `downloadModel("${final}", false)`], false],
  ])("%s", async (_name, repair, installed, downloads, detected) => {
    const { client, calls } = recordingClient({
      listModels: async () => [stream, final].map((id) => ({ id, kind: "stt", size_bytes: 1, installed: installed.includes(id) })),
    });
    const { context, reports } = contextFor(client, { repair });
    expect(await setupSteps.stt.detect(context)).toBe(detected);
    await setupSteps.stt.run(context);
    expect(calls.filter((call) => call.startsWith("downloadModel"))).toEqual(downloads);
    const labels = new Set(reports.map((entry) => entry.label));
    if (downloads.length === 2) expect([...labels]).toEqual(expect.arrayContaining(["Live speech model", "Accuracy model", "Unpacking: accuracy model"]));
  });

  it("ends at the first failure, keeping the model already downloaded", async () => {
    const { client, calls } = recordingClient({
      downloadModel: async (id) => {
        if (id === final) throw new Error("The server answered with HTTP 503.");
      },
    });
    await expect(setupSteps.stt.run(contextFor(client).context)).rejects.toThrow("The server answered with HTTP 503.");
    expect(calls.filter((call) => call.startsWith("downloadModel"))).toHaveLength(2);
  });
});

describe("the microphone step", () => {
  it.each<[MicStatus, string | null]>([
    ["authorized", null],
    ["unknown", null],
    ["denied", MICROPHONE_DENIED_TEXT],
    ["restricted", MICROPHONE_DENIED_TEXT],
    ["not-determined", "No answer to the microphone question yet. Press Try again."],
  ])("an answer %s", async (answer, failure) => {
    const { client } = recordingClient({ micRequest: async () => answer });
    const running = setupSteps.microphone.run(contextFor(client).context);
    if (failure) await expect(running).rejects.toThrow(failure);
    else await expect(running).resolves.toBeUndefined();
  });

  it("detects only an authorized microphone", async () => {
    for (const [status, detected] of [
      ["authorized", true],
      ["unknown", false],
      ["not-determined", false],
    ] as const) {
      const { client } = recordingClient({ micStatus: async () => status });
      expect(await setupSteps.microphone.detect(contextFor(client).context)).toBe(detected);
    }
  });
});

describe("the summon step", () => {
  it("does nothing away from macOS", async () => {
    const { client, calls } = recordingClient();
    const { context } = contextFor(client, { hardware: LINUX });
    expect(await setupSteps.summon.detect(context)).toBe(false);
    await setupSteps.summon.run(context);
    expect(calls).toEqual([]);
  });

  it("on macOS asks for Accessibility, then uses hold-Y", async () => {
    const { client, calls } = recordingClient();
    const { context } = contextFor(client, { hardware: MACOS });
    expect(await setupSteps.summon.detect(context)).toBe(false);
    await setupSteps.summon.run(context);
    expect(calls).toEqual(["hotkeyStatus", "hotkeyStatus", "hotkeyRequest", "hotkeyStatus", "useHoldY"]);
    expect(await setupSteps.summon.detect(context)).toBe(true);
  });

  it("on macOS fails when Accessibility is still missing", async () => {
    const useHoldY = vi.fn(async () => undefined);
    const { client } = recordingClient({ hotkeyRequest: async () => undefined, useHoldY });
    await expect(setupSteps.summon.run(contextFor(client, { hardware: MACOS }).context)).rejects.toThrow(
      ACCESSIBILITY_MISSING_TEXT,
    );
    expect(useHoldY).not.toHaveBeenCalled();
  });
});

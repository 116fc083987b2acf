import { describe, expect, it, vi } from "vitest";
import { defaultSetupState, SETUP_STEP_ORDER, withConsent, withStepState, type SetupState } from "../../setup/state";
import { createSimulatedSetupClient, SIMULATED_TIER, type SetupClient, type SimulatedSetupOptions } from "./setupClient";
import {
  downloadBytes,
  progressLine,
  progressPercent,
  setupDetailsText,
  stepMark,
  SetupWizardSession,
  type WizardSnapshot,
} from "./wizardSession";

interface Held<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(failure: unknown): void;
}

function held<T = void>(): Held<T> {
  let resolve: (value: T) => void = () => undefined;
  let reject: (failure: unknown) => void = () => undefined;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const done = (...steps: string[]) => Object.fromEntries(SETUP_STEP_ORDER.map((step) => [step, steps.includes(step) ? "done" : "pending"]));

/** A simulated client (1 ms waits) with some operations replaced and every call counted. */
function clientWith(overrides: Partial<SetupClient> = {}, options: SimulatedSetupOptions = {}) {
  const counts = new Map<string, number>();
  const saved: SetupState[] = [];
  const base: SetupClient = { ...createSimulatedSetupClient({ delayMs: 1, os: "linux", ...options }), ...overrides };
  const client = { ...base } as SetupClient;
  for (const [name, value] of Object.entries(base)) {
    if (typeof value !== "function") continue;
    (client as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
      counts.set(name, (counts.get(name) ?? 0) + 1);
      if (name === "saveState") saved.push(args[0] as SetupState);
      return (value as (...a: unknown[]) => unknown)(...args);
    };
  }
  return { client, count: (name: keyof SetupClient) => counts.get(name) ?? 0, saved };
}

function start(client: SetupClient, onFinished = vi.fn()) {
  const session = new SetupWizardSession({ client, now: () => 0, onFinished });
  session.load();
  return { session, onFinished };
}

/** Waits until the snapshot satisfies `test`. */
async function until(session: SetupWizardSession, test: (snapshot: WizardSnapshot) => boolean, ms = 2_000) {
  const deadline = Date.now() + ms;
  while (!test(session.snapshot())) {
    if (Date.now() > deadline) throw new Error(`timed out in ${JSON.stringify(session.snapshot().document?.steps)}`);
    await new Promise((next) => setTimeout(next, 1));
  }
  return session.snapshot();
}

const stepOf = (snapshot: WizardSnapshot) => {
  const steps = snapshot.document?.steps;
  return steps ? (SETUP_STEP_ORDER.find((step) => steps[step] !== "done") ?? "done") : null;
};
const idleOn = (step: string) => (snapshot: WizardSnapshot) => stepOf(snapshot) === step && snapshot.running === null;

describe("loading", () => {
  it("normalises the stored document and keeps the facts and the tier", async () => {
    const { client } = clientWith({}, { state: { consent: false, steps: done("welcome", "ollama") } });
    const { session } = start(client);
    const snapshot = await until(session, (s) => s.document !== null);
    expect(snapshot.document).toEqual(defaultSetupState());
    expect(snapshot.tier).toEqual(SIMULATED_TIER);
    expect(snapshot.facts?.version).toBe("0.1.0-mock");
  });

  it("shows a failed load, redacted, and loads again on Try again", async () => {
    let fail = true;
    const { client } = clientWith({
      hardware: async () => {
        if (fail) throw "could not read /home/someone/.local/share/tuvo";
        return createSimulatedSetupClient().hardware();
      },
    });
    const { session } = start(client);
    expect((await until(session, (s) => s.loadFailure !== null)).loadFailure).toBe("could not read ~/.local/share/tuvo");
    fail = false;
    session.load();
    expect(session.snapshot().loadFailure).toBeNull();
    const snapshot = await until(session, (s) => s.document !== null);
    expect(snapshot.loadFailure).toBeNull();
    expect(snapshot.facts?.hardware.os).toBe("macos");
  });

  it("drops answers that arrive after it was taken down", async () => {
    const state = held<unknown>();
    const { client, count } = clientWith({ getState: () => state.promise });
    const { session } = start(client);
    session.dispose();
    state.resolve({ consent: true, steps: done("welcome") });
    await new Promise((next) => setTimeout(next, 10));
    expect(session.snapshot().document).toBeNull();
    expect(count("ollamaStatus")).toBe(0);
  });
});

describe("the automatic start", () => {
  it("resumes a stored running step at once", async () => {
    const { client, count } = clientWith(
      { ollamaStatus: async () => ({ state: "running", version: "1" }) },
      { state: { consent: true, steps: { ...done("welcome", "ollama"), llm: "running" } } },
    );
    const { session } = start(client);
    await until(session, (s) => s.running === "llm");
    expect(count("ollamaPull")).toBe(1);
  });

  it("runs the engine and both models after Continue, then only looks at the microphone", async () => {
    const { client, count, saved } = clientWith();
    const { session } = start(client);
    await until(session, idleOn("welcome"));
    expect(count("ollamaInstall")).toBe(0);
    session.agree();
    await until(session, idleOn("microphone"), 5_000);
    expect([count("ollamaInstall"), count("ollamaStart"), count("ollamaPull"), count("downloadModel")]).toEqual([1, 1, 1, 2]);
    expect(count("micStatus")).toBe(1);
    expect(count("micRequest")).toBe(0);
    expect(saved.map((state) => Object.values(state.steps).join(","))).toEqual([
      "done,pending,pending,pending,pending,pending",
      "done,running,pending,pending,pending,pending",
      "done,done,pending,pending,pending,pending",
      "done,done,running,pending,pending,pending",
      "done,done,done,pending,pending,pending",
      "done,done,done,running,pending,pending",
      "done,done,done,done,pending,pending",
    ]);
    // The buttons run the permission steps; on Linux the summon step has nothing to ask.
    await session.runStep("microphone");
    await until(session, idleOn("summon"));
    expect(count("hotkeyRequest")).toBe(0);
    await session.runStep("summon");
    const end = await until(session, (s) => stepOf(s) === "done" && s.summonText !== "");
    expect(end.summonText).toBe("Hold the Y key");
  });

  it.each<[string, SimulatedSetupOptions["os"], boolean, boolean, string]>([
    ["the microphone not yet allowed", "linux", false, false, "microphone"],
    ["the microphone allowed", "linux", true, false, "summon"],
    ["both permissions on macOS", "macos", true, true, "done"],
  ])("with everything installed and %s, stops on %s", async (_name, os, mic, accessibility, stop) => {
    const installed = (await createSimulatedSetupClient().listModels()).map((model) => ({ ...model, installed: true }));
    const { client, count } = clientWith(
      {
        ollamaStatus: async () => ({ state: "running", version: "1" }),
        ollamaHas: async () => true,
        listModels: async () => installed,
        micStatus: async () => (mic ? "authorized" : "not-determined"),
        hotkeyStatus: async () => ({ accessibility, input_monitoring: accessibility }),
      },
      { os },
    );
    const { session } = start(client);
    await until(session, idleOn("welcome"));
    session.agree();
    await until(session, idleOn(stop));
    await new Promise((next) => setTimeout(next, 20));
    expect(stepOf(session.snapshot())).toBe(stop);
    expect([count("ollamaInstall"), count("ollamaPull"), count("downloadModel"), count("micRequest"), count("hotkeyRequest")]).toEqual([0, 0, 0, 0, 0]);
  });

  it("fetches everything again in a repair run", async () => {
    const installed = (await createSimulatedSetupClient().listModels()).map((model) => ({ ...model, installed: true }));
    const downloads: [string, boolean][] = [];
    const { client, count } = clientWith(
      {
        ollamaStatus: async () => ({ state: "running", version: "1" }),
        ollamaHas: async () => true,
        listModels: async () => installed,
        downloadModel: async (id, force) => {
          downloads.push([id, force]);
        },
      },
      { state: { consent: true, repair: true, steps: done("welcome") } },
    );
    const { session } = start(client);
    await until(session, idleOn("microphone"));
    expect(count("ollamaPull")).toBe(1);
    expect(downloads).toEqual([
      [SIMULATED_TIER.stt_stream_model_id, true],
      [SIMULATED_TIER.stt_final_model_id, true],
    ]);
  });

  it("starts nothing while a failure is held, and Try again runs the step in full", async () => {
    const { client, count } = clientWith({}, { failOnce: "ollamaPull", state: { consent: true, steps: done("welcome") } });
    const { session } = start(client);
    const failed = await until(session, (s) => s.failure !== null);
    expect(failed.failure).toEqual({ step: "llm", message: "Simulated network failure while doing ollamaPull. (Mock setup.)" });
    expect(failed.document?.steps.llm).toBe("error");
    await new Promise((next) => setTimeout(next, 20));
    expect(count("ollamaPull")).toBe(1);
    expect(count("downloadModel")).toBe(0);
    session.tryAgain();
    expect(session.snapshot().failure).toBeNull();
    await until(session, idleOn("microphone"));
    expect(count("ollamaPull")).toBe(2);
  });

  it("turns a cancelled pull into a failure with the pull's message", async () => {
    const { client } = clientWith({}, { delayMs: 20, state: { consent: true, steps: done("welcome", "ollama") } });
    const { session } = start(client);
    await until(session, (s) => s.progress?.label === "Downloading the language model");
    session.cancel();
    const failed = await until(session, (s) => s.failure !== null);
    expect(failed.failure).toEqual({ step: "llm", message: "The download was cancelled." });
    expect(failed.running).toBeNull();
    expect(failed.progress).toBeNull();
  });
});

describe("one step at a time", () => {
  it("refuses a second start from the buttons while a step runs", async () => {
    const pull = held();
    const { client, count } = clientWith(
      { ollamaStatus: async () => ({ state: "running", version: "1" }), ollamaPull: () => pull.promise },
      { state: { consent: true, steps: done("welcome", "ollama") } },
    );
    const { session } = start(client);
    await until(session, (s) => s.running === "llm");
    await Promise.all([session.runStep("llm"), session.runStep("stt"), session.runStep("microphone"), session.skipSummon()]);
    session.tryAgain();
    session.agree();
    expect(count("ollamaPull")).toBe(1);
    expect(count("listModels")).toBe(1);
    expect([count("micRequest"), count("useChordFallback")]).toEqual([0, 0]);
    pull.resolve();
    await until(session, idleOn("microphone"));
  });

  it("the summon skip waits for a running step and the step waits for the skip", async () => {
    const request = held();
    const fallback = held();
    let mode = "longpress-y";
    const { client, count } = clientWith(
      {
        hotkeyRequest: () => request.promise,
        useChordFallback: async () => {
          await fallback.promise;
          mode = "chord";
        },
        useHoldY: async () => {
          mode = "longpress-y";
        },
        summonDescription: async () => (mode === "chord" ? "Cmd+Shift+Y" : "Hold the Y key"),
      },
      { os: "macos", state: { consent: true, steps: done("welcome", "ollama", "llm", "stt", "microphone") } },
    );
    const { session } = start(client);
    await until(session, idleOn("summon"));
    // "Turn on hold-Y" is waiting for the prompt: the skip is refused.
    const turnOn = session.runStep("summon");
    await until(session, (s) => s.running === "summon");
    await session.skipSummon();
    expect(count("useChordFallback")).toBe(0);
    request.resolve();
    await turnOn;
    // The prompt went unanswered: the step failed, and now the skip takes the guard.
    expect(session.snapshot().failure?.step).toBe("summon");
    const skip = session.skipSummon();
    expect(session.snapshot().running).toBe("summon");
    await session.runStep("summon");
    expect(count("hotkeyRequest")).toBe(1);
    fallback.resolve();
    await skip;
    const snapshot = await until(session, (s) => s.summonText !== "");
    expect(snapshot.failure).toBeNull();
    expect(snapshot.document?.steps.summon).toBe("done");
    expect(mode).toBe("chord");
    expect(snapshot.summonText).toBe("Cmd+Shift+Y");
    expect(count("useHoldY")).toBe(0);
  });

  it("a failed skip changes nothing", async () => {
    const { client } = clientWith(
      {
        useChordFallback: async () => {
          throw new Error("'Ctrl+Shift+Y' could not be registered");
        },
      },
      { os: "macos", state: { consent: true, steps: done("welcome", "ollama", "llm", "stt", "microphone") } },
    );
    const { session } = start(client);
    const before = await until(session, idleOn("summon"));
    await session.skipSummon();
    expect(session.snapshot().document).toEqual(before.document);
    expect(session.snapshot().running).toBeNull();
  });
});

describe("late results", () => {
  it("are built on the newest document", async () => {
    const pull = held();
    const { client, saved } = clientWith(
      { ollamaStatus: async () => ({ state: "running", version: "1" }), ollamaPull: () => pull.promise },
      { state: { consent: true, steps: done("welcome", "ollama") } },
    );
    const { session } = start(client);
    await until(session, (s) => s.running === "llm");
    pull.reject(new Error("Cannot reach Ollama: the connection broke"));
    const failed = await until(session, (s) => s.failure !== null);
    expect(failed.document?.steps).toEqual({ ...done("welcome", "ollama"), llm: "error" });
    expect(saved.at(-1)).toEqual(failed.document);
  });

  it("reach the store in the order they were made, however slowly it answers", async () => {
    let stored: unknown = null;
    const { client } = clientWith({
      saveState: async (state) => {
        // The save of the running speech models answers after the one that marks them done.
        const running = (state as SetupState).steps.stt === "running";
        await new Promise((next) => setTimeout(next, running ? 50 : 1));
        stored = state;
      },
    });
    const { session } = start(client);
    await until(session, idleOn("welcome"));
    session.agree();
    await until(session, idleOn("microphone"), 5_000);
    await new Promise((next) => setTimeout(next, 60));
    expect(stored).toEqual(session.snapshot().document);
  });

  it("of a wizard that was taken down save nothing over a newer one", async () => {
    const install = held();
    let installs = 0;
    const shared = clientWith(
      {
        ollamaInstall: () => (++installs === 1 ? install.promise : Promise.resolve()),
        ollamaStatus: async () => (installs >= 2 ? { state: "running", version: "1" } : { state: "missing" }),
      },
      { state: { consent: true, steps: done("welcome") } },
    );
    const first = start(shared.client).session;
    await until(first, (s) => s.running === "ollama");
    first.dispose();
    const second = start(shared.client).session;
    await until(second, idleOn("microphone"), 5_000);
    const newest = shared.saved.at(-1);
    install.reject(new Error("Installing Ollama failed: late"));
    await new Promise((next) => setTimeout(next, 20));
    expect(shared.saved.at(-1)).toBe(newest);
    expect(newest?.steps.stt).toBe("done");
  });
});

describe("the end", () => {
  it("sets the start at login, then finishes once; a failed setAutostart is ignored", async () => {
    const autostart: boolean[] = [];
    const { client } = clientWith(
      {
        setAutostart: async (enabled) => {
          autostart.push(enabled);
          throw new Error("no autostart");
        },
        summonDescription: async () => {
          throw new Error("no settings");
        },
      },
      { state: { consent: true, steps: done(...SETUP_STEP_ORDER) } },
    );
    const { session, onFinished } = start(client);
    await until(session, (s) => s.document !== null);
    await new Promise((next) => setTimeout(next, 5));
    expect(session.snapshot().summonText).toBe("");
    await Promise.all([session.finish(false), session.finish(true)]);
    expect(session.snapshot().finishing).toBe(true);
    expect(autostart).toEqual([false]);
    expect(onFinished).toHaveBeenCalledTimes(1);
  });
});

describe("the wizard's texts and marks", () => {
  const hardware = { ram_bytes: 16 * 1024 ** 3, free_disk_bytes: 1, cpu_cores: 8, arch: "aarch64", os: "macos", gpu: { kind: "apple-silicon" } };

  it("Copy details gives six lines, the path redacted", () => {
    const text = setupDetailsText(
      { step: "stt", message: "could not write /Users/someone/Library/tuvo/models and /home/else/x" },
      "0.1.1",
      hardware,
      { ...SIMULATED_TIER },
    );
    expect(text.split("\n")).toEqual([
      "Tuvo setup details",
      "step: stt",
      "error: could not write ~/Library/tuvo/models and ~/x",
      "app version: 0.1.1",
      "system: macos aarch64, 16 GB memory",
      "model tier: mid",
    ]);
    expect(setupDetailsText({ step: "ollama", message: "x" }, null, null, null).split("\n").slice(3)).toEqual([
      "app version: unknown",
      "system: unknown",
      "model tier: unknown",
    ]);
  });

  it("marks each step by its state, the running step and the held failure", () => {
    let document = withConsent(defaultSetupState(), true);
    document = withStepState(withStepState(document, "ollama", "done"), "llm", "error");
    document = withStepState(document, "stt", "running");
    const marks = (running: Parameters<typeof stepMark>[2], failure: Parameters<typeof stepMark>[3]) =>
      SETUP_STEP_ORDER.map((step) => stepMark(step, document, running, failure).mark).join("");
    expect(marks(null, null)).toBe("✓✓!…○○");
    expect(marks("microphone", { step: "summon", message: "x" })).toBe("✓✓!……!");
    expect(stepMark("welcome", document, null, null)).toEqual({ mark: "✓", label: "done" });
    expect(stepMark("stt", document, null, null).label).toBe("in progress");
    expect(stepMark("llm", document, null, null).label).toBe("needs attention");
    expect(stepMark("summon", document, null, null).label).toBe("not started");
  });

  it.each([
    [{ label: "Downloading Ollama", received: 90_000_000, total: 180_000_000, bytesPerSecond: 2_000_000 }, 50, "Downloading Ollama · 50% · 90 MB of 180 MB · 2.0 MB/s"],
    [{ label: "Accuracy model", received: 1_500_000, total: null, bytesPerSecond: null }, null, "Accuracy model"],
    [{ label: "Unpacking: accuracy model", received: 0, total: null, bytesPerSecond: null, finishing: true }, null, "Unpacking: accuracy model…"],
    [{ label: "Done", received: 10, total: 10, bytesPerSecond: null, finishing: true }, null, "Done…"],
  ])("progress %j: %s%%, %s", (progress, percent, line) => {
    expect(progressPercent(progress)).toBe(percent);
    expect(progressLine(progress)).toBe(line);
  });

  it("sums the download of the tier's three models as the catalogue lists them", async () => {
    const models = await createSimulatedSetupClient().listModels();
    expect(downloadBytes({ ...SIMULATED_TIER }, models)).toBe(310_414_022 + 208_576_005 + 2_497_293_316);
    expect(downloadBytes({ ...SIMULATED_TIER }, models.slice(0, 1))).toBe(310_414_022);
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETUP_STEP_ORDER } from "../../setup/state";
import { createSimulatedSetupClient, type SetupClient, type SimulatedSetupOptions } from "./setupClient";
import { SetupWizard } from "./SetupWizard";

const writeText = vi.fn(async (_text: string) => undefined);

beforeEach(() => {
  writeText.mockReset();
  writeText.mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const done = (...steps: string[]) => Object.fromEntries(SETUP_STEP_ORDER.map((step) => [step, steps.includes(step) ? "done" : "pending"]));
const WAIT = { timeout: 3_000 };

function mount(options: SimulatedSetupOptions = {}, overrides: Partial<SetupClient> = {}, withAbout = true) {
  const base = createSimulatedSetupClient({ delayMs: 1, ...options });
  const saves: unknown[] = [];
  const client: SetupClient = {
    ...base,
    saveState: async (state) => {
      saves.push(state);
      await base.saveState(state);
    },
    ...overrides,
  };
  const onFinished = vi.fn();
  const onOpenAbout = vi.fn();
  render(<SetupWizard client={client} onFinished={onFinished} onOpenAbout={withAbout ? onOpenAbout : undefined} />);
  return { client, saves, onFinished, onOpenAbout };
}

/** The marks of the list of steps, by their accessible labels. */
function marks(): string[] {
  const list = screen.getByRole("list", { name: "Steps" });
  return within(list)
    .getAllByRole("img")
    .map((mark) => mark.getAttribute("aria-label") ?? "");
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });

async function click(element: Element): Promise<void> {
  await act(async () => {
    fireEvent.click(element);
    await Promise.resolve();
  });
}

describe("SetupWizard with the simulated client", () => {
  it("walks from the welcome step to the end", async () => {
    const { saves, onFinished } = mount({ os: "macos" });
    expect(screen.getByText("Loading…")).toBeTruthy();
    await screen.findByText("Welcome to Tuvo");
    expect(screen.getByText("Simulated setup (development): nothing is downloaded or installed.")).toBeTruthy();
    expect(screen.getByText("Step 1 of 6")).toBeTruthy();
    for (const fact of ["18 GB memory", "8 processor cores", "Apple Silicon", "40.0 GB free disk space"]) {
      expect(screen.getByText(fact)).toBeTruthy();
    }
    expect(screen.getByText("Language model: qwen3:4b-instruct-2507-q4_K_M")).toBeTruthy();
    expect(screen.getByText("About 3.0 GB to download, 3.3 GB on disk (you need at least 4.9 GB free)")).toBeTruthy();
    expect(marks()).toEqual(Array(6).fill("not started"));
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("○ Welcome");

    const continueButton = button("Continue") as HTMLButtonElement;
    expect(continueButton.disabled).toBe(true);
    await click(screen.getByLabelText("I agree to download these (and install Ollama if it is missing)."));
    expect(continueButton.disabled).toBe(false);
    expect(saves).toEqual([]);
    await click(continueButton);

    await screen.findByText("Setting up the language engine");
    expect(screen.getByText("Step 2 of 6")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Progress" })).toBeTruthy();
    expect(marks().slice(0, 2)).toEqual(["done", "in progress"]);

    // The engine and both models follow one another; the microphone waits for its button.
    await screen.findByText("Allow the microphone", {}, WAIT);
    expect(marks()).toEqual(["done", "done", "done", "done", "not started", "not started"]);
    await click(button("Allow microphone"));
    expect(button("Waiting for your answer…")).toHaveProperty("disabled", true);

    await screen.findByText("How you call Tuvo", {}, WAIT);
    expect(screen.getByText("Step 6 of 6")).toBeTruthy();
    expect(screen.getByText(/macOS needs your permission for this \(Accessibility\)/)).toBeTruthy();
    await click(button("Turn on hold-Y"));
    expect(button("Waiting…")).toHaveProperty("disabled", true);
    expect(button("Skip and use Cmd+Shift+Y instead")).toHaveProperty("disabled", true);

    await screen.findByText("Tuvo is ready", {}, WAIT);
    expect(screen.getByText("Step 6 of 6")).toBeTruthy();
    expect(marks()).toEqual(Array(6).fill("done"));
    await screen.findByText("Hold the Y key");
    expect(screen.getByText(/Summon Tuvo with:/).textContent).toBe("Summon Tuvo with: Hold the Y key");
    expect((screen.getByLabelText("Start Tuvo when I log in") as HTMLInputElement).checked).toBe(true);
    await click(button("Start using Tuvo"));
    await click(button("Start using Tuvo"));
    expect(button("Start using Tuvo")).toHaveProperty("disabled", true);
    await waitFor(() => expect(onFinished).toHaveBeenCalledTimes(1));
  });

  it("takes the keyboard focus to each new step's heading, but never from outside the wizard", async () => {
    mount({ os: "linux", state: { consent: true, steps: done("welcome", "ollama", "llm", "stt") } });
    const heading = (name: string) => screen.getByRole("heading", { name });
    await screen.findByText("Allow the microphone");
    await waitFor(() => expect(document.activeElement).toBe(heading("Allow the microphone")));
    // The pressed button is disabled while its step runs and gone after it: the focus moves on.
    button("Allow microphone").focus();
    await click(button("Allow microphone"));
    await screen.findByText("How you call Tuvo", {}, WAIT);
    await waitFor(() => expect(document.activeElement).toBe(heading("How you call Tuvo")));

    const outside = document.createElement("input");
    document.body.append(outside);
    outside.focus();
    await click(button("Continue"));
    await screen.findByText("Tuvo is ready", {}, WAIT);
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it("uses the Linux texts away from macOS and ends the summon step with Continue", async () => {
    mount({ os: "linux", state: { consent: true, steps: done("welcome", "ollama", "llm", "stt", "microphone") } });
    await screen.findByText("How you call Tuvo");
    const text = screen.getByText(/anywhere to summon Tuvo/);
    expect(text.textContent).toBe(
      "Hold the Y key anywhere to summon Tuvo. If it does not work in some programs (for example ones running as administrator), or if your security software objects, use Ctrl+Shift+Y instead; you can change this later in Settings.",
    );
    expect(Array.from(text.querySelectorAll("kbd"), (key) => key.textContent)).toEqual(["Y", "Ctrl", "Shift", "Y"]);
    expect(screen.queryByText(/Skip and use/)).toBeNull();
    await waitFor(() => expect(button("Continue")).toHaveProperty("disabled", false));
    await click(button("Continue"));
    await screen.findByText("Tuvo is ready");
  });

  it.each([
    [{ kind: "none" }, "No dedicated graphics card"],
    [{ kind: "nvidia", vram_bytes: 8_589_934_592 }, "NVIDIA graphics (8.6 GB)"],
    [{ kind: "apple-silicon" }, "Apple Silicon"],
  ])("describes the graphics %j", async (gpu, text) => {
    const base = createSimulatedSetupClient({ os: "linux" });
    mount({}, { hardware: async () => ({ ...(await base.hardware()), gpu }) });
    await screen.findByText(text);
  });

  it("offers the about pages only when it can open them", async () => {
    const first = mount({ state: { consent: true, steps: done(...SETUP_STEP_ORDER) } });
    await screen.findByText("Tuvo is ready");
    await click(button("About and licences"));
    expect(first.onOpenAbout).toHaveBeenCalledTimes(1);
    cleanup();
    mount({}, {}, false);
    await screen.findByText("Welcome to Tuvo");
    expect(screen.queryByText("View all licences")).toBeNull();
    cleanup();
    const second = mount();
    await screen.findByText("Tuvo, the language engine and the models it downloads each come with a licence.");
    await click(button("View all licences"));
    expect(second.onOpenAbout).toHaveBeenCalledTimes(1);
  });
});

describe("the stored document", () => {
  it.each<[string, unknown, boolean]>([
    ["nothing stored", null, false],
    ["a value that is not an object", "done", false],
    ["consent false with steps done", { consent: false, steps: done("welcome", "ollama", "llm") }, false],
    ["a re-run keeping the consent", { consent: true, repair: false, steps: done() }, true],
  ])("%s opens on the welcome step", async (_name, state, checked) => {
    mount({ state });
    await screen.findByText("Welcome to Tuvo");
    expect(marks()).toEqual(Array(6).fill("not started"));
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(checked);
  });

  it("a stored running pull opens on the language model and pulls at once", async () => {
    const pull = vi.fn(async () => new Promise<void>(() => undefined));
    mount(
      { state: { consent: true, steps: { ...done("welcome", "ollama"), llm: "running" } } },
      { ollamaStatus: async () => ({ state: "running", version: "1" }), ollamaPull: pull },
    );
    await screen.findByText("Downloading the language model");
    await waitFor(() => expect(pull).toHaveBeenCalledTimes(1));
    expect(marks().slice(0, 3)).toEqual(["done", "done", "in progress"]);
    expect(button("Cancel")).toBeTruthy();
  });
});

describe("an unsupported computer", () => {
  it.each([
    [
      { result: "unsupported", why: { kind: "ram-too-low", ram_gb: 4, min_gb: 6 }, reason: "Tuvo needs at least 6 GB of memory; this computer has 4 GB." },
      "Tuvo needs at least 6 GB of memory; this computer has 4 GB.",
    ],
    [{ result: "something else" }, "This computer is not supported."],
  ])("shows the refusal and no Continue", async (selection, sentence) => {
    mount({}, { selection: async () => selection as never });
    await screen.findByText("Welcome to Tuvo");
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText(sentence)).toBeTruthy();
    expect(within(alert).getByText("Tuvo cannot run on this computer.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Continue" })).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
  });
});

describe("failures", () => {
  it("shows the message with Try again and Copy details, and marks the step", async () => {
    mount({ os: "macos", failOnce: "ollamaPull", state: { consent: true, steps: done("welcome") } });
    const message = await screen.findByText("Simulated network failure while doing ollamaPull. (Mock setup.)", {}, WAIT);
    const alert = message.closest("[role=alert]") as HTMLElement;
    expect(within(alert).getByText(/If you are offline, connect to the internet and press Try again\./)).toBeTruthy();
    expect(marks().slice(0, 3)).toEqual(["done", "done", "needs attention"]);
    expect(screen.queryByRole("progressbar")).toBeNull();

    vi.useFakeTimers();
    await click(within(alert).getByRole("button", { name: "Copy details" }));
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(writeText.mock.calls[0]?.[0]).toBe(
      [
        "Tuvo setup details",
        "step: llm",
        "error: Simulated network failure while doing ollamaPull. (Mock setup.)",
        "app version: 0.1.0-mock",
        "system: macos aarch64, 18 GB memory",
        "model tier: mid",
      ].join("\n"),
    );
    expect(button("Copied")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_499);
    });
    expect(button("Copied")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(button("Copy details")).toBeTruthy();
    vi.useRealTimers();

    await click(button("Try again"));
    await screen.findByText("Allow the microphone", {}, WAIT);
  });

  it("ignores a clipboard that refuses", async () => {
    writeText.mockRejectedValue(new Error("denied"));
    mount({ failOnce: "downloadModel", state: { consent: true, steps: done("welcome", "ollama", "llm") } });
    await screen.findByText(/Simulated network failure while doing downloadModel/, {}, WAIT);
    await click(button("Copy details"));
    expect(button("Copy details")).toBeTruthy();
  });

  it("Cancel during the pull fails the step with the pull's message; Try again pulls again", async () => {
    const { client } = mount({ delayMs: 30, state: { consent: true, steps: done("welcome", "ollama") } }, {});
    await screen.findByText(/^Downloading the language model ·/, {}, WAIT);
    await click(button("Cancel"));
    await screen.findByText("The download was cancelled.", {}, WAIT);
    expect(await client.ollamaHas("qwen3:4b-instruct-2507-q4_K_M")).toBe(false);
    await click(button("Try again"));
    await screen.findByText("Downloading the speech models", {}, { timeout: 5_000 });
  });

  it("shows a command the back end does not know yet as a step failure", async () => {
    mount(
      { os: "linux", state: { consent: true, steps: done("welcome", "ollama", "llm", "stt") } },
      {
        micRequest: async () => {
          throw new Error("Command mic_request_permission not found");
        },
      },
    );
    await click(await screen.findByRole("button", { name: "Allow microphone" }));
    const message = await screen.findByText("Command mic_request_permission not found");
    expect(message.closest("[role=alert]")?.textContent).not.toContain("If you are offline");
    expect(screen.queryByRole("button", { name: "Allow microphone" })).toBeNull();
    expect(marks()[4]).toBe("needs attention");
  });

  it("shows a failed load with Try again, which loads again", async () => {
    let fail = true;
    const base = createSimulatedSetupClient({ delayMs: 1 });
    mount({}, {
      listModels: async () => {
        if (fail) throw new Error("could not read /home/someone/.local/share/tuvo/models");
        return base.listModels();
      },
    });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(
      "Tuvo could not read your computer's details: could not read ~/.local/share/tuvo/models",
    );
    expect(within(alert).getByText("Set up Tuvo")).toBeTruthy();
    fail = false;
    await click(button("Try again"));
    await screen.findByText("Welcome to Tuvo");
  });
});

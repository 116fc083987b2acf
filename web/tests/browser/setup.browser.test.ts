// The first-run setup drawn by Chromium at the chat window's size: the wizard walked from the
// welcome step to the end with the simulated client, every failure box, the load failure and an
// unsupported computer (the real client over a fake host). The screenshots are kept for people
// to look at.

import { resolve } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshotSuite, webDir, type HarnessPage } from "./browser";

const CHAT = { width: 420, height: 560 };
const suite = screenshotSuite(process.env.TUVO_SETUP_SHOTS_DIR ?? resolve(webDir, "../artifacts/setup"));
const open = (query: string) => suite.open(query, CHAT);

async function shoot(page: HarnessPage, name: string): Promise<void> {
  // The bar's fill eases to each new width: let it arrive (the busy bar's endless slide aside).
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
  await suite.shoot(page, name);
}

const text = (page: Page, pattern: string) => page.waitForSelector(`text=${pattern}`, { timeout: 20_000 });
const body = (page: Page) => page.locator(".chat-body--setup");

/** Scrolls the setup body to its end, where the welcome step keeps its consent and buttons. */
async function scrollToEnd(page: Page): Promise<void> {
  await body(page).evaluate((element) => element.scrollTo(0, element.scrollHeight));
}

interface FakeSetup {
  os: string;
  stored: unknown;
  selection?: unknown;
  mic?: string;
  hotkeyGranted?: boolean;
}

/** The back end of a real setup client, answered by the fake host; then the chat enters "setup". */
async function enterSetupWith(page: Page, setup: FakeSetup | null): Promise<void> {
  await page.evaluate(async (fake) => {
    type Handler = (args: Record<string, unknown>) => unknown;
    const host = (window as unknown as { __TUVO_FAKE__: { handle(name: string, fn: Handler): void; fire(event: string, payload: unknown): Promise<void> } })
      .__TUVO_FAKE__;
    if (fake) {
      let stored = fake.stored;
      const tier = {
        result: "tier",
        id: "low",
        llm_model_id: "llm-qwen3-1.7b",
        llm_tag: "qwen3:1.7b",
        stt_final_model_id: "stt-final-whisper-base-en",
        stt_stream_model_id: "stt-stream-zipformer-en-2023-06-26",
        installed_bytes: 1_900_000_000,
        disk_needed_bytes: 2_850_000_000,
        memory_needed_bytes: 2_500_000_000,
      };
      const handlers: Record<string, Handler> = {
        get_setup_state: () => stored,
        save_setup_state: ({ state }) => {
          stored = state;
          return null;
        },
        get_hardware_profile: () => ({
          ram_bytes: 8 * 1024 ** 3,
          free_disk_bytes: 120_000_000_000,
          cpu_cores: 4,
          arch: fake.os === "macos" ? "aarch64" : "x86_64",
          os: fake.os,
          gpu: { kind: "none" },
        }),
        select_model_tier: () => fake.selection ?? tier,
        list_models: () => [
          { id: tier.stt_stream_model_id, kind: "stt-stream", size_bytes: 310_414_022, installed: true },
          { id: tier.stt_final_model_id, kind: "stt-final", size_bytes: 208_576_005, installed: true },
          { id: tier.llm_model_id, kind: "llm", size_bytes: 1_359_000_000, ollama_tag: tier.llm_tag, installed: false },
        ],
        get_settings: () => ({ summon: { mode: "longpress-y", chord: "CommandOrControl+Shift+Y" } }),
        hotkey_permission_status: () => ({ accessibility: fake.hotkeyGranted === true, input_monitoring: false }),
        hotkey_request_permission: () => ({ accessibility: fake.hotkeyGranted === true, input_monitoring: false }),
        mic_permission_status: () => "not-determined",
      };
      if (fake.mic) handlers.mic_request_permission = () => fake.mic;
      for (const [name, handler] of Object.entries(handlers)) host.handle(name, handler);
    }
    await host.fire("app:state", { state: "setup", editing: false });
  }, setup);
}

const done = (...steps: string[]) =>
  Object.fromEntries(["welcome", "ollama", "llm", "stt", "microphone", "summon"].map((step) => [step, steps.includes(step) ? "done" : "pending"]));

describe("the setup wizard in Chromium", () => {
  it("walks a fresh Linux setup from Welcome to Start using Tuvo", async () => {
    const page = await open("label=chat&wizard=simulated&os=linux");
    await text(page, "Welcome to Tuvo");
    await shoot(page, "setup-01-welcome");
    expect(await page.isDisabled("button:has-text('Continue')")).toBe(true);
    await page.check("input[type=checkbox]");
    await scrollToEnd(page);
    await shoot(page, "setup-01-welcome-agreed");
    await page.click("button:has-text('Continue')");

    await text(page, "Downloading Ollama ·");
    await page.waitForFunction(() => /· (3|4|5|6)\d%/.test(document.querySelector(".setup-progress-line")?.textContent ?? ""));
    await shoot(page, "setup-02-ollama-download");
    await text(page, "Unpacking: downloading ollama…");
    await shoot(page, "setup-02-ollama-unpacking");
    await text(page, "Checking it is genuine: downloading ollama…");
    await shoot(page, "setup-02-ollama-verifying");

    await text(page, "Downloading the language model ·");
    await page.waitForFunction(() => /· [4-6]\d%/.test(document.querySelector(".setup-progress-line")?.textContent ?? ""));
    await shoot(page, "setup-03-llm");

    await text(page, "Live speech model ·");
    await shoot(page, "setup-04-stt-live");
    await text(page, "Unpacking: accuracy model…");
    await shoot(page, "setup-04-stt-unpacking");

    await text(page, "Allow the microphone");
    await shoot(page, "setup-05-microphone");
    await page.click("button:has-text('Allow microphone')");
    await shoot(page, "setup-05-microphone-waiting");

    await text(page, "How you call Tuvo");
    expect(await page.locator("button:has-text('Skip and use')").count()).toBe(0);
    await shoot(page, "setup-06-summon");
    await page.click("button:has-text('Continue')");

    await text(page, "Tuvo is ready");
    await text(page, "Hold the Y key");
    await shoot(page, "setup-07-done");
    await page.click("button:has-text('Start using Tuvo')");
    await page.waitForSelector("body[data-finished='1']");
    expect(await page.isDisabled("button:has-text('Start using Tuvo')")).toBe(true);
    await page.close();
  }, 90_000);

  it("walks the macOS texts, and the skip to the chord", async () => {
    const page = await open("label=chat&wizard=simulated&os=macos&delayMs=10");
    await text(page, "Welcome to Tuvo");
    await shoot(page, "setup-macos-01-welcome");
    await page.check("input[type=checkbox]");
    await page.click("button:has-text('Continue')");
    await page.click("button:has-text('Allow microphone')", { timeout: 20_000 });
    await text(page, "How you call Tuvo");
    await shoot(page, "setup-macos-06-summon");
    await page.click("button:has-text('Skip and use Cmd+Shift+Y instead')");
    await text(page, "Cmd+Shift+Y");
    await shoot(page, "setup-macos-07-done");
    await page.close();
  });

  it.each([
    ["ollama", "ollamaInstall"],
    ["llm", "ollamaPull"],
    ["stt", "downloadModel"],
  ])("draws the failure box of the %s step", async (step, operation) => {
    const page = await open(`label=chat&wizard=simulated&os=linux&delayMs=10&failOnce=${operation}`);
    await page.check("input[type=checkbox]");
    await page.click("button:has-text('Continue')");
    await text(page, `Simulated network failure while doing ${operation}.`);
    expect(await page.getAttribute("[data-view=setup]", "data-step")).toBe(step);
    await shoot(page, `setup-fail-${step}`);
    if (step === "llm") {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.session().baseUrl });
      await page.click("button:has-text('Copy details')");
      await text(page, "Copied");
      await shoot(page, "setup-fail-llm-copied");
    }
    await page.click("button:has-text('Try again')");
    await text(page, "Allow the microphone");
    await page.close();
  });

  it("draws a cancelled download as a failure", async () => {
    const page = await open("label=chat&wizard=simulated&os=linux&delayMs=40");
    await page.check("input[type=checkbox]");
    await page.click("button:has-text('Continue')");
    await text(page, "Live speech model ·");
    await page.click("button:has-text('Cancel')");
    await text(page, "The download was cancelled.");
    await shoot(page, "setup-fail-stt-cancelled");
    await page.close();
  });

  it.each<[string, FakeSetup, string]>([
    [
      "microphone",
      { os: "linux", stored: { version: 1, consent: true, repair: false, steps: done("welcome", "ollama", "llm", "stt") } },
      "Command mic_request_permission not found",
    ],
    [
      "microphone-denied",
      { os: "linux", mic: "denied", stored: { version: 1, consent: true, repair: false, steps: done("welcome", "ollama", "llm", "stt") } },
      "Microphone access is turned off for Tuvo.",
    ],
    [
      "summon",
      { os: "macos", stored: { version: 1, consent: true, repair: false, steps: done("welcome", "ollama", "llm", "stt", "microphone") } },
      "Tuvo still needs Accessibility permission",
    ],
  ])("draws the failure box of %s through the real client", async (name, setup, message) => {
    const page = await open("label=chat");
    await enterSetupWith(page, setup);
    const button = name.startsWith("microphone") ? "Allow microphone" : "Turn on hold-Y";
    await page.click(`button:has-text('${button}')`);
    await text(page, message);
    await shoot(page, `setup-fail-${name}`);
    await page.close();
  });

  it("draws an unsupported computer", async () => {
    const page = await open("label=chat");
    await enterSetupWith(page, {
      os: "linux",
      stored: null,
      selection: {
        result: "unsupported",
        why: { kind: "ram-too-low", ram_gb: 4, min_gb: 6 },
        reason: "Tuvo needs at least 6 GB of memory, and this computer has 4 GB.",
      },
    });
    await text(page, "Tuvo cannot run on this computer.");
    expect(await page.locator("button:has-text('Continue')").count()).toBe(0);
    await scrollToEnd(page);
    await shoot(page, "setup-unsupported");
    await page.close();
  });

  it("draws a failed load and loads again with Try again", async () => {
    const page = await open("label=chat");
    // No setup commands yet: the back end answers "Command ... not found".
    await enterSetupWith(page, null);
    await text(page, "Tuvo could not read your computer's details: Command get_setup_state not found");
    await shoot(page, "setup-load-failure");
    await enterSetupWith(page, { os: "linux", stored: null });
    await page.click("button:has-text('Try again')");
    await text(page, "Welcome to Tuvo");
    await page.close();
  });

  it("shows the simulated setup in the chat panel when the back end asks for it", async () => {
    const page = await open("label=chat&mock=1");
    await enterSetupWith(page, null);
    await text(page, "Simulated setup (development): nothing is downloaded or installed.");
    await text(page, "No dedicated graphics card");
    await shoot(page, "setup-chat-panel-simulated");
    await page.close();
  });
});

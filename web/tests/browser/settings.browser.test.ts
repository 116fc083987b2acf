// The settings (every group), every state of the update checker, the word list with a long list,
// and the about page searched and with an entry open, drawn by Chromium in the chat window with a
// fake host. The screenshots are kept for people to look at.

import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { broadcast, CHAT_WINDOW, type HarnessPage, screenshotSuite, webDir } from "./browser";

const catalogue = resolve(webDir, "tests/browser/fixtures/licenses.json");

// The dev server's catalogue chunk: a small catalogue cut from a generated one. Set before the
// suite starts its session, which comes next.
beforeAll(() => {
  process.env.TUVO_LICENCE_CATALOGUE = catalogue;
});
afterAll(() => {
  delete process.env.TUVO_LICENCE_CATALOGUE;
});
const suite = screenshotSuite(process.env.TUVO_SCREENSHOTS_DIR ?? resolve(webDir, "../artifacts/screenshots"));
const shoot = (page: HarnessPage, name: string) => suite.shoot(page, name);

const WORDS = [
  "Kubernetes",
  "PostgreSQL",
  "Redis",
  "Tuvo",
  "Quessa Software",
  "Grafana",
  "Prometheus",
  "OAuth",
  "GraphQL",
  "TypeScript",
  "Preact",
  "WebKitGTK",
  "sherpa-onnx",
  "Zipformer",
  "Ollama",
  "Qwen3",
  "Granite",
  "Terraform",
  "Ansible",
  "Elasticsearch",
  "Kibana",
  "RabbitMQ",
  "Kafka",
  "Snowflake",
  "dbt",
  "Airflow",
  "FastAPI",
  "Django",
  "Next.js",
  "Vercel",
  "Supabase",
  "Friday demo",
  "Acme Cloud Platform",
  "Jira",
  "Confluence",
  "Figma",
];

interface Backend {
  settings: unknown;
  words: string[];
  missingModel: string;
}

/** The chat panel in "idle" with a back end for the settings' commands. */
async function openChat(backend: Backend): Promise<HarnessPage> {
  const page = await suite.open("label=chat", CHAT_WINDOW);
  await page.evaluate((data) => {
    type Handler = (args: Record<string, unknown>) => unknown;
    const host = (window as unknown as { __TUVO_FAKE__: { handle(name: string, fn: Handler): void } }).__TUVO_FAKE__;
    let settings = data.settings;
    let words = data.words;
    host.handle("setup_mock_enabled", () => false);
    host.handle("get_notice", () => null);
    host.handle("summon_set_paused", () => null);
    host.handle("get_settings", () => settings);
    host.handle("set_settings", (args) => (settings = args.settings));
    host.handle("audio_list_devices", () => [
      { name: "Built-in Audio Analog Stereo", is_default: true },
      { name: "Jabra Evolve2 65", is_default: false },
    ]);
    host.handle("llm_options_list", () => [
      { id: "llm-qwen3-1-7b", tag: "qwen3:1.7b", size_bytes: 1359292957, memory_needed_bytes: 2433034781, recommended: false, fits: true, warning: null, tested: true },
      { id: "llm-granite4-3b", tag: "granite4:3b", size_bytes: 2099520968, memory_needed_bytes: 3173262792, recommended: true, fits: true, warning: null, tested: true },
      { id: "llm-phi4-mini", tag: "phi4-mini:3.8b", size_bytes: 2491876363, memory_needed_bytes: 3565618187, recommended: false, fits: true, warning: null, tested: true },
      {
        id: "llm-gemma4-e2b",
        tag: "gemma4:e2b",
        size_bytes: 4587156264,
        memory_needed_bytes: 5660898088,
        recommended: false,
        fits: false,
        warning: "This model needs about 5.3 GB of memory and Tuvo can use about 4.0 GB on this computer. It may be very slow or fail to load.",
        tested: false,
      },
    ]);
    host.handle("ollama_has", (args) => args.tag !== data.missingModel);
    host.handle("get_vocabulary", () => words);
    host.handle("set_vocabulary", (args) => (words = args.words as string[]));
    host.handle("summon_capture_start", () => null);
    host.handle("summon_capture_end", () => null);
    host.handle("get_setup_state", () => ({ version: 1, consent: true, repair: false, steps: {} }));
  }, backend);
  await broadcast(page, [["app:state", { state: "idle", editing: false }]]);
  return page;
}

async function openSettings(backend: Backend): Promise<HarnessPage> {
  const page = await openChat(backend);
  await page.click('[aria-label="Settings"]');
  await page.waitForSelector(".settings-save");
  await page.waitForTimeout(100);
  return page;
}

/** Scrolls the settings so the group with that title is at the top. */
async function showGroup(page: HarnessPage, title: string): Promise<void> {
  await page.evaluate((name) => {
    const heading = Array.from(document.querySelectorAll(".settings-group-title")).find((h) => h.textContent === name);
    if (!heading) throw new Error(`no group ${name}`);
    (heading.closest(".settings-group") as HTMLElement).scrollIntoView({ block: "start" });
  }, title);
  await page.waitForTimeout(50);
}

const DEFAULTS = {
  summon: { mode: "longpress-y", threshold_ms: 400, chord: "CommandOrControl+Shift+Y" },
  finalPass: { enabled: true, timeout_seconds: 20 },
  microphone: { device: "USB Desk Microphone" },
  llm: { model_id: "llm-gemma4-e2b" },
  appearance: { animations: true },
};

describe("the settings in Chromium", () => {
  it("draws every group", async () => {
    const page = await openSettings({ settings: DEFAULTS, words: WORDS.slice(0, 4), missingModel: "gemma4:e2b" });
    await shoot(page, "settings-summon-hold");

    await page.click("text=Test the hold time");
    await page.waitForSelector("text=Press and hold Y for 400 ms or longer, then let go.");
    await page.waitForTimeout(100);
    await page.keyboard.down("y");
    await page.waitForTimeout(250);
    await page.keyboard.up("y");
    expect(await page.textContent(".settings-status")).toMatch(/^Held for \d+ ms: too short, Tuvo would just type the letter\.$/);
    await shoot(page, "settings-summon-hold-tested");

    await page.click("text=A keyboard shortcut");
    expect(await page.textContent(".chord-box")).toBe("Ctrl+Shift+Y");
    await shoot(page, "settings-summon-chord");
    await page.click("text=Change");
    await page.waitForSelector(".chord-box--recording");
    await page.waitForTimeout(100);
    await page.keyboard.down("Control");
    await page.keyboard.down("Alt");
    expect(await page.textContent(".chord-box")).toBe("Ctrl+Alt+…");
    await shoot(page, "settings-summon-recording");
    await page.keyboard.press("KeyK");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Control");
    expect(await page.textContent(".chord-box")).toBe("Ctrl+Alt+K");

    await showGroup(page, "Microphone");
    await page.waitForSelector("text=That microphone is not connected, so the system default is used.");
    await shoot(page, "settings-microphone-language-model");

    await showGroup(page, "General");
    await page.click(".settings-save");
    await page.waitForSelector("text=Saved.");
    await shoot(page, "settings-general-saved");

    await showGroup(page, "My words");
    await shoot(page, "settings-words");

    await showGroup(page, "Setup and about");
    await shoot(page, "settings-setup-updates");

    await page.click("text=Reset everything");
    await showGroup(page, "Reset");
    await shoot(page, "settings-reset");
    await page.close();
  });

  it("brings the reset question into sight when it opens below the window's edge", async () => {
    const page = await openSettings({ settings: DEFAULTS, words: WORDS.slice(0, 4), missingModel: "" });
    // The button is the last thing in sight; the question opens under it.
    await page.getByRole("button", { name: "Reset everything" }).evaluate((button) => {
      button.scrollIntoView({ block: "end" });
      (button as HTMLButtonElement).click();
    });
    const inSight = () =>
      page.getByRole("button", { name: "Yes, reset everything" }).evaluate((button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit !== null && button.contains(hit);
      });
    await expect.poll(inSight, { timeout: 2_000 }).toBe(true);
    await shoot(page, "settings-reset-question");
    await page.close();
  });

  it("draws the word list with a long list and a word being edited", async () => {
    const page = await openSettings({ settings: { ...DEFAULTS, microphone: { device: null } }, words: WORDS, missingModel: "" });
    await showGroup(page, "My words");
    expect(await page.locator(".vocabulary-word").count()).toBe(WORDS.length);
    await shoot(page, "settings-words-long");
    await page.click('[aria-label="Edit Quessa Software"]');
    await page.keyboard.type(" Ltd");
    await shoot(page, "settings-words-editing");
    await page.keyboard.press("Escape");
    expect(await page.locator(".vocabulary-text", { hasText: "Quessa Software" }).count()).toBe(1);
    expect(await page.getAttribute("[data-root=chat]", "data-view")).toBe("settings");
    await page.close();
  });
});

describe("the about page in Chromium", () => {
  it("draws the list, a search and an open entry", async () => {
    const page = await openChat({ settings: DEFAULTS, words: [], missingModel: "" });
    await page.click('[aria-label="About Tuvo"]');
    await page.waitForSelector(".about-group");
    expect(await page.textContent(".view-subtitle")).toBe("Version 0.1.1");
    await shoot(page, "about");

    await page.fill('[aria-label="Search licences"]', "apache");
    await page.waitForTimeout(50);
    const titles = await page.locator(".about-group-title").allTextContents();
    expect(titles.map((title) => title.replace(/ \(\d+\)$/, ""))).toEqual(["Runtimes", "Models"]);
    await shoot(page, "about-searched");

    await page.fill('[aria-label="Search licences"]', "libdatrie");
    await page.click(".about-entry-summary");
    expect(await page.locator(".about-text").count()).toBe(2);
    await shoot(page, "about-entry-open");

    await page.fill('[aria-label="Search licences"]', "no such thing");
    expect(await page.textContent(".about-empty")).toBe('No licences match "no such thing".');
    await page.close();
  });
});

describe("the update checker in Chromium", () => {
  const available = {
    status: "available",
    current: "0.1.1",
    latest: "0.2.0",
    notes: "Starts faster and keeps the transcript when the microphone changes.\n\n- Fewer dropped words\n- A clearer settings page",
    page_url: "https://github.com/quessa-studio/Tuvo/releases/tag/v0.2.0",
    installable: true,
    reason: null,
    size_bytes: 157_286_400,
  };
  const notInstallable = {
    ...available,
    installable: false,
    reason: "There is no installer for this computer in that release.",
    size_bytes: null,
  };
  // Each command answers as given: a value, a failure text, or never (a pending promise).
  type Answer = { value: unknown } | { failure: string } | "pending";

  async function updatesWith(commands: Record<string, Answer>): Promise<HarnessPage> {
    const page = await openSettings({ settings: DEFAULTS, words: WORDS.slice(0, 4), missingModel: "" });
    await page.evaluate((table) => {
      const host = (window as unknown as { __TUVO_FAKE__: { handle(name: string, fn: () => unknown): void } }).__TUVO_FAKE__;
      for (const [name, answer] of Object.entries(table)) {
        host.handle(name, () => {
          if (answer === "pending") return new Promise(() => undefined);
          if ("failure" in answer) throw answer.failure;
          return answer.value;
        });
      }
    }, commands);
    return page;
  }

  it.each<[string, Record<string, Answer>, string[], [string, unknown][]]>([
    ["idle", {}, [], []],
    ["checking", { check_for_update: "pending" }, ["Check for updates"], []],
    ["no-release", { check_for_update: { value: { status: "no-release", current: "0.1.1" } } }, ["Check for updates"], []],
    [
      "up-to-date",
      { check_for_update: { value: { status: "up-to-date", current: "0.1.1", latest: "0.1.1" } } },
      ["Check for updates"],
      [],
    ],
    ["available", { check_for_update: { value: available } }, ["Check for updates"], []],
    ["available-not-installable", { check_for_update: { value: notInstallable } }, ["Check for updates"], []],
    [
      "downloading-busy",
      { check_for_update: { value: available }, download_update: "pending" },
      ["Check for updates", "Download and install"],
      [],
    ],
    [
      "downloading-50",
      { check_for_update: { value: available }, download_update: "pending" },
      ["Check for updates", "Download and install"],
      [["update:progress", { received: 78_643_200, total: 157_286_400 }]],
    ],
    [
      "ready",
      { check_for_update: { value: available }, download_update: { value: null } },
      ["Check for updates", "Download and install"],
      [],
    ],
    [
      "installing",
      { check_for_update: { value: available }, download_update: { value: null }, install_update: { value: null } },
      ["Check for updates", "Download and install", "Install now"],
      [],
    ],
    [
      "error",
      { check_for_update: { failure: "Tuvo could not reach GitHub. Check your internet connection and try again." } },
      ["Check for updates"],
      [],
    ],
  ])("draws %s", async (name, commands, presses, events) => {
    const page = await updatesWith(commands);
    for (const label of presses) {
      await page.getByRole("button", { name: label }).click();
      await page.waitForTimeout(150);
    }
    await broadcast(page, events);
    await showGroup(page, "Updates");
    await page.waitForTimeout(300);
    await shoot(page, `updates-${name}`);
    await page.close();
  });
});

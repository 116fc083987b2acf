// Every chat state and every mascot display state drawn by Chromium at the windows' sizes, with
// a fake host playing the controller's broadcasts. The screenshots are kept for people to look at.

import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { broadcast, CHAT_WINDOW, screenshotSuite, webDir } from "./browser";

const CHAT = CHAT_WINDOW;
const MASCOT = { width: 184, height: 184 };
const { open, shoot } = screenshotSuite(process.env.TUVO_SCREENSHOTS_DIR ?? resolve(webDir, "../artifacts/screenshots"));

const state = (name: string, editing = false): [string, unknown] => ["app:state", { state: name, editing }];
const transcript = (texts: string[], partial = ""): [string, unknown] => [
  "app:transcript",
  { segments: texts.map((text, id) => ({ id, text })), partial },
];
const SPOKEN = [
  "okay so I need an email to the team about moving the Friday demo",
  "to next Tuesday because the build is not ready and uh keep it friendly",
];
const PROMPT = [
  "Role: You are a helpful writing assistant.",
  "Task: Write a short, friendly email to the team moving the Friday demo to next Tuesday.",
  "Context: The build is not ready yet.",
  "Constraints: Keep it friendly and brief.",
  "Output: An email with a subject line.",
].join("\n");
const RESULT = {
  id: 1,
  prompt: PROMPT,
  degraded: false,
  tokensIn: 1834,
  tokensOut: 58,
  tokensSaved: 1776,
  recent: [
    { prompt: PROMPT, at: 3 },
    { prompt: "Task: Summarise the meeting notes in five bullet points.", at: 2 },
  ],
};

describe("the chat card in Chromium", () => {
  it.each<[string, [string, unknown][]]>([
    ["minimized", [state("minimized")]],
    ["setup", [state("setup")]],
    ["idle-empty", [state("idle")]],
    [
      "idle-notice",
      [
        state("idle"),
        transcript(SPOKEN),
        ["app:notice", { message: "Tuvo cannot watch the Y key yet.", action: "fix-permissions" }],
      ],
    ],
    ["recording", [state("recording"), transcript(SPOKEN.slice(0, 1), "to next Tuesday because the build")]],
    [
      "processing",
      [
        state("processing"),
        transcript(SPOKEN),
        ["app:progress", { stage: "analysing", done: 0, total: 0, clean: "I need an email to the team about moving the Friday demo to next Tuesday." }],
      ],
    ],
    ["processing-transcribing", [state("processing"), transcript(SPOKEN), ["app:progress", { stage: "transcribing", done: 2, total: 5 }]]],
    [
      "idle-error-model-missing",
      [state("idle"), transcript(SPOKEN), ["app:error", { kind: "model-missing", message: "The language model is not installed on this computer." }]],
    ],
    [
      "idle-error-unreachable",
      [
        state("idle"),
        transcript(SPOKEN),
        ["app:error", { kind: "unreachable", message: "Tuvo could not reach the language model (Ollama). Make sure Ollama is running." }],
      ],
    ],
    ["result", [state("result"), transcript(SPOKEN), ["app:result", { ...RESULT, tokensSaved: 0 }]]],
    ["result-degraded", [state("result"), transcript(SPOKEN), ["app:result", { ...RESULT, degraded: true, tokensSaved: 0, recent: [] }]]],
    ["result-editing", [state("result", true), transcript(SPOKEN), ["app:result", { ...RESULT, tokensSaved: 0 }]]],
  ])("draws %s", async (name, events) => {
    // The setup draws the simulated wizard: the fake host has no setup commands of its own.
    const page = await open(name === "setup" ? "label=chat&mock=1" : "label=chat", CHAT);
    await broadcast(page, events);
    await page.waitForTimeout(700);
    if (name === "result-editing") await page.dblclick('[aria-label="Edit word demo"]');
    await shoot(page, `chat-${name}`);
    await page.close();
  });

  it("draws the celebration over a fresh result", async () => {
    const page = await open("label=chat", CHAT, false);
    await broadcast(page, [state("result"), transcript(SPOKEN), ["app:result", RESULT]]);
    await page.waitForTimeout(900);
    expect(await page.textContent(".chat-celebration-title")).toBe("You saved ≈ 1,776 tokens by using Tuvo");
    await shoot(page, "chat-result-celebration");
    await page.click(".chat-celebration-card");
    expect(await page.$(".chat-celebration")).toBeNull();
    await page.close();
  });

  it("draws the attachment chips, their errors and the drop overlay", async () => {
    const page = await open("label=chat", CHAT);
    await page.evaluate(() => {
      const host = (window as unknown as { __TUVO_FAKE__: { handle(name: string, fn: (args: { path: string }) => unknown): void } })
        .__TUVO_FAKE__;
      host.handle("attachment_from_path", ({ path }) => {
        if (path.endsWith(".exe")) throw { kind: "binary", message: "This file is not text, so Tuvo cannot read it." };
        const name = path.split("/").pop() as string;
        return { name, type_label: name.split(".").pop(), size_bytes: 2_400_000, text: "…", truncated: name.endsWith(".pdf") };
      });
    });
    await broadcast(page, [
      state("idle"),
      transcript(SPOKEN),
      ["shell:file-drop", { paths: ["/home/u/Quarterly report with a very long file name.pdf", "/home/u/notes.md", "/home/u/tool.exe"] }],
    ]);
    await page.waitForTimeout(300);
    expect(await page.locator(".chat-chip").count()).toBe(2);
    await shoot(page, "chat-idle-attachments");
    await broadcast(page, [["shell:drag-enter", { paths: ["/home/u/more.txt"] }]]);
    await shoot(page, "chat-idle-drop-overlay");
    await page.close();
  });
});

describe("the mascot in Chromium", () => {
  it.each(["asleep", "setup", "waiting", "idle", "listening", "thinking", "done"])("draws %s", async (display) => {
    const page = await open(`label=mascot&figure=${display}`, MASCOT);
    expect(await page.getAttribute(".mascot", "data-display")).toBe(display);
    await shoot(page, `mascot-${display}`);
    await page.close();
  });

  it.each<[string, "animated" | "still", string]>([
    ["asleep", "animated", "0.85"],
    ["asleep", "still", "0.85"],
    ["idle", "animated", "1"],
  ])("shows the %s bubble, %s, at opacity %s once it has popped in", async (display, motion, opacity) => {
    const page = await open(`label=mascot&figure=${display}`, MASCOT, motion === "still");
    await page.waitForTimeout(600);  // the pop takes 0.4 s
    expect(await page.$eval(".mascot-bubble", (bubble) => getComputedStyle(bubble).opacity)).toBe(opacity);
    await page.close();
  });

  it("runs the controller in the mascot window and draws its first state", async () => {
    const page = await open("label=mascot", MASCOT);
    // The fake host answers no setup state, so the controller starts the first-run setup.
    await page.waitForSelector(".mascot--setup");
    await shoot(page, "mascot-root");
    await page.close();
  });
});

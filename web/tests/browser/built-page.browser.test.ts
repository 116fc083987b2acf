import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startBrowserSession, webDir, type BrowserSession } from "./browser";
import { IPC_PATH, serveBuiltPage, type BuiltPage } from "./built-page";

let session: BrowserSession;
let page: BuiltPage;

beforeAll(async () => {
  // Built with a catalogue, as the app's build does, so its chunk is served like the others.
  process.env.TUVO_LICENCE_CATALOGUE = resolve(webDir, "tests/browser/fixtures/licenses.json");
  [session, page] = await Promise.all([startBrowserSession(), serveBuiltPage()]);
});

afterAll(async () => {
  await Promise.all([session?.close(), page?.close()]);
  delete process.env.TUVO_LICENCE_CATALOGUE;
});

describe("the built page under the app's security policy", () => {
  it.each(["chat", "mascot"])("starts in the %s window without a policy violation or a script error", async (label) => {
    const tab = await session.browser.newPage({ viewport: { width: 420, height: 560 } });
    const problems: string[] = [];
    tab.on("pageerror", (error) => problems.push(`error: ${error.message}`));
    tab.on("console", (message) => {
      // Failed loads are reported below with their address.
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
        problems.push(`console: ${message.text()}`);
      }
    });
    tab.on("response", (response) => {
      // The browser asks for a favicon on its own; commands may fail here (see the server).
      const url = new URL(response.url());
      if (response.status() >= 400 && url.pathname !== "/favicon.ico" && !url.pathname.startsWith(IPC_PATH)) {
        problems.push(`${response.status()} ${response.url()}`);
      }
    });
    // What the app injects at document start; init scripts are not subject to the policy.
    await tab.addInitScript((windowLabel) => {
      const violations: string[] = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
      Object.assign(window, { __violations__: violations, __TUVO__: { label: windowLabel, ipc: `${location.origin}/__tuvo_ipc/` } });
    }, label);
    await tab.goto(`${page.baseUrl}/index.html`);
    await tab.waitForSelector(`[data-root="${label}"]`);
    await tab.evaluate(() => document.fonts.ready);
    if (label === "chat") {
      // The licence catalogue is a chunk of its own, loaded when the about page first shows.
      const chunks: string[] = [];
      tab.on("request", (request) => {
        if (/\/assets\/licenses-[\w-]+\.js$/.test(request.url())) chunks.push(request.url());
      });
      expect(chunks).toEqual([]);
      await tab.click('[aria-label="About Tuvo"]');
      await tab.waitForSelector(".about-group");
      expect(chunks).toHaveLength(1);
      expect(await tab.textContent(".view-subtitle")).toBe("Version unknown");
    }
    const violations = await tab.evaluate(() => (window as unknown as { __violations__: string[] }).__violations__);
    expect(violations).toEqual([]);
    expect(problems).toEqual([]);
    await tab.close();
  });
});

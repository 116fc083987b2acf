// Starts the page's dev server and Debian's Chromium for one test file, and stops both after it.

import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import { createServer, type ViteDevServer } from "vite";
import { afterAll, beforeAll, expect } from "vitest";

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const artifactsDir = process.env.TUVO_ARTIFACTS_DIR ?? resolve(webDir, "../artifacts/browser");

export interface BrowserSession {
  browser: Browser;
  server: ViteDevServer;
  baseUrl: string;
  open(label: string, size: { width: number; height: number }): Promise<Page>;
  close(): Promise<void>;
}

export async function startBrowserSession(): Promise<BrowserSession> {
  // Chromium writes its profile and caches under HOME: keep them out of the real home folder.
  const scratch = await mkdtemp(join(tmpdir(), "tuvo-browser-"));
  await mkdir(artifactsDir, { recursive: true });
  const server = await createServer({
    root: webDir,
    configFile: resolve(webDir, "vite.config.ts"),
    logLevel: "warn",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string") throw new Error("the dev server has no port");
  const baseUrl = `http://127.0.0.1:${address.port}`;
  const browser = await chromium.launch({
    executablePath: process.env.TUVO_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--disable-gpu"],
    env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: join(scratch, "config"), XDG_CACHE_HOME: join(scratch, "cache") },
  });
  return {
    browser,
    server,
    baseUrl,
    async open(label, size) {
      const page = await browser.newPage({ viewport: size });
      await page.goto(`${baseUrl}/tests/browser/harness.html?label=${encodeURIComponent(label)}`);
      await page.waitForSelector("[data-root]");
      await page.evaluate(() => document.fonts.ready);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
      await rm(scratch, { recursive: true, force: true });
    },
  };
}

/** A harness page that keeps the script errors it has seen. */
export type HarnessPage = Page & { errors: string[] };

export interface ScreenshotSuite {
  /** Opens harness.html with the query at a window's size. */
  open(query: string, size: { width: number; height: number }, reducedMotion?: boolean): Promise<HarnessPage>;
  /** Writes NAME.png into the suite's folder; the page must have seen no script error. */
  shoot(page: HarnessPage, name: string): Promise<void>;
  session(): BrowserSession;
}

/** One browser session for the test file, and screenshots kept in `shotsDir` for people to look at. */
export function screenshotSuite(shotsDir: string): ScreenshotSuite {
  let session: BrowserSession | null = null;
  beforeAll(async () => {
    session = await startBrowserSession();
    await mkdir(shotsDir, { recursive: true });
  });
  afterAll(async () => {
    await session?.close();
  });
  const current = (): BrowserSession => {
    if (!session) throw new Error("the browser session has not started");
    return session;
  };
  return {
    session: current,
    async open(query, size, reducedMotion = true) {
      const { browser, baseUrl } = current();
      const page = (await browser.newPage({
        viewport: size,
        reducedMotion: reducedMotion ? "reduce" : "no-preference",
      })) as HarnessPage;
      page.errors = [];
      page.on("pageerror", (error) => page.errors.push(error.message));
      await page.goto(`${baseUrl}/tests/browser/harness.html?${query}`);
      await page.waitForSelector("[data-root]");
      await page.evaluate(() => document.fonts.ready);
      return page;
    },
    async shoot(page, name) {
      const png = await page.screenshot({ path: join(shotsDir, `${name}.png`), omitBackground: true });
      expect(png.subarray(1, 4).toString()).toBe("PNG");
      expect(page.errors).toEqual([]);
    },
  };
}

export const CHAT_WINDOW = { width: 420, height: 560 };

/** Sends events to the page as the controller in the mascot window would. */
export async function broadcast(page: Page, events: [string, unknown][]): Promise<void> {
  await page.evaluate(async (list) => {
    const host = (window as unknown as { __TUVO_FAKE__: { fire(event: string, payload?: unknown): Promise<void> } })
      .__TUVO_FAKE__;
    for (const [event, payload] of list) await host.fire(event, payload);
  }, events);
  await page.waitForTimeout(50);
}

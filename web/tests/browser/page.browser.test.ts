import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactsDir, startBrowserSession, type BrowserSession } from "./browser";

let session: BrowserSession;

beforeAll(async () => {
  session = await startBrowserSession();
});

afterAll(async () => {
  await session?.close();
});

describe("the page in Chromium with a fake host", () => {
  it.each([
    ["chat", { width: 420, height: 560 }],
    ["mascot", { width: 184, height: 184 }],
  ])("mounts the %s root on a transparent window in the Outfit font", async (label, size) => {
    const page = await session.open(label, size);
    expect(await page.getAttribute("[data-root]", "data-root")).toBe(label);
    const look = await page.evaluate(() => ({
      background: getComputedStyle(document.body).backgroundColor,
      fontLoaded: [...document.fonts].some((face) => face.family.includes("Outfit Variable") && face.status === "loaded"),
      family: getComputedStyle(document.body).fontFamily,
    }));
    expect(look.background).toBe("rgba(0, 0, 0, 0)");
    expect(look.family.startsWith('"Outfit Variable"')).toBe(true);
    expect(look.fontLoaded).toBe(true);
    const png = await page.screenshot({ path: join(artifactsDir, `page-${label}.png`), omitBackground: true });
    expect(png.subarray(1, 4).toString()).toBe("PNG");
    await page.close();
  });
});

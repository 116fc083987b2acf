// Turns src/assets/mascot.svg into the 512x512 transparent PNG the page ships, with Debian's
// Chromium (the same browser the page tests use). Run it after changing the drawing:
//   node scripts/rasterise-mascot.mjs
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const assets = resolve(dirname(fileURLToPath(import.meta.url)), "../src/assets");
const svg = await readFile(join(assets, "mascot.svg"), "utf8");
const scratch = await mkdtemp(join(tmpdir(), "tuvo-raster-"));
const browser = await chromium.launch({
  executablePath: process.env.TUVO_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--disable-gpu"],
  env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: join(scratch, "config"), XDG_CACHE_HOME: join(scratch, "cache") },
});
try {
  const page = await browser.newPage({ viewport: { width: 512, height: 512 } });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  await page.locator("svg").screenshot({ path: join(assets, "mascot.png"), omitBackground: true });
} finally {
  await browser.close();
  await rm(scratch, { recursive: true, force: true });
}

// Turns the drawings into the pictures Tuvo ships, with Debian's Chromium (the same browser the
// page tests use): src/assets/mascot.svg into the page's 512x512 transparent PNG, and
// ../packaging/icons/icon.svg into the package icons (32, 128 and 256 px PNGs) and the window
// icon (32x32 raw RGBA, 4,096 bytes, compiled into tuvo). Run it after changing a drawing:
//   node scripts/rasterise-images.mjs
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const assets = join(web, "src/assets");
const icons = resolve(web, "../packaging/icons");
const ICON_SIZES = [32, 128, 256];

const scratch = await mkdtemp(join(tmpdir(), "tuvo-raster-"));
const browser = await chromium.launch({
  executablePath: process.env.TUVO_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--disable-gpu"],
  env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: join(scratch, "config"), XDG_CACHE_HOME: join(scratch, "cache") },
});
try {
  const page = await browser.newPage({ viewport: { width: 512, height: 512 } });
  const mascot = await readFile(join(assets, "mascot.svg"), "utf8");
  await page.setContent(`<html><body style="margin:0;background:transparent">${mascot}</body></html>`);
  await page.locator("svg").screenshot({ path: join(assets, "mascot.png"), omitBackground: true });

  // The icon is drawn onto a canvas at each size, so the window icon's pixels come straight
  // from the same drawing as the package icons.
  const icon = await readFile(join(icons, "icon.svg"), "utf8");
  const drawn = await page.evaluate(
    async ({ svg, sizes }) => {
      const image = new Image();
      image.src = `data:image/svg+xml;base64,${btoa(svg)}`;
      await image.decode();
      const out = {};
      for (const size of sizes) {
        const canvas = document.createElement("canvas");
        canvas.width = size;
        canvas.height = size;
        const context = canvas.getContext("2d");
        context.imageSmoothingQuality = "high";
        context.drawImage(image, 0, 0, size, size);
        out[size] = {
          png: canvas.toDataURL("image/png").split(",")[1],
          rgba: Array.from(context.getImageData(0, 0, size, size).data),
        };
      }
      return out;
    },
    { svg: icon, sizes: ICON_SIZES },
  );
  for (const size of ICON_SIZES) {
    await writeFile(join(icons, `${size}x${size}.png`), Buffer.from(drawn[size].png, "base64"));
  }
  await writeFile(join(icons, "32x32.rgba"), Buffer.from(drawn[32].rgba));
} finally {
  await browser.close();
  await rm(scratch, { recursive: true, force: true });
}

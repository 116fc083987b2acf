import preact from "@preact/preset-vite";
import { defineConfig } from "vite";
import { licenceCatalogue } from "./scripts/licences/vite-plugin.ts";

// The built page is embedded into the executable and served from tuvo://localhost/, so every
// asset lives under /assets/ with a content hash in its name. Nothing may be inlined: the page's
// security policy allows no inline script and no data: fonts.
export default defineConfig({
  base: "/",
  plugins: [preact(), licenceCatalogue()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // The licence catalogue is one large chunk, loaded only by the about page.
    chunkSizeWarningLimit: 4096,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
});

import { defineConfig } from "vitest/config";

// Pages in a real browser (Debian's Chromium through playwright-core), run by `npm run test:browser`.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.browser.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

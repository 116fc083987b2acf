import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.{ts,mjs}"],
      setupFiles: ["tests/jsdom-setup.ts"],
      // Whole-view walks take a second or two in jsdom, several on a loaded machine.
      testTimeout: 15_000,
      restoreMocks: true,
      unstubGlobals: true,
    },
  }),
);

// @vitest-environment node
import { describe, expect, it } from "vitest";
import { packageNameOfPath, packageNameOfVirtualId } from "./vite-plugin.ts";

describe("which package a bundled file comes from", () => {
  it.each([
    ["/w/web/node_modules/preact/hooks/dist/hooks.mjs", "preact"],
    ["/w/web/node_modules/@fontsource-variable/outfit/index.css", "@fontsource-variable/outfit"],
    ["node_modules/@fontsource-variable/outfit/files/outfit-latin-wght-normal.woff2", "@fontsource-variable/outfit"],
    ["/w/web/node_modules/a/node_modules/b/index.js", "b"],
    ["C:\\w\\web\\node_modules\\preact\\dist\\preact.mjs", "preact"],
    ["/w/web/src/main.tsx", null],
    ["/w/web/node_modules/@scope", null],
  ])("%s is from %s", (path, name) => {
    expect(packageNameOfPath(path)).toBe(name);
  });

  it.each([
    ["\0vite/preload-helper.js", "vite"],
    ["\0rolldown/runtime.js", "rolldown"],
    ["\0@scope/tool/helper.js", "@scope/tool"],
    ["\0licenses", null],
    ["\0commonjsHelpers.js", null],
  ])("the helper %s is from %s", (id, name) => {
    expect(packageNameOfVirtualId(id)).toBe(name);
  });
});

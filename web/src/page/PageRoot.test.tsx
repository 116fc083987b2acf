import { cleanup, render } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import { createFakeHost, installHost } from "../host";
import { PageRoot } from "./PageRoot";

let restore: (() => void) | null = null;
afterEach(() => {
  cleanup();
  restore?.();
  restore = null;
});

describe("PageRoot", () => {
  it.each([
    ["chat", "chat"],
    ["mascot", "mascot"],
    ["", "mascot"],
    ["anything", "mascot"],
  ])("mounts the %s window's root as %s", (label, root) => {
    restore = installHost(createFakeHost({ label }));
    const { container } = render(<PageRoot label={label} />);
    expect(container.querySelector("[data-root]")?.getAttribute("data-root")).toBe(root);
  });
});

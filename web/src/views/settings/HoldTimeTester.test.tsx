import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { classifyHold, HoldTimeTester } from "./HoldTimeTester";

// Preact runs effect cleanups of an unmounted tree after paint; act() flushes them.
afterEach(() => act(() => cleanup()));

let now = 0;
function clock() {
  now = 1_000;
  vi.spyOn(performance, "now").mockImplementation(() => now);
}

/** Holds a key for `ms` as the page sees it; answers whether the page kept the key's default action. */
function hold(ms: number, init: KeyboardEventInit = { key: "y" }): boolean {
  const down = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
  const up = new KeyboardEvent("keyup", { ...init, bubbles: true, cancelable: true });
  act(() => {
    window.dispatchEvent(down);
    now += ms;
    window.dispatchEvent(up);
  });
  return !down.defaultPrevented && !up.defaultPrevented;
}

function key(type: "keydown" | "keyup", init: KeyboardEventInit) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent(type, init));
  });
}

const status = () => screen.queryByRole("status")?.textContent ?? null;

describe("classifyHold", () => {
  it.each([
    [399, 400, "tap"],
    [400, 400, "long"],
    [900, 400, "long"],
    [0, 250, "tap"],
  ] as const)("calls %i ms with a threshold of %i a %s", (held, threshold, kind) => {
    expect(classifyHold(held, threshold)).toBe(kind);
  });
});

describe("HoldTimeTester", () => {
  it("measures holds of Y only while testing", () => {
    clock();
    render(<HoldTimeTester thresholdMs={400} />);
    expect(status()).toBeNull();
    expect(hold(500)).toBe(true);

    fireEvent.click(screen.getByText("Test the hold time"));
    expect(status()).toBe("Press and hold Y for 400 ms or longer, then let go.");
    expect(hold(300)).toBe(false);
    expect(status()).toBe("Held for 300 ms: too short, Tuvo would just type the letter.");
    hold(400, { key: "Y", shiftKey: true });
    expect(status()).toBe("Held for 400 ms: that summons Tuvo.");

    fireEvent.click(screen.getByText("Stop testing"));
    expect(status()).toBeNull();
    expect(hold(300)).toBe(true);
    // A new test starts without the last result.
    fireEvent.click(screen.getByText("Test the hold time"));
    expect(status()).toBe("Press and hold Y for 400 ms or longer, then let go.");
  });

  it("ignores Cmd+Y, Ctrl+Y, other keys and the key's repeats", () => {
    clock();
    render(<HoldTimeTester thresholdMs={400} />);
    fireEvent.click(screen.getByText("Test the hold time"));
    expect(hold(500, { key: "y", metaKey: true })).toBe(true);
    expect(hold(500, { key: "y", ctrlKey: true })).toBe(true);
    expect(hold(500, { key: "u" })).toBe(true);
    expect(status()).toBe("Press and hold Y for 400 ms or longer, then let go.");

    key("keydown", { key: "y" });
    now += 200;
    key("keydown", { key: "y", repeat: true });
    now += 250;
    key("keyup", { key: "y" });
    expect(status()).toBe("Held for 450 ms: that summons Tuvo.");
  });

  it("forgets a press when the threshold changes", () => {
    clock();
    const { rerender } = render(<HoldTimeTester thresholdMs={400} />);
    fireEvent.click(screen.getByText("Test the hold time"));
    key("keydown", { key: "y" });
    rerender(<HoldTimeTester thresholdMs={600} />);
    now += 700;
    key("keyup", { key: "y" });
    expect(status()).toBe("Press and hold Y for 600 ms or longer, then let go.");
    expect(hold(650)).toBe(false);
    expect(status()).toBe("Held for 650 ms: that summons Tuvo.");
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProgressUpdate } from "../../session/controller";
import { Celebration } from "./Celebration";
import { ProcessErrorView } from "./ProcessErrorView";
import { elapsedText, ProgressView } from "./ProgressView";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const stages = () => Array.from(document.querySelectorAll(".chat-stage")).map((item) => [item.className.split("--")[1], item.textContent]);

describe("ProgressView", () => {
  it.each<[ProgressUpdate | null, string[][]]>([
    [null, [["active", "● Transcribing…"], ["pending", "○ Cleaning"], ["pending", "○ Analysing"], ["pending", "○ Writing"]]],
    [{ stage: "transcribing", done: 0, total: 1 }, [["active", "● Transcribing…"], ["pending", "○ Cleaning"], ["pending", "○ Analysing"], ["pending", "○ Writing"]]],
    [{ stage: "transcribing", done: 2, total: 5 }, [["active", "● Transcribing 2/5…"], ["pending", "○ Cleaning"], ["pending", "○ Analysing"], ["pending", "○ Writing"]]],
    [{ stage: "analysing", done: 0, total: 0, clean: "tidy" }, [["done", "✓ Transcribing"], ["done", "✓ Cleaning"], ["active", "● Analysing…"], ["pending", "○ Writing"]]],
    [{ stage: "bogus" as never, done: 0, total: 0 }, [["pending", "○ Transcribing"], ["pending", "○ Cleaning"], ["pending", "○ Analysing"], ["pending", "○ Writing"]]],
  ])("shows %j as its stages", (progress, expected) => {
    render(<ProgressView progress={progress} />);
    expect(stages()).toEqual(expected);
  });

  it("counts the time since it appeared", () => {
    vi.setSystemTime(0);
    render(<ProgressView progress={null} />);
    expect(screen.getByText("0:00")).toBeTruthy();
    act(() => {
      vi.setSystemTime(7_400);
      vi.advanceTimersByTime(500);
    });
    expect(screen.getByText("0:07")).toBeTruthy();
    expect([elapsedText(90_000), elapsedText(59_999)]).toEqual(["1:30", "0:59"]);
  });
});

describe("ProcessErrorView", () => {
  it.each([
    ["model-missing", ["Open setup to install it", "Retry"]],
    ["empty", []],
    ["timeout", ["Retry"]],
    ["unreachable", ["Retry"]],
  ] as const)("offers the right buttons for %s", (kind, buttons) => {
    render(<ProcessErrorView error={{ kind, message: "m" }} onRetry={() => undefined} onRepair={() => undefined} />);
    expect(screen.queryAllByRole("button").map((button) => button.textContent)).toEqual(buttons);
    expect(screen.getByText("Your transcript is still here.")).toBeTruthy();
  });
});

describe("Celebration", () => {
  it("reports done after 2.8 s, or at once on a click, and draws confetti only when animated", () => {
    const done = vi.fn();
    const { unmount } = render(<Celebration saved={12345} tokensIn={12400} tokensOut={55} animated={true} onDone={done} />);
    expect(screen.getByText("You saved ≈ 12,345 tokens by using Tuvo")).toBeTruthy();
    expect(screen.getByText("≈ 12,400 as you said it → ≈ 55 in the prompt")).toBeTruthy();
    expect(document.querySelectorAll(".chat-confetti")).toHaveLength(28);
    act(() => void vi.advanceTimersByTime(2_799));
    expect(done).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
    unmount();

    const clicked = vi.fn();
    render(<Celebration saved={1} tokensIn={2} tokensOut={1} animated={false} onDone={clicked} />);
    expect(document.querySelectorAll(".chat-confetti")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button"));
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it("cancels its timer when it goes away before it is done", () => {
    const done = vi.fn();
    const { unmount } = render(<Celebration saved={1} tokensIn={2} tokensOut={1} animated={true} onDone={done} />);
    unmount();
    act(() => void vi.advanceTimersByTime(5_000));
    expect(done).not.toHaveBeenCalled();
  });
});

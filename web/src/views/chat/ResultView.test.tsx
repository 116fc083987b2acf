import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PromptResult } from "../../session/controller";
import { CopyButton } from "./CopyButton";
import { ResultView, tokenLine } from "./ResultView";
import { revealChunk } from "./textReveal";

function result(change: Partial<PromptResult> = {}): PromptResult {
  const prompt = change.prompt ?? "Role: editor\nTask: tidy the notes";
  return {
    id: 1,
    prompt,
    degraded: false,
    tokensIn: 40,
    tokensOut: 10,
    tokensSaved: 30,
    recent: [{ prompt, at: 2 }],
    ...change,
  };
}

let writeText: ReturnType<typeof vi.fn>;
beforeEach(() => {
  vi.useFakeTimers();
  writeText = vi.fn(async () => undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = () => screen.getByLabelText("Prompt");

/** Clicks and lets the clipboard's answer come back. */
async function click(element: Element): Promise<void> {
  await act(async () => {
    fireEvent.click(element);
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("the text reveal", () => {
  it.each([
    [1000, 450, 67],
    [5, 450, 1],
    [1000, 600, 50],
    [1000, 6000, 50],
    [10, 10, 10],
    [10, 0, 0],
    [10, -5, 0],
  ])("reveals %i characters over %i ms in slices of %i", (length, ms, chunk) => {
    expect(revealChunk(length, ms)).toBe(chunk);
  });

  it("shows a 1,000-character prompt whole after 15 steps of 30 ms", () => {
    const prompt = "x".repeat(1000);
    render(<ResultView result={result({ prompt })} />);
    expect(card().textContent).toBe("");
    act(() => void vi.advanceTimersByTime(30));
    expect(card().textContent).toHaveLength(67);
    act(() => void vi.advanceTimersByTime(30 * 13));
    expect(card().textContent).toHaveLength(938);
    act(() => void vi.advanceTimersByTime(30));
    expect(card().textContent).toHaveLength(1000);
  });

  it("shows a short prompt one character per step, and starts again for a new prompt", () => {
    const { rerender } = render(<ResultView result={result({ prompt: "hello" })} />);
    act(() => void vi.advanceTimersByTime(60));
    expect(card().textContent).toBe("he");
    rerender(<ResultView result={result({ id: 2, prompt: "world" })} />);
    expect(card().textContent).toBe("");
    act(() => void vi.advanceTimersByTime(30));
    expect(card().textContent).toBe("w");
  });

  it("shows the whole prompt at once with a reveal time of 0", () => {
    render(<ResultView result={result({ prompt: "all at once" })} revealMs={0} />);
    expect(card().textContent).toBe("all at once");
  });

  it("drags the whole prompt as plain text with the copy effect while the reveal runs", () => {
    const prompt = "y".repeat(500);
    render(<ResultView result={result({ prompt })} />);
    act(() => void vi.advanceTimersByTime(60));
    const data = new Map<string, string>();
    const dataTransfer = {
      effectAllowed: "all",
      clearData: () => data.clear(),
      setData: (type: string, value: string) => data.set(type, value),
    };
    fireEvent.dragStart(card(), { dataTransfer });
    expect(data.get("text/plain")).toBe(prompt);
    expect(dataTransfer.effectAllowed).toBe("copy");
  });

  it("renders the prompt as text, never as markup", () => {
    render(<ResultView result={result({ prompt: "<img src=x onerror=alert(1)><b>bold</b>" })} revealMs={0} />);
    expect(card().querySelector("img, b")).toBeNull();
    expect(card().textContent).toContain("<b>bold</b>");
  });
});

describe("the result view", () => {
  it("writes the token line with the saved part only when something was saved", () => {
    expect(tokenLine({ tokensOut: 12, tokensSaved: 30 })).toBe("≈ 12 tokens · saved ≈ 30");
    expect(tokenLine({ tokensOut: 12, tokensSaved: 0 })).toBe("≈ 12 tokens");
  });

  it("lists the older recent prompts only, and none when there is one", () => {
    const older = "An older prompt\nwith a second line";
    const { rerender } = render(
      <ResultView result={result({ recent: [{ prompt: "now", at: 2 }, { prompt: older, at: 1 }] })} />,
    );
    expect(screen.getByText("Recent (1)")).toBeTruthy();
    expect(screen.getByText("An older prompt")).toBeTruthy();
    rerender(<ResultView result={result({ recent: [{ prompt: "now", at: 2 }] })} />);
    expect(screen.queryByText(/^Recent/)).toBeNull();
  });

  it("offers the attachment text copy and the degraded note only when they apply", () => {
    const { rerender } = render(<ResultView result={result()} />);
    expect(screen.queryByText("Copy with attachment text")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
    rerender(<ResultView result={result({ degraded: true })} attachmentText="Attachment: a.txt (txt)" />);
    fireEvent.click(screen.getByText("Copy with attachment text"));
    expect(writeText).toHaveBeenCalledWith(`${result().prompt}\n\nAttachment: a.txt (txt)`);
    expect(screen.getByRole("status").textContent).toMatch(/^The language model's answer could not be used/);
  });

  it("copies with C but not with Cmd+C, a held C, or C typed into an editor", async () => {
    render(
      <div>
        <input aria-label="editor" />
        <ResultView result={result()} />
      </div>,
    );
    fireEvent.keyDown(window, { key: "c", metaKey: true });
    fireEvent.keyDown(window, { key: "c", repeat: true });
    fireEvent.keyDown(screen.getByLabelText("editor"), { key: "c" });
    expect(writeText).not.toHaveBeenCalled();
    const press = new KeyboardEvent("keydown", { key: "C", cancelable: true });
    await act(async () => {
      window.dispatchEvent(press);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(press.defaultPrevented).toBe(true);
    expect(writeText).toHaveBeenCalledWith(result().prompt);
    expect(screen.getByTitle("Copy (C)").textContent).toBe("Copied");
  });
});

describe("copy feedback", () => {
  it("shows Copied for 1.5 s, restarted by another copy", async () => {
    render(<CopyButton text="hello" label="Copy" />);
    const button = screen.getByRole("button");
    await click(button);
    expect(button.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1000));
    await click(button);
    act(() => void vi.advanceTimersByTime(1000));
    expect(button.textContent).toBe("Copied");
    act(() => void vi.advanceTimersByTime(500));
    expect(button.textContent).toBe("Copy");
  });

  it("shows Could not copy when the clipboard refuses, without throwing", async () => {
    writeText.mockRejectedValue(new Error("denied"));
    render(<CopyButton text="hello" label="Copy" />);
    await click(screen.getByRole("button"));
    expect(screen.getByRole("button").textContent).toBe("Could not copy");
    act(() => void vi.advanceTimersByTime(1500));
    expect(screen.getByRole("button").textContent).toBe("Copy");
  });

});

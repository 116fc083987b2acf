import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatState } from "../../session/chatState";
import type { AppIntent } from "../../session/controller";
import type { TranscriptSnapshot } from "../../session/transcript";
import { rememberedWords, TranscriptView } from "./TranscriptView";

const SNAPSHOT: TranscriptSnapshot = { segments: [{ id: 4, text: "book a  table for two" }], partial: "" };

let sent: AppIntent[];
let invoke: ReturnType<typeof vi.fn>;
beforeEach(() => {
  sent = [];
  invoke = vi.fn(async () => null);
  rememberedWords.clear();
});
afterEach(cleanup);

function show(change: { snapshot?: TranscriptSnapshot; state?: ChatState; editing?: boolean; tokensIn?: number } = {}) {
  const props = (next: typeof change) => ({
    host: { invoke } as never,
    snapshot: next.snapshot ?? SNAPSHOT,
    state: next.state ?? "idle",
    editing: next.editing ?? false,
    tokensIn: next.tokensIn ?? null,
    send: (intent: AppIntent) => sent.push(intent),
  });
  const view = render(<TranscriptView {...props(change)} />);
  return { ...view, update: (next: typeof change) => view.rerender(<TranscriptView {...props({ ...change, ...next })} />) };
}

function editWord(word: string): HTMLInputElement {
  fireEvent.dblClick(screen.getByLabelText(`Edit word ${word}`));
  return screen.getByLabelText(`Replace word ${word}`) as HTMLInputElement;
}

const types = () => sent.map((intent) => intent.type);

describe("word editing", () => {
  it("saves a changed word with Enter: one replacement, one EDIT_END, and the offer", () => {
    show();
    const input = editWord("table");
    expect(document.activeElement).toBe(input);
    input.value = "booth";
    fireEvent.keyDown(input, { key: "Enter" });
    // The input goes away after Enter; losing its focus then must not end the edit again.
    fireEvent.blur(input);
    expect(sent).toEqual([
      { type: "EDIT_START" },
      { type: "TRANSCRIPT_REPLACE_WORD", segmentId: 4, wordIndex: 2, text: "booth" },
      { type: "EDIT_END" },
    ]);
    expect(screen.getByRole("status").textContent).toContain("Remember ‘booth’ for next time?");
  });

  it.each([
    ["unchanged", "table"],
    ["emptied", "   "],
  ])("sends no replacement for a word saved %s, but still ends the edit", (_name, typed) => {
    show();
    const input = editWord("table");
    input.value = typed;
    fireEvent.keyDown(input, { key: "Enter" });
    expect(types()).toEqual(["EDIT_START", "EDIT_END"]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("sends and offers the trimmed word", () => {
    show();
    const input = editWord("two");
    input.value = "  Quokka  ";
    fireEvent.keyDown(input, { key: "Enter" });
    expect(sent[1]).toEqual({ type: "TRANSCRIPT_REPLACE_WORD", segmentId: 4, wordIndex: 4, text: "Quokka" });
    expect(screen.getByRole("status").textContent).toContain("‘Quokka’");
  });

  it.each([
    ["Escape", (input: HTMLInputElement) => fireEvent.keyDown(input, { key: "Escape" })],
    ["losing the focus", (input: HTMLInputElement) => fireEvent.blur(input)],
  ])("cancels with %s, sending one EDIT_END", (_name, cancel) => {
    show();
    cancel(editWord("book"));
    expect(types()).toEqual(["EDIT_START", "EDIT_END"]);
    expect(screen.queryByLabelText("Replace word book")).toBeNull();
  });

  it("starts a word edit with Enter on a focused word", () => {
    show();
    fireEvent.keyDown(screen.getByLabelText("Edit word for"), { key: "Enter" });
    expect(screen.getByLabelText("Replace word for")).toBeTruthy();
  });

  it("remembers Quokka and quokka once for the page", () => {
    show();
    for (const [word, typed] of [["two", "Quokka"], ["for", "quokka"]] as const) {
      const input = editWord(word);
      input.value = typed;
      fireEvent.keyDown(input, { key: "Enter" });
      fireEvent.click(screen.getByText("Yes"));
    }
    expect(invoke.mock.calls).toEqual([["add_vocabulary", { word: "Quokka" }]]);
  });

  it("closes the offer with No without remembering", () => {
    show();
    const input = editWord("two");
    input.value = "three";
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.click(screen.getByText("No"));
    expect(screen.queryByRole("status")).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("closes an open editor when the controller leaves editing, without sending anything", () => {
    const view = show();
    editWord("table");
    view.update({ editing: true });
    view.update({ editing: false });
    expect(screen.queryByLabelText("Replace word table")).toBeNull();
    expect(types()).toEqual(["EDIT_START"]);
  });
});

describe("whole-text editing", () => {
  it("saves the draft with Ctrl+Enter, the intent before its EDIT_END", () => {
    show({ snapshot: { segments: [{ id: 1, text: "one" }, { id: 2, text: "two" }], partial: "and thr" } });
    fireEvent.click(screen.getByLabelText("Edit transcript"));
    const area = screen.getByLabelText("Transcript") as HTMLTextAreaElement;
    expect(area.value).toBe("one two");
    expect(document.activeElement).toBe(area);
    fireEvent.input(area, { target: { value: "" } });
    const save = new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, cancelable: true });
    area.dispatchEvent(save);
    expect(save.defaultPrevented).toBe(true);
    expect(sent).toEqual([{ type: "EDIT_START" }, { type: "TRANSCRIPT_SET_TEXT", text: "" }, { type: "EDIT_END" }]);
  });

  it("cancels with Escape or the cancel button", () => {
    show();
    fireEvent.click(screen.getByLabelText("Edit transcript"));
    fireEvent.keyDown(screen.getByLabelText("Transcript"), { key: "Escape" });
    fireEvent.click(screen.getByLabelText("Edit transcript"));
    fireEvent.click(screen.getByLabelText("Cancel editing"));
    expect(types()).toEqual(["EDIT_START", "EDIT_END", "EDIT_START", "EDIT_END"]);
  });
});

describe("reading", () => {
  it("shows a partial-only transcript without letting it be edited", () => {
    show({ snapshot: { segments: [], partial: "hello there" }, state: "idle" });
    expect(screen.getByText("hello there")).toBeTruthy();
    const edit = screen.getByLabelText("Edit transcript") as HTMLButtonElement;
    expect(edit.disabled).toBe(true);
    expect(edit.title).toBe("You can edit once recording and processing are done");
    expect(screen.queryByRole("button", { name: /^Edit word/ })).toBeNull();
  });

  it.each<ChatState>(["recording", "processing", "setup", "minimized"])("is not editable while %s", (state) => {
    show({ state });
    expect((screen.getByLabelText("Edit transcript") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByLabelText("Edit word table")).toBeNull();
  });

  it("invites speech when empty and shows the token note only with content", () => {
    const view = show({ snapshot: { segments: [], partial: "" }, tokensIn: 9 });
    expect(screen.getByText("Press Y and start talking.")).toBeTruthy();
    expect(screen.queryByText(/tokens as recorded/)).toBeNull();
    view.update({ snapshot: SNAPSHOT, tokensIn: 9, state: "result" });
    expect(screen.getByText("≈ 9 tokens as recorded")).toBeTruthy();
  });

  it("renders spoken text as text, never as markup", () => {
    show({ snapshot: { segments: [{ id: 1, text: "<b>bold</b>" }], partial: "<i>x</i>" }, state: "recording" });
    expect(document.querySelector(".transcript-box b, .transcript-box i")).toBeNull();
    expect(screen.getByText("<i>x</i>")).toBeTruthy();
  });
});

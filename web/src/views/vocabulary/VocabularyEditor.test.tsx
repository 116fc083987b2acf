import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { FakeCommandHandler } from "../../host";
import { flush, installChatHost, takeDownViews } from "../testing/viewHost";
import { VocabularyEditor } from "./VocabularyEditor";

afterEach(takeDownViews);


// The back end's cleaning, as far as these tests need it.
function clean(words: string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const word of words) {
    const cleaned = word.split(/\s+/).filter(Boolean).join(" ").slice(0, 80).trim();
    if (!cleaned || seen.has(cleaned.toLowerCase())) continue;
    seen.add(cleaned.toLowerCase());
    out.push(cleaned);
    if (out.length === 500) break;
  }
  return out;
}

async function mount(initial: string[], commands: Record<string, FakeCommandHandler> = {}) {
  const backend = { words: clean(initial) };
  const host = installChatHost({
    commands: {
      get_vocabulary: () => backend.words,
      set_vocabulary: ({ words }) => (backend.words = clean(words as string[])),
      ...commands,
    },
  });
    const view = render(<VocabularyEditor />);
  await flush(host);
  const shown = () => Array.from(document.querySelectorAll(".vocabulary-text")).map((element) => element.textContent);
  const type = (label: string, text: string) => {
    const field = screen.getByLabelText(label) as HTMLInputElement;
    field.value = text;
    fireEvent.input(field);
  };
  const add = async (text: string) => {
    type("New word", text);
    fireEvent.keyDown(screen.getByLabelText("New word"), { key: "Enter" });
    await flush(host);
  };
  return { host, backend, view, shown, type, add };
}

const error = () => screen.queryByRole("alert")?.textContent ?? null;

describe("VocabularyEditor", () => {
  it("shows the stored list, or that there are no words", async () => {
    const { shown } = await mount(["Kubernetes", "Postgres"]);
    expect(screen.getByText("Names and jargon Tuvo should spell your way. They are used when the prompt is written.")).toBeTruthy();
    expect(shown()).toEqual(["Kubernetes", "Postgres"]);
    expect(screen.getByRole("list", { name: "My words" })).toBeTruthy();
    act(() => cleanup());
    await mount([]);
    expect(screen.getByText("No words yet.")).toBeTruthy();
    expect((screen.getByText("Export…") as HTMLButtonElement).disabled).toBe(true);
  });

  it("adds what is typed and shows the list as the back end stored it", async () => {
    const { host, shown, add, type } = await mount(["Kubernetes"]);
    expect((screen.getByText("Add") as HTMLButtonElement).disabled).toBe(true);
    type("New word", "   ");
    expect((screen.getByText("Add") as HTMLButtonElement).disabled).toBe(true);

    await add("  Acme   Cloud  ");
    expect(host.callsOf("set_vocabulary").at(-1)?.args.words).toEqual(["Kubernetes", "  Acme   Cloud  "]);
    expect(shown()).toEqual(["Kubernetes", "Acme Cloud"]);
    expect((screen.getByLabelText("New word") as HTMLInputElement).value).toBe("");

    // Another spelling of a stored word changes nothing.
    type("New word", "KUBERNETES");
    fireEvent.click(screen.getByText("Add"));
    await flush(host);
    expect(shown()).toEqual(["Kubernetes", "Acme Cloud"]);
  });

  it("stops at the back end's 500 words", async () => {
    const words = Array.from({ length: 500 }, (_, i) => `word${i}`);
    const { shown, add } = await mount(words);
    await add("one more");
    expect(shown()).toHaveLength(500);
    expect(shown()).not.toContain("one more");
  }, 20_000); // 500 rows take jsdom over a second, more on a loaded machine

  it("sends two quick adds one after the other, so neither is lost", async () => {
    let release: (() => void)[] = [];
    const { host, backend, shown, type } = await mount(["Kubernetes"], {
      set_vocabulary: async ({ words }) => {
        await new Promise<void>((done) => release.push(done));
        return (backend.words = clean(words as string[]));
      },
    });
    type("New word", "Redis");
    fireEvent.click(screen.getByText("Add"));
    type("New word", "Postgres");
    fireEvent.click(screen.getByText("Add"));
    await flush(host);
    expect(host.callsOf("set_vocabulary")).toHaveLength(1);
    release.shift()?.();
    await flush(host);
    expect(host.callsOf("set_vocabulary").map((call) => call.args.words)).toEqual([
      ["Kubernetes", "Redis"],
      ["Kubernetes", "Redis", "Postgres"],
    ]);
    release.shift()?.();
    await flush(host);
    expect(backend.words).toEqual(["Kubernetes", "Redis", "Postgres"]);
    expect(shown()).toEqual(["Kubernetes", "Redis", "Postgres"]);
    release = [];
  });

  it("edits a word with Enter or by leaving the field, and an empty edit removes it", async () => {
    const { host, shown, type } = await mount(["Kubernets", "Postgres", "Redis"]);
    fireEvent.click(screen.getByLabelText("Edit Kubernets"));
    const field = screen.getByLabelText("Edit Kubernets");
    expect(document.activeElement).toBe(field);
    expect(screen.queryByLabelText("Delete Kubernets")).toBeNull();
    type("Edit Kubernets", "Kubernetes");
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    await flush(host);
    expect(host.callsOf("set_vocabulary")).toHaveLength(1);
    expect(shown()).toEqual(["Kubernetes", "Postgres", "Redis"]);

    fireEvent.click(screen.getByLabelText("Edit Postgres"));
    type("Edit Postgres", "PostgreSQL");
    fireEvent.blur(screen.getByLabelText("Edit Postgres"));
    await flush(host);
    expect(shown()).toEqual(["Kubernetes", "PostgreSQL", "Redis"]);

    fireEvent.click(screen.getByLabelText("Edit Redis"));
    type("Edit Redis", "  ");
    fireEvent.keyDown(screen.getByLabelText("Edit Redis"), { key: "Enter" });
    await flush(host);
    expect(shown()).toEqual(["Kubernetes", "PostgreSQL"]);
  });

  it("closes an edit with Escape without storing it, and keeps that Escape from the chat panel", async () => {
    const { host, shown, type } = await mount(["Kubernetes"]);
    const panelKeys: string[] = [];
    const panel = (event: KeyboardEvent) => panelKeys.push(event.key);
    window.addEventListener("keydown", panel);
    try {
      fireEvent.click(screen.getByLabelText("Edit Kubernetes"));
      const field = screen.getByLabelText("Edit Kubernetes");
      type("Edit Kubernetes", "Kubernetes Engine");
      fireEvent.keyDown(field, { key: "Escape" });
      // The field goes away, and with it the focus: that blur must not store the edit.
      fireEvent.blur(field);
      await flush(host);
    } finally {
      window.removeEventListener("keydown", panel);
    }
    expect(panelKeys).toEqual([]);
    expect(host.callsOf("set_vocabulary")).toHaveLength(0);
    expect(shown()).toEqual(["Kubernetes"]);
    expect(screen.getByLabelText("Edit Kubernetes").tagName).toBe("BUTTON");
  });

  it("deletes a word", async () => {
    const { shown, host } = await mount(["Kubernetes", "Redis"]);
    fireEvent.click(screen.getByLabelText("Delete Kubernetes"));
    await flush(host);
    expect(host.callsOf("set_vocabulary").at(-1)?.args.words).toEqual(["Redis"]);
    expect(shown()).toEqual(["Redis"]);
  });

  it("shows a failed save and keeps the list, until the next change clears it", async () => {
    const { host, shown, add } = await mount(["Kubernetes"], {
      set_vocabulary: () => {
        throw "The store could not be saved.";
      },
    });
    await add("Redis");
    expect(error()).toBe("The store could not be saved.");
    expect(shown()).toEqual(["Kubernetes"]);
    expect((screen.getByLabelText("New word") as HTMLInputElement).value).toBe("");
    host.handle("set_vocabulary", ({ words }) => words);
    await add("Redis");
    expect(error()).toBeNull();
    expect(shown()).toEqual(["Kubernetes", "Redis"]);
  });

  it("imports a chosen text file and shows the answer, its failure, or nothing when cancelled", async () => {
    let chosen: unknown = "/home/u/words.txt";
    const { host, shown } = await mount(["Kubernetes"], {
      "plugin:dialog|open": () => chosen,
      vocabulary_import: ({ path }) => {
        if (path === "/home/u/big.txt") throw "That file is too big for a word list (1 MB at most).";
        return ["Kubernetes", "Redis", "Postgres"];
      },
    });
    fireEvent.click(screen.getByText("Import…"));
    await flush(host);
    expect(host.callsOf("plugin:dialog|open")[0]?.args).toEqual({
      title: "Import words",
      multiple: false,
      directory: false,
      filters: [{ name: "Text", extensions: ["txt"] }],
      defaultPath: null,
    });
    expect(host.callsOf("vocabulary_import")[0]?.args).toEqual({ path: "/home/u/words.txt" });
    expect(shown()).toEqual(["Kubernetes", "Redis", "Postgres"]);

    chosen = "/home/u/big.txt";
    fireEvent.click(screen.getByText("Import…"));
    await flush(host);
    expect(error()).toBe("That file is too big for a word list (1 MB at most).");
    expect(shown()).toEqual(["Kubernetes", "Redis", "Postgres"]);

    chosen = null;
    fireEvent.click(screen.getByText("Import…"));
    await flush(host);
    expect(error()).toBeNull();
    expect(host.callsOf("vocabulary_import")).toHaveLength(2);
  });

  it("exports to a chosen file after the saves before it, and shows its failure", async () => {
    let chosen: unknown = "/home/u/tuvo-vocabulary.txt";
    const { host, add } = await mount(["Kubernetes"], {
      "plugin:dialog|save": () => chosen,
      vocabulary_export: ({ path }) => {
        if (path === "/readonly/words.txt") throw "The file could not be saved.";
        return null;
      },
    });
    await add("Redis");
    fireEvent.click(screen.getByText("Export…"));
    await flush(host);
    expect(host.callsOf("plugin:dialog|save")[0]?.args).toEqual({
      title: "Export words",
      defaultPath: "tuvo-vocabulary.txt",
      filters: [{ name: "Text", extensions: ["txt"] }],
    });
    const order = host.calls.map((call) => call.command).filter((name) => name.startsWith("set_") || name.endsWith("_export"));
    expect(order).toEqual(["set_vocabulary", "vocabulary_export"]);
    expect(error()).toBeNull();

    chosen = "/readonly/words.txt";
    fireEvent.click(screen.getByText("Export…"));
    await flush(host);
    expect(error()).toBe("The file could not be saved.");
    chosen = null;
    fireEvent.click(screen.getByText("Export…"));
    await flush(host);
    expect(host.callsOf("vocabulary_export")).toHaveLength(2);
    expect(error()).toBeNull();
  });

  it("loads again when the reload key changes, and ignores a failing load", async () => {
    const { host, backend, view, shown } = await mount(["Kubernetes"]);
    backend.words = [];
    view.rerender(<VocabularyEditor reloadKey={1} />);
    await flush(host);
    expect(screen.getByText("No words yet.")).toBeTruthy();
    host.handle("get_vocabulary", () => {
      throw "The store could not be read.";
    });
    host.handle("set_vocabulary", ({ words }) => (backend.words = words as string[]));
    backend.words = ["Redis"];
    view.rerender(<VocabularyEditor reloadKey={2} />);
    await flush(host);
    expect(error()).toBeNull();
    expect(shown()).toEqual([]);
  });
});

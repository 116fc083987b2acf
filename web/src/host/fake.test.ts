import { describe, expect, it } from "vitest";
import { createFakeHost } from "./fake";
import { emit, installHost, invoke, listen, windowLabel } from "./index";
import type { FileDropEvent } from "./types";

describe("fake host commands", () => {
  it("answers from the registered handlers and records every call with JSON-copied arguments", async () => {
    const host = createFakeHost({ commands: { get_notice: () => ({ message: "Hi", action: null }) } });
    host.handle("ollama_has", (args) => args.tag === "llama3.2:3b");
    const args = { tag: "llama3.2:3b", skipped: undefined };
    await expect(host.invoke("get_notice")).resolves.toEqual({ message: "Hi", action: null });
    await expect(host.invoke("ollama_has", args)).resolves.toBe(true);
    expect(host.calls).toEqual([
      { command: "get_notice", args: {} },
      { command: "ollama_has", args: { tag: "llama3.2:3b" } },
    ]);
    expect(host.callsOf("ollama_has")).toHaveLength(1);
  });

  it("answers on a later tick, as the app does", async () => {
    const host = createFakeHost({ commands: { now: () => 1 } });
    let answered = false;
    void host.invoke("now").then(() => (answered = true));
    expect(answered).toBe(false);
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(answered).toBe(true);
  });

  it.each([
    ["a text", "Settings could not be saved."],
    ["an object", { kind: "too_large", message: "This file is too large." }],
  ])("rejects with the thrown failure, %s, as sent", async (_name, thrown) => {
    const host = createFakeHost({
      commands: {
        fails: () => {
          throw thrown;
        },
        failsLater: async () => Promise.reject(thrown),
      },
    });
    await expect(host.invoke("fails")).rejects.toEqual(thrown);
    await expect(host.invoke("failsLater")).rejects.toEqual(thrown);
  });

  it("rejects unknown commands as the framework does", async () => {
    await expect(createFakeHost().invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("records raw calls with their bytes and headers", async () => {
    const host = createFakeHost({ commands: { attachment_from_bytes: (_args, call) => call.bytes!.length } });
    const bytes = new Uint8Array([1, 2, 3]);
    await expect(host.invokeRaw("attachment_from_bytes", bytes, { "x-file-name": "a.txt" })).resolves.toBe(3);
    bytes[0] = 9;
    expect(host.calls[0]).toEqual({
      command: "attachment_from_bytes",
      args: {},
      bytes: new Uint8Array([1, 2, 3]),
      headers: { "x-file-name": "a.txt" },
    });
  });

  it("keeps launch at login in memory and answers the version", async () => {
    const host = createFakeHost({ version: "9.9.9" });
    await expect(host.launchAtLogin.isEnabled()).resolves.toBe(false);
    await host.launchAtLogin.enable();
    await expect(host.launchAtLogin.isEnabled()).resolves.toBe(true);
    await expect(host.appVersion()).resolves.toBe("9.9.9");
    await expect(host.startDragging()).resolves.toBeUndefined();
  });

  it("uses the fetch it was given", async () => {
    const host = createFakeHost({ fetch: async (url) => new Response(`seen ${String(url)}`) });
    await expect((await host.hostFetch("http://127.0.0.1:11434/api/tags")).text()).resolves.toBe(
      "seen http://127.0.0.1:11434/api/tags",
    );
    host.setFetch(async () => new Response("other"));
    await expect((await host.hostFetch("http://x/")).text()).resolves.toBe("other");
    await expect(createFakeHost().hostFetch("http://x/")).rejects.toThrow(TypeError);
  });
});

describe("fake host events", () => {
  it("delivers a broadcast to this page too, in order, and records it", async () => {
    const host = createFakeHost({ label: "chat" });
    const seen: unknown[] = [];
    await host.listen("app:event", (e) => seen.push(e.payload));
    await Promise.all([host.emit("app:event", { type: "SYNC" }), host.emit("app:event", { type: "KEY_Y" })]);
    expect(seen).toEqual([{ type: "SYNC" }, { type: "KEY_Y" }]);
    expect(host.emitted).toEqual([
      { event: "app:event", payload: { type: "SYNC" }, target: null },
      { event: "app:event", payload: { type: "KEY_Y" }, target: null },
    ]);
  });

  it("delivers a targeted event only when this page is the target", async () => {
    const host = createFakeHost({ label: "mascot" });
    const seen: unknown[] = [];
    await host.listen("x", (e) => seen.push(e.payload));
    await host.emitTo("chat", "x", 1);
    await host.emitTo("mascot", "x", 2);
    expect(seen).toEqual([2]);
    expect(host.emitted.map((e) => e.target)).toEqual(["chat", "mascot"]);
  });

  it("fires back-end events in order across event names and stops after unlisten", async () => {
    const host = createFakeHost();
    const seen: string[] = [];
    const unlisten = await host.listen("stt:partial", (e) => seen.push(`partial ${String(e.payload)}`));
    await host.listen("stt:final", (e) => seen.push(`final ${String(e.payload)}`));
    void host.fire("stt:partial", "a");
    void host.fire("stt:final", "b");
    void host.fire("stt:partial", "c");
    await host.settle();
    unlisten();
    await host.fire("stt:partial", "d");
    expect(seen).toEqual(["partial a", "final b", "partial c"]);
    expect(host.listenerCount("stt:partial")).toBe(0);
    expect(host.listenerCount("stt:final")).toBe(1);
  });

  it("copies payloads as the wire would, so a later change of the sender's object is not seen", async () => {
    const host = createFakeHost();
    const seen: unknown[] = [];
    await host.listen("e", (e) => seen.push(e.payload));
    const payload = { n: 1 };
    const fired = host.fire("e", payload);
    payload.n = 2;
    await fired;
    expect(seen).toEqual([{ n: 1 }]);
  });

  it("reports file drops fired as the window's drag-and-drop events", async () => {
    const host = createFakeHost({ label: "chat" });
    const seen: FileDropEvent[] = [];
    const stop = await host.onFileDrop((e) => seen.push(e));
    await host.fire("shell:drag-enter", { paths: ["/tmp/a.txt"] });
    await host.fire("shell:file-drop", { paths: ["/tmp/a.txt"] });
    stop();
    await host.fire("shell:drag-leave");
    expect(seen).toEqual([
      { type: "enter", paths: ["/tmp/a.txt"] },
      { type: "drop", paths: ["/tmp/a.txt"] },
    ]);
  });
});

describe("the current host", () => {
  it("routes the page's functions to the installed host until it is put back", async () => {
    const fake = createFakeHost({ label: "chat", commands: { ping: () => "pong" } });
    const restore = installHost(fake);
    try {
      expect(windowLabel()).toBe("chat");
      await expect(invoke<string>("ping")).resolves.toBe("pong");
      const seen: unknown[] = [];
      await listen("app:view", (e) => seen.push(e.payload));
      await emit("app:view", { view: "about" });
      expect(seen).toEqual([{ view: "about" }]);
    } finally {
      restore();
    }
    expect(windowLabel()).toBe("");
  });
});

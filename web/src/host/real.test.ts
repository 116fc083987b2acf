import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MISSING_BRIDGE } from "./bridge";
import { createRealHost } from "./real";
import { IPC, failure, installNativeStub, ok, raw, type StubAnswer } from "./testing/native-stub";
import type { FileDropEvent, Host, HostEvent } from "./types";

let native: ReturnType<typeof installNativeStub>;
let host: Host;

beforeEach(() => {
  native = installNativeStub("chat");
  host = createRealHost();
});

afterEach(() => {
  delete window.__TUVO__;
});

const bytes = (...values: number[]) => new Uint8Array(values);

describe("commands", () => {
  it("posts JSON arguments to the encoded command address and resolves with the answer", async () => {
    native.handle("get_settings", () => ok({ summon: { mode: "chord" } }));
    await expect(host.invoke("get_settings", { a: 1, b: "x" })).resolves.toEqual({ summon: { mode: "chord" } });
    const [request] = native.requests;
    expect(request!.url).toBe(`${IPC}get_settings`);
    expect(request!.headers.get("content-type")).toBe("application/json");
    expect(request!.args).toEqual({ a: 1, b: "x" });
    expect(native.fetch.mock.calls[0]![1]!.method).toBe("POST");
  });

  it("encodes built-in command names and sends an empty object without arguments", async () => {
    native.handle("plugin:app|version", () => ok("0.1.1"));
    await expect(host.appVersion()).resolves.toBe("0.1.1");
    expect(native.requests[0]!.url).toBe(`${IPC}plugin%3Aapp%7Cversion`);
    expect(native.requests[0]!.args).toEqual({});
  });

  const answers: [string, StubAnswer, { value: unknown } | { failure: unknown }][] = [
    ["a JSON value", ok([1, 2]), { value: [1, 2] }],
    ["an empty success body as null", { status: 200, text: "" }, { value: null }],
    ["a JSON null", ok(null), { value: null }],
    ["a failure text", failure("Settings could not be saved."), { failure: "Settings could not be saved." }],
    ["a failure object", failure({ kind: "too_large", message: "Too big." }), { failure: { kind: "too_large", message: "Too big." } }],
    ["the ok header over the status", { status: 200, json: "nope", headers: { "x-tuvo-ok": "0" } }, { failure: "nope" }],
    ["a success told by the header", { status: 299, json: 5, headers: { "x-tuvo-ok": "1" } }, { value: 5 }],
    ["status 400 without the header", { status: 400, json: "bad" }, { failure: "bad" }],
    ["another status with a text body", { status: 500, text: "internal trouble" }, { failure: "internal trouble" }],
    ["another status with no body", { status: 404, text: "" }, { failure: "The app answered with status 404." }],
    ["a success that is not JSON", { status: 200, text: "{oops" }, { failure: "The app sent an answer that could not be read." }],
  ];
  it.each(answers)("reads %s", async (_name, answer, expected) => {
    native.handle("cmd", () => answer);
    const call = host.invoke("cmd");
    if ("value" in expected) await expect(call).resolves.toEqual(expected.value);
    else await expect(call).rejects.toEqual(expected.failure);
  });

  it("rejects with a text when the request cannot be sent", async () => {
    native.fetch.mockRejectedValueOnce(new TypeError("Load failed"));
    await expect(host.invoke("cmd")).rejects.toBe("Load failed");
  });

  it("rejects every call outside the app without sending anything", async () => {
    delete window.__TUVO__;
    await expect(host.invoke("cmd")).rejects.toBe(MISSING_BRIDGE);
    expect(native.fetch).not.toHaveBeenCalled();
    expect(host.windowLabel()).toBe("");
  });

  it("reports the window label the app injected", () => {
    expect(host.windowLabel()).toBe("chat");
  });
});

describe("raw commands", () => {
  it("sends the bytes with their headers and takes a JSON answer", async () => {
    native.handle("attachment_from_bytes", () => ok({ name: "My Notes.md" }));
    const sent = await host.invokeRaw("attachment_from_bytes", bytes(0, 255, 10), { "x-file-name": "My%20Notes.md" });
    expect(sent).toEqual({ name: "My Notes.md" });
    const [request] = native.requests;
    expect(request!.headers.get("content-type")).toBe("application/octet-stream");
    expect(request!.headers.get("x-file-name")).toBe("My%20Notes.md");
    expect(request!.bytes).toEqual(bytes(0, 255, 10));
  });

  it("sends an ArrayBuffer and a Blob as bytes", async () => {
    native.handle("take", () => ok(null));
    await host.invokeRaw("take", bytes(1, 2).buffer);
    await host.invokeRaw("take", new Blob([bytes(3, 4)]));
    expect(native.requests.map((r) => [...r.bytes!])).toEqual([
      [1, 2],
      [3, 4],
    ]);
  });

  it("gives a raw answer as bytes, and a failure of a raw call as sent", async () => {
    native.handle("read", () => raw(bytes(7, 0, 9)));
    await expect(host.invoke("read")).resolves.toEqual(bytes(7, 0, 9));
    native.handle("read", () => failure({ kind: "unreadable", message: "This file could not be read." }));
    await expect(host.invokeRaw("read", bytes())).rejects.toEqual({
      kind: "unreadable",
      message: "This file could not be read.",
    });
  });
});

describe("events", () => {
  it("gets the events held back before the page listened, in order, for every listener of that tick", async () => {
    native.send("app:state", { state: "idle" });
    native.send("app:view", { view: "about" });
    native.send("app:state", { state: "recording" });
    const seen: string[] = [];
    await Promise.all([
      host.listen<{ state: string }>("app:state", (e) => seen.push(`state ${e.payload.state}`)),
      host.listen<{ view: string }>("app:view", (e) => seen.push(`view ${e.payload.view}`)),
    ]);
    expect(seen).toEqual(["state idle", "view about", "state recording"]);
  });

  it("delivers every event sent once listen has resolved", async () => {
    const seen: HostEvent[] = [];
    await host.listen("stt:partial", (e) => seen.push(e));
    native.send("stt:partial", { text: "hel" });
    native.send("stt:partial", { text: "hello" });
    expect(seen).toEqual([
      { event: "stt:partial", payload: { text: "hel" } },
      { event: "stt:partial", payload: { text: "hello" } },
    ]);
  });

  it("registers the handler before listen resolves", async () => {
    const seen: unknown[] = [];
    const pending = host.listen("x", (e) => seen.push(e.payload));
    await pending;
    native.send("x", 1);
    expect(seen).toEqual([1]);
  });

  it("stops delivering after unlisten and keeps the other listeners", async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const unlisten = await host.listen("e", (e) => first.push(e.payload));
    await host.listen("e", (e) => second.push(e.payload));
    native.send("e", 1);
    unlisten();
    unlisten();
    native.send("e", 2);
    expect(first).toEqual([1]);
    expect(second).toEqual([1, 2]);
  });

  it("gives the same function registered twice both deliveries, and removes one at a time", async () => {
    const seen: unknown[] = [];
    const handler = (e: HostEvent) => seen.push(e.payload);
    const unlisten = await host.listen("e", handler);
    await host.listen("e", handler);
    native.send("e", "a");
    unlisten();
    native.send("e", "b");
    expect(seen).toEqual(["a", "a", "b"]);
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const errors = console.error;
    console.error = () => {};
    try {
      const seen: unknown[] = [];
      await host.listen("e", () => {
        throw new Error("broken view");
      });
      await host.listen("e", (e) => seen.push(e.payload));
      native.send("e", 1);
      expect(seen).toEqual([1]);
    } finally {
      console.error = errors;
    }
  });

  it("broadcasts and targets events through the event commands", async () => {
    native.handle("plugin:event|emit", () => ok(null));
    native.handle("plugin:event|emit_to", () => ok(null));
    await host.emit("app:event", { type: "SYNC" });
    await host.emitTo("mascot", "app:settings-open", true);
    await host.emit("app:attachments-clear");
    expect(native.requests.map((r) => [r.command, r.args])).toEqual([
      ["plugin:event|emit", { event: "app:event", payload: { type: "SYNC" } }],
      ["plugin:event|emit_to", { target: "mascot", event: "app:settings-open", payload: true }],
      ["plugin:event|emit", { event: "app:attachments-clear", payload: null }],
    ]);
  });

  it("turns the drag-and-drop events into file-drop events", async () => {
    const seen: FileDropEvent[] = [];
    await host.onFileDrop((e) => seen.push(e));
    native.send("shell:drag-enter", { paths: ["/home/u/a.pdf"] });
    native.send("shell:drag-leave");
    native.send("shell:drag-enter", {});
    native.send("shell:file-drop", { paths: ["/home/u/a.pdf", "/home/u/b.txt"] });
    expect(seen).toEqual([
      { type: "enter", paths: ["/home/u/a.pdf"] },
      { type: "leave" },
      { type: "enter", paths: [] },
      { type: "drop", paths: ["/home/u/a.pdf", "/home/u/b.txt"] },
    ]);
  });
});

describe("framework plugins", () => {
  it("asks the dialog plugin with the options filled in", async () => {
    native.handle("plugin:dialog|open", () => ok("/home/u/words.txt"));
    native.handle("plugin:dialog|save", () => ok(null));
    const filters = [{ name: "Text", extensions: ["txt"] }];
    await expect(host.openFile({ filters })).resolves.toBe("/home/u/words.txt");
    await expect(host.saveFile({ filters, defaultPath: "tuvo-vocabulary.txt" })).resolves.toBeNull();
    expect(native.requests.map((r) => r.args)).toEqual([
      { title: null, filters, multiple: false, directory: false, defaultPath: null },
      { title: null, filters, defaultPath: "tuvo-vocabulary.txt" },
    ]);
  });

  it.each([
    ["yes", "yes"],
    ["no", "no"],
    ["cancel", "cancel"],
    [null, "cancel"],
    ["Uninstall", "cancel"],
  ])("reads the message dialog's answer %s as %s", async (answer, expected) => {
    native.handle("plugin:dialog|message", () => ok(answer));
    await expect(host.message("Sure?", { kind: "warning", noLabel: "No" })).resolves.toBe(expected);
    expect(native.requests[0]!.args).toEqual({
      message: "Sure?",
      title: null,
      kind: "warning",
      yesLabel: "OK",
      noLabel: "No",
      cancelLabel: null,
    });
  });

  it("drives launch at login and reads its state as a boolean", async () => {
    let enabled = false;
    native.handle("plugin:autostart|enable", () => ((enabled = true), ok(null)));
    native.handle("plugin:autostart|disable", () => ((enabled = false), ok(null)));
    native.handle("plugin:autostart|is_enabled", () => ok(enabled));
    await host.launchAtLogin.enable();
    await expect(host.launchAtLogin.isEnabled()).resolves.toBe(true);
    await host.launchAtLogin.disable();
    await expect(host.launchAtLogin.isEnabled()).resolves.toBe(false);
    native.handle("plugin:autostart|is_enabled", () => failure("not allowed"));
    await expect(host.launchAtLogin.isEnabled()).rejects.toBe("not allowed");
  });

  it("starts a window drag", async () => {
    native.handle("plugin:window|start_dragging", () => ok(null));
    await expect(host.startDragging()).resolves.toBeUndefined();
    expect(native.commands()).toEqual(["plugin:window|start_dragging"]);
  });
});

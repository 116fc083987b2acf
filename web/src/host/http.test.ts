import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createRealHost } from "./real";
import { failure, installNativeStub, ok, raw, type StubAnswer } from "./testing/native-stub";
import type { Host } from "./types";

// The HTTP plugin's side, as the page sees it over the bridge: one request at a time, with
// its answers held until the test lets them go.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const encoder = new TextEncoder();
const eof = () => raw(new Uint8Array(), { "x-tuvo-eof": "1" });

let native: ReturnType<typeof installNativeStub>;
let host: Host;
let head: ReturnType<typeof deferred<StubAnswer>>;
let pieces: ReturnType<typeof deferred<StubAnswer>>[];

beforeEach(() => {
  native = installNativeStub("mascot");
  host = createRealHost();
  head = deferred<StubAnswer>();
  pieces = [];
  native.handle("plugin:http|fetch", (request) => {
    const url = (request.args as { url: string }).url;
    return url.startsWith("http://127.0.0.1:11434/") ? ok(7) : failure(`url not allowed on the configured scope: ${url}`);
  });
  native.handle("plugin:http|fetch_send", () => head.promise);
  native.handle("plugin:http|fetch_read_body", () => {
    const piece = deferred<StubAnswer>();
    pieces.push(piece);
    return piece.promise;
  });
  native.handle("plugin:http|fetch_cancel", () => ok(null));
  native.handle("plugin:http|fetch_cancel_body", () => ok(null));
});

afterEach(() => {
  delete window.__TUVO__;
});

const headOk = (status = 200, headers: [string, string][] = [["content-type", "application/x-ndjson"]]) =>
  ok({ status, statusText: status === 200 ? "OK" : "", url: "http://127.0.0.1:11434/api/chat", headers });

const argsOf = (command: string) => native.requests.filter((r) => r.command === command).map((r) => r.args);

async function until(condition: () => boolean) {
  for (let i = 0; i < 50 && !condition(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(condition()).toBe(true);
}

describe("hostFetch", () => {
  it("sends the request, gives status and headers, and streams the body piece by piece", async () => {
    head.resolve(headOk());
    const response = await host.hostFetch("http://127.0.0.1:11434/api/chat", {
      method: "post",
      headers: { "Content-Type": "application/json" },
      body: '{"stream":true}',
    });
    expect(argsOf("plugin:http|fetch")).toEqual([
      {
        url: "http://127.0.0.1:11434/api/chat",
        method: "POST",
        headers: [["content-type", "application/json"]],
        body: '{"stream":true}',
      },
    ]);
    expect(argsOf("plugin:http|fetch_send")).toEqual([{ rid: 7 }]);
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.headers.get("content-type")).toBe("application/x-ndjson");
    expect(response.url).toBe("http://127.0.0.1:11434/api/chat");
    // Nothing is read until the page reads.
    expect(argsOf("plugin:http|fetch_read_body")).toEqual([]);

    const reader = response.body!.getReader();
    const first = reader.read();
    await until(() => pieces.length === 1);
    pieces[0]!.resolve(raw(encoder.encode('{"a":1}\n')));
    expect(new TextDecoder().decode((await first).value)).toBe('{"a":1}\n');

    const second = reader.read();
    await until(() => pieces.length === 2);
    pieces[1]!.resolve(raw(new Uint8Array()));
    await until(() => pieces.length === 3);
    pieces[2]!.resolve(raw(encoder.encode('{"b":2}\n')));
    expect(new TextDecoder().decode((await second).value)).toBe('{"b":2}\n');

    const end = reader.read();
    await until(() => pieces.length === 4);
    pieces[3]!.resolve(eof());
    expect((await end).done).toBe(true);
    expect(native.commands()).not.toContain("plugin:http|fetch_cancel");
  });

  it("reads a whole body with text() and json()", async () => {
    head.resolve(headOk(200, [["content-type", "application/json"]]));
    const response = await host.hostFetch("http://127.0.0.1:11434/api/tags");
    const body = response.json();
    await until(() => pieces.length === 1);
    pieces[0]!.resolve(raw(encoder.encode('{"models":')));
    await until(() => pieces.length === 2);
    pieces[1]!.resolve(raw(encoder.encode("[]}"), { "x-tuvo-eof": "1" }));
    await expect(body).resolves.toEqual({ models: [] });
    expect(argsOf("plugin:http|fetch")[0]).toMatchObject({ method: "GET", body: null, headers: [] });
  });

  it("rejects with a TypeError carrying the plugin's message when the address is refused", async () => {
    const call = host.hostFetch("http://example.com/api/tags");
    await expect(call).rejects.toThrow(TypeError);
    await expect(call).rejects.toThrow("url not allowed on the configured scope: http://example.com/api/tags");
    expect(native.commands()).toEqual(["plugin:http|fetch"]);
  });

  it("rejects with a TypeError when the connection fails", async () => {
    head.resolve(failure("error sending request: connection refused"));
    await expect(host.hostFetch("http://127.0.0.1:11434/api/tags")).rejects.toThrow(
      new TypeError("error sending request: connection refused"),
    );
  });

  it("fails the body stream when reading fails", async () => {
    head.resolve(headOk());
    const response = await host.hostFetch("http://127.0.0.1:11434/api/chat");
    const text = response.text();
    await until(() => pieces.length === 1);
    pieces[0]!.resolve(failure("connection reset"));
    await expect(text).rejects.toThrow("connection reset");
  });

  it("gives an answer without a body for 204 and frees the request", async () => {
    head.resolve(headOk(204, []));
    const response = await host.hostFetch("http://127.0.0.1:11434/api/x");
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 7 }]);
  });

  it("refuses a body that is not text before sending anything", async () => {
    const body = new Uint8Array([1]) as unknown as string;
    await expect(host.hostFetch("http://127.0.0.1:11434/api/x", { method: "POST", body })).rejects.toThrow(TypeError);
    expect(native.requests).toEqual([]);
  });

  it("frees the request when the page cancels the body, also while a piece is on its way", async () => {
    head.resolve(headOk());
    const response = await host.hostFetch("http://127.0.0.1:11434/api/chat");
    const reader = response.body!.getReader();
    const read = reader.read();
    await until(() => pieces.length === 1);
    await reader.cancel();
    await expect(read).resolves.toEqual({ done: true, value: undefined });
    pieces[0]!.resolve(raw(encoder.encode("late")));
    await new Promise((r) => setTimeout(r, 0));
    expect(argsOf("plugin:http|fetch_cancel_body")).toEqual([{ rid: 7 }]);
    expect(argsOf("plugin:http|fetch_read_body")).toHaveLength(1);
  });
});

describe("hostFetch aborts", () => {
  const abortError = { name: "AbortError" };

  it("sends nothing for a signal aborted already", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal })).rejects.toMatchObject(
      abortError,
    );
    expect(native.requests).toEqual([]);
  });

  it("cancels while waiting for the status, at once", async () => {
    const controller = new AbortController();
    const call = host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal });
    await until(() => native.commands().includes("plugin:http|fetch_send"));
    controller.abort();
    await expect(call).rejects.toMatchObject(abortError);
    await until(() => argsOf("plugin:http|fetch_cancel").length === 1);
    expect(argsOf("plugin:http|fetch_cancel")).toEqual([{ rid: 7 }]);
  });

  it("cancels a request whose id arrives after the abort", async () => {
    const rid = deferred<StubAnswer>();
    native.handle("plugin:http|fetch", () => rid.promise);
    const controller = new AbortController();
    const call = host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal });
    await until(() => native.commands().includes("plugin:http|fetch"));
    controller.abort();
    await expect(call).rejects.toMatchObject(abortError);
    expect(native.commands()).not.toContain("plugin:http|fetch_cancel");
    rid.resolve(ok(9));
    await until(() => argsOf("plugin:http|fetch_cancel").length === 1);
    expect(argsOf("plugin:http|fetch_cancel")).toEqual([{ rid: 9 }]);
    expect(native.commands()).not.toContain("plugin:http|fetch_send");
  });

  it("fails the body stream and cancels once while the body is read", async () => {
    head.resolve(headOk());
    const controller = new AbortController();
    const response = await host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal });
    const reader = response.body!.getReader();
    const read = reader.read();
    await until(() => pieces.length === 1);
    controller.abort();
    await expect(read).rejects.toMatchObject(abortError);
    pieces[0]!.resolve(failure("cancelled"));
    await until(() => argsOf("plugin:http|fetch_cancel").length === 1);
    controller.abort();
    expect(argsOf("plugin:http|fetch_cancel")).toEqual([{ rid: 7 }]);
  });

  it("uses the signal's own reason", async () => {
    const controller = new AbortController();
    const call = host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal });
    controller.abort(new Error("timed out after 120 s"));
    await expect(call).rejects.toThrow("timed out after 120 s");
  });

  it("does nothing on an abort after the body ended", async () => {
    head.resolve(headOk());
    const controller = new AbortController();
    const response = await host.hostFetch("http://127.0.0.1:11434/api/chat", { signal: controller.signal });
    const text = response.text();
    await until(() => pieces.length === 1);
    pieces[0]!.resolve(raw(encoder.encode("done"), { "x-tuvo-eof": "1" }));
    await expect(text).resolves.toBe("done");
    controller.abort();
    await new Promise((r) => setTimeout(r, 0));
    expect(native.commands()).not.toContain("plugin:http|fetch_cancel");
  });
});

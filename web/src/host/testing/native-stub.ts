// A stand-in for the native side of the bridge, speaking its wire protocol: `window.__TUVO__`
// that holds events back until the page sets `onEvent`, and a `fetch` that answers commands.

import { vi } from "vitest";
import type { TuvoBridge } from "../bridge";
import { bytesOf } from "../bytes";

export const IPC = "tuvo://localhost/__tuvo_ipc/";

export interface StubRequest {
  url: string;
  command: string;
  headers: Headers;
  /** Parsed JSON arguments, for JSON calls. */
  args?: unknown;
  /** The body, for raw calls. */
  bytes?: Uint8Array;
}

export interface StubAnswer {
  status?: number;
  json?: unknown;
  /** A literal body instead of `json`. */
  text?: string;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

export type StubHandler = (request: StubRequest) => StubAnswer | Promise<StubAnswer>;

export const ok = (json: unknown): StubAnswer => ({ status: 200, json, headers: { "x-tuvo-ok": "1" } });
export const failure = (json: unknown): StubAnswer => ({ status: 400, json, headers: { "x-tuvo-ok": "0" } });
export const raw = (bytes: Uint8Array, headers: Record<string, string> = {}): StubAnswer => ({
  status: 200,
  bytes,
  headers: { "x-tuvo-ok": "1", "content-type": "application/octet-stream", ...headers },
});

function toResponse(answer: StubAnswer): Response {
  const headers = new Headers(answer.headers);
  let body: BodyInit | null;
  if (answer.bytes) {
    body = answer.bytes as BodyInit;
  } else if (answer.text !== undefined) {
    body = answer.text;
  } else {
    body = answer.json === undefined ? "" : JSON.stringify(answer.json);
    if (!headers.has("content-type")) headers.set("content-type", "application/json");
  }
  return new Response(body, { status: answer.status ?? 200, headers });
}

export function installNativeStub(label = "mascot") {
  const held: [string, unknown][] = [];
  let onEvent: TuvoBridge["onEvent"];
  const handlers = new Map<string, StubHandler>();
  const requests: StubRequest[] = [];

  const bridge: TuvoBridge = {
    label,
    ipc: IPC,
    get onEvent() {
      return onEvent;
    },
    set onEvent(handler) {
      onEvent = handler;
      while (handler && held.length > 0) {
        const [name, payload] = held.shift()!;
        handler(name, payload);
      }
    },
  };
  window.__TUVO__ = bridge;

  const fetchStub = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    if (!url.startsWith(IPC)) throw new TypeError(`unexpected address ${url}`);
    const command = decodeURIComponent(url.slice(IPC.length));
    const headers = new Headers(init.headers);
    const request: StubRequest = { url, command, headers };
    if (headers.get("content-type") === "application/json") {
      request.args = JSON.parse(String(init.body));
    } else {
      // jsdom's Blob is not the one Node's Response reads.
      request.bytes =
        init.body instanceof Blob
          ? await bytesOf(init.body)
          : new Uint8Array(await new Response(init.body as BodyInit).arrayBuffer());
    }
    requests.push(request);
    const handler = handlers.get(command);
    return toResponse(handler ? await handler(request) : failure(`Command ${command} not found`));
  });
  vi.stubGlobal("fetch", fetchStub);

  return {
    bridge,
    requests,
    fetch: fetchStub,
    handle(command: string, handler: StubHandler) {
      handlers.set(command, handler);
    },
    /** The back end sends an event: delivered now, or held until the page takes events. */
    send(name: string, payload: unknown = null) {
      // Events travel as JSON.
      const copy = JSON.parse(JSON.stringify(payload)) as unknown;
      if (onEvent) onEvent(name, copy);
      else held.push([name, copy]);
    },
    commands: () => requests.map((r) => r.command),
  };
}

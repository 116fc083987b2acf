// An in-page stand-in for the app, for tests and the browser harness: commands answered by
// handlers per name, every call recorded, events delivered in order to this page's listeners
// (a broadcast reaches this page itself, as in the app), and back-end events fired by the test.

import { bytesOf } from "./bytes";
import { composeHost } from "./compose";
import { EventRegistry } from "./events";
import type { EventHandler, Host, HostFetch, RawBody, Unlisten } from "./types";

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  /** Set for raw calls. */
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

/** Answers one command: its return value (or promise) succeeds; a thrown value is the failure. */
export type FakeCommandHandler = (args: Record<string, unknown>, call: FakeCall) => unknown;

export interface FakeEmit {
  event: string;
  payload: unknown;
  /** The target window of an emit_to; null for a broadcast. */
  target: string | null;
}

export interface FakeHostOptions {
  label?: string;
  version?: string;
  commands?: Record<string, FakeCommandHandler>;
  fetch?: HostFetch;
}

export interface FakeHost extends Host {
  readonly calls: FakeCall[];
  readonly emitted: FakeEmit[];
  /** Replaces (or adds) the handler of one command. */
  handle(command: string, handler: FakeCommandHandler): void;
  callsOf(command: string): FakeCall[];
  /** Sends an event to this page as the back end would; resolves once it was delivered. */
  fire(event: string, payload?: unknown): Promise<void>;
  listenerCount(event: string): number;
  /** Resolves once every event sent so far has been delivered. */
  settle(): Promise<void>;
  setFetch(fetch: HostFetch): void;
}

// What crosses the wire is JSON: copying through it catches values that would not survive.
function overTheWire<T>(value: T): T {
  if (value === undefined) return null as T;
  if (value instanceof Uint8Array) return value;
  return JSON.parse(JSON.stringify(value)) as T;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const label = options.label ?? "mascot";
  const registry = new EventRegistry();
  const calls: FakeCall[] = [];
  const emitted: FakeEmit[] = [];
  let delivered: Promise<void> = Promise.resolve();
  let autostart = false;
  let fetchImpl: HostFetch =
    options.fetch ?? (() => Promise.reject(new TypeError("The fake host was given no fetch.")));

  const fire = (event: string, payload: unknown = null): Promise<void> => {
    const copy = overTheWire(payload);
    delivered = delivered.then(() => registry.dispatch(event, copy));
    return delivered;
  };

  const handlers = new Map<string, FakeCommandHandler>(
    Object.entries({
      "plugin:event|emit": async (args) => {
        emitted.push({ event: text(args.event), payload: args.payload ?? null, target: null });
        await fire(text(args.event), args.payload ?? null);
        return null;
      },
      "plugin:event|emit_to": async (args) => {
        emitted.push({ event: text(args.event), payload: args.payload ?? null, target: text(args.target) });
        if (args.target === label) await fire(text(args.event), args.payload ?? null);
        return null;
      },
      "plugin:event|listen": () => null,
      "plugin:event|unlisten": () => null,
      "plugin:window|start_dragging": () => null,
      "plugin:app|version": () => options.version ?? "0.1.1",
      "plugin:dialog|open": () => null,
      "plugin:dialog|save": () => null,
      "plugin:dialog|message": () => "yes",
      "plugin:autostart|enable": () => {
        autostart = true;
        return null;
      },
      "plugin:autostart|disable": () => {
        autostart = false;
        return null;
      },
      "plugin:autostart|is_enabled": () => autostart,
      ...options.commands,
    } satisfies Record<string, FakeCommandHandler>),
  );

  async function run<T>(call: FakeCall): Promise<T> {
    calls.push(call);
    // Answers never come back in the same tick, as with the app.
    await Promise.resolve();
    const handler = handlers.get(call.command);
    if (!handler) throw `Command ${call.command} not found`;
    let value: unknown;
    try {
      value = await handler(call.args, call);
    } catch (failure) {
      throw overTheWire(failure);
    }
    return overTheWire(value) as T;
  }

  const host = composeHost({
    windowLabel: () => label,
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      run<T>({ command, args: overTheWire(args) }),
    invokeRaw: async <T>(command: string, body: RawBody, headers: Record<string, string> = {}) =>
      run<T>({ command, args: {}, bytes: await bytesOf(body), headers: { ...headers } }),
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      const remove = registry.add(event, handler as EventHandler);
      await Promise.resolve();
      return remove;
    },
    hostFetch: (url, init) => fetchImpl(url, init),
  });

  return {
    ...host,
    calls,
    emitted,
    handle(command, handler) {
      handlers.set(command, handler);
    },
    callsOf: (command) => calls.filter((call) => call.command === command),
    fire,
    listenerCount: (event) => registry.count(event),
    settle: () => delivered,
    setFetch(fetch) {
      fetchImpl = fetch;
    },
  };
}

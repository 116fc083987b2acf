// The host backed by the native side of the app.

import { callCommand, nativeBridge } from "./bridge";
import { composeHost } from "./compose";
import { EventRegistry } from "./events";
import { createHostFetch } from "./http";
import type { EventHandler, Host, RawBody, Unlisten } from "./types";

export function createRealHost(): Host {
  const registry = new EventRegistry();
  let attached: Promise<void> | null = null;

  // Taking events over lets the native side release the events it held back. It happens one
  // microtask after the first listen, so that listeners registered together all see those events.
  function attach(): Promise<void> {
    attached ??= Promise.resolve().then(() => {
      const bridge = nativeBridge();
      if (bridge) bridge.onEvent = (name, payload) => registry.dispatch(name, payload);
    });
    return attached;
  }

  return composeHost({
    windowLabel: () => nativeBridge()?.label ?? "",
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      return (await callCommand(command, { kind: "json", args })).value as T;
    },
    async invokeRaw<T>(command: string, bytes: RawBody, headers: Record<string, string> = {}) {
      return (await callCommand(command, { kind: "raw", bytes, headers })).value as T;
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      const remove = registry.add(event, handler as EventHandler);
      await attach();
      return remove;
    },
    hostFetch: createHostFetch((command, args) => callCommand(command, { kind: "json", args })),
  });
}

/** The one real host of this page. */
export const realHost: Host = createRealHost();

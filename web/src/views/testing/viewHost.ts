// What the view tests share: a fake host installed for the chat window, taken down after each
// test, and a flush of the host's answers and the effects they cause.

import { act, cleanup } from "@testing-library/preact";
import { Component } from "preact";
import { vi } from "vitest";
import { createFakeHost, type FakeHost, type FakeHostOptions, installHost } from "../../host";

let restores: (() => void)[] = [];

/** A fake host for the chat window, installed until `takeDownViews`. */
export function installChatHost(options: FakeHostOptions = {}): FakeHost {
  const host = createFakeHost({ label: "chat", ...options });
  restores.push(installHost(host));
  return host;
}

/** For afterEach: unmounts what was rendered and puts the previous host back. */
export function takeDownViews(): void {
  // Preact runs effect cleanups of an unmounted tree after paint; act() flushes them.
  act(() => cleanup());
  for (const restore of restores.reverse()) restore();
  restores = [];
}

/** Lets the host answer and the effects those answers start run, a few rounds deep. */
export async function flush(host: FakeHost, rounds = 3): Promise<void> {
  for (let round = 0; round < rounds; round += 1) {
    await act(async () => {
      for (let i = 0; i < 3; i += 1) {
        await host.settle();
        await new Promise((done) => setTimeout(done, 0));
      }
    });
  }
}

/**
 * Spies on every component's state updates from here on. Preact drops an update to an unmounted
 * component without a word (preact/debug warns of none from a hook), so once every view has
 * closed, each call seen here is an answer that came too late and was not dropped.
 */
export function watchStateUpdates() {
  return vi.spyOn(Component.prototype, "setState");
}

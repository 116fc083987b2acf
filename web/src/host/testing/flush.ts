// Lets a component test's effects and the fake host's answers run to the end.

import { act } from "@testing-library/preact";
import type { FakeHost } from "../fake";

// Effects run after paint: a round inside act() flushes them along with the host's answers.
export async function flushHost(host: FakeHost): Promise<void> {
  for (let round = 0; round < 3; round += 1) {
    await act(async () => {
      for (let i = 0; i < 3; i += 1) {
        await host.settle();
        await new Promise((done) => setTimeout(done, 0));
      }
    });
  }
}

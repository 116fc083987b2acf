// What the chat panel needs of the setup client: its kind and the stored setup state. The wizard
// adds its own operations on top of these.

import type { Host } from "../../host/types";

export interface SetupClient {
  mock: boolean;
  getState(): Promise<unknown>;
  saveState(state: unknown): Promise<void>;
}

export function createSetupClient(host: Host): SetupClient {
  return {
    mock: false,
    getState: () => host.invoke<unknown>("get_setup_state"),
    saveState: async (state) => {
      await host.invoke("save_setup_state", { state });
    },
  };
}

/** Keeps the setup state in the page: nothing is stored, installed or asked. */
export function createSimulatedSetupClient(): SetupClient {
  let stored: unknown = null;
  return {
    mock: true,
    getState: async () => stored,
    saveState: async (state) => {
      stored = structuredClone(state);
    },
  };
}

/** Chosen once at start; a failure of the question selects the real client. */
export async function chooseSetupClient(host: Host): Promise<SetupClient> {
  let mock = false;
  try {
    mock = (await host.invoke<unknown>("setup_mock_enabled")) === true;
  } catch {
    mock = false;
  }
  return mock ? createSimulatedSetupClient() : createSetupClient(host);
}

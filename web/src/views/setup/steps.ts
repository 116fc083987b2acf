// What each setup step does: how it sees that nothing is left to do (`detect`), what it does
// otherwise (`run`), and how it turns download and pull events into progress reports. The steps
// know nothing of the setup document; the wizard records their outcome.

import type { SetupStepId } from "../../setup/state";
import { RateMeter } from "../common/format";
import type { DownloadProgress, HardwareProfile, SetupClient, TierChoice } from "./setupClient";

export interface SetupProgress {
  label: string;
  received: number;
  total: number | null;
  bytesPerSecond: number | null;
  /** The transfer is over and the rest of the work goes on. */
  finishing?: boolean;
}

export interface SetupStepContext {
  api: SetupClient;
  tier: TierChoice;
  hardware: HardwareProfile;
  repair: boolean;
  report(progress: SetupProgress): void;
  now(): number;
}

export type StepWorkId = Exclude<SetupStepId, "welcome">;

export interface SetupStep {
  id: StepWorkId;
  detect(context: SetupStepContext): Promise<boolean>;
  run(context: SetupStepContext): Promise<void>;
}

export const PHASE_LABELS: ReadonlyMap<string, string> = new Map([
  ["unpacking", "Unpacking"],
  ["verifying", "Checking it is genuine"],
  ["installing", "Installing"],
]);

export const MICROPHONE_DENIED_TEXT =
  "Microphone access is turned off for Tuvo. Turn it on in your system's privacy settings (macOS: System Settings > Privacy & Security > Microphone; Windows: Settings > Privacy > Microphone), then press Try again.";

export const ACCESSIBILITY_MISSING_TEXT =
  "Tuvo still needs Accessibility permission to notice when you hold Y. Turn Tuvo on in System Settings > Privacy & Security > Accessibility, then press Try again. If Tuvo already looks switched on there, select it, remove it with the − button, and press Try again. Or skip this and use Cmd+Shift+Y instead.";

export const OLLAMA_NOT_STARTED_TEXT = "Ollama did not start. Please try again.";
export const MICROPHONE_UNANSWERED_TEXT = "No answer to the microphone question yet. Press Try again.";

/** Turns download progress into reports: bytes and rate, then the finishing phases. */
export function downloadProgressReporter(
  context: SetupStepContext,
  label: string,
): (progress: DownloadProgress) => void {
  const meter = new RateMeter();
  return ({ received, total, phase }) => {
    const complete = typeof total === "number" && total > 0 && received >= total;
    if (phase != null || complete) {
      const phaseLabel = (phase != null ? PHASE_LABELS.get(phase) : undefined) ?? "Finishing up";
      context.report({
        label: `${phaseLabel}: ${label.toLowerCase()}`,
        received,
        total: null,
        bytesPerSecond: null,
        finishing: true,
      });
      return;
    }
    context.report({ label, received, total, bytesPerSecond: meter.add(context.now(), received) });
  };
}

/** The label of one line of Ollama's pull progress. */
export function pullStatusLabel(status: string): string {
  if (status.startsWith("pulling manifest")) return "Contacting the model library";
  if (status.startsWith("pulling")) return "Downloading the language model";
  if (status.startsWith("verifying")) return "Checking it is genuine";
  if (status.startsWith("writing manifest")) return "Finishing up";
  if (status === "success") return "Done";
  return status.charAt(0).toUpperCase() + status.slice(1);
}

/** Runs `work`, then stops listening, whatever the outcome. */
async function listening<T>(stop: () => void, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } finally {
    stop();
  }
}

const ollamaStep: SetupStep = {
  id: "ollama",
  detect: async ({ api }) => (await api.ollamaStatus())?.state === "running",
  async run(context) {
    const { api } = context;
    let status = await api.ollamaStatus();
    if (status?.state === "missing") {
      const report = downloadProgressReporter(context, "Downloading Ollama");
      await listening(api.onDownloadProgress("ollama-installer", report), () => api.ollamaInstall());
      status = await api.ollamaStatus();
    }
    if (status?.state === "installed") {
      context.report({ label: "Starting Ollama", received: 0, total: null, bytesPerSecond: null });
      await api.ollamaStart();
      status = await api.ollamaStatus();
    }
    if (status?.state !== "running") throw new Error(OLLAMA_NOT_STARTED_TEXT);
  },
};

/** Starts the Ollama server when it is not running. */
export async function ensureOllamaRunning(context: SetupStepContext): Promise<void> {
  if ((await context.api.ollamaStatus())?.state !== "running") await ollamaStep.run(context);
}

const llmStep: SetupStep = {
  id: "llm",
  async detect({ api, tier, repair }) {
    if (repair) return false;
    return (await api.ollamaStatus())?.state === "running" && (await api.ollamaHas(tier.llm_tag));
  },
  async run(context) {
    const { api, tier } = context;
    await ensureOllamaRunning(context);
    const meter = new RateMeter();
    const stop = api.onPullProgress(({ status, completed, total }) => {
      if (!status) return;
      const received = completed ?? 0;
      const known = typeof total === "number";
      context.report({
        label: pullStatusLabel(status),
        received,
        total: known ? total : null,
        bytesPerSecond: known ? meter.add(context.now(), received) : null,
        finishing: !known,
      });
    });
    await listening(stop, () => api.ollamaPull(tier.llm_tag));
  },
};

function speechModels(tier: TierChoice): [string, string][] {
  return [
    [tier.stt_stream_model_id, "Live speech model"],
    [tier.stt_final_model_id, "Accuracy model"],
  ];
}

async function installedModels(api: SetupClient): Promise<Set<string>> {
  const models = await api.listModels();
  const listed = Array.isArray(models) ? models : [];
  return new Set(listed.filter((model) => model?.installed === true).map((model) => model.id));
}

const sttStep: SetupStep = {
  id: "stt",
  async detect({ api, tier, repair }) {
    if (repair) return false;
    const installed = await installedModels(api);
    return installed.has(tier.stt_stream_model_id) && installed.has(tier.stt_final_model_id);
  },
  async run(context) {
    const { api, tier, repair } = context;
    const installed = await installedModels(api);
    for (const [id, label] of speechModels(tier)) {
      if (!repair && installed.has(id)) continue;
      const report = downloadProgressReporter(context, label);
      await listening(api.onDownloadProgress(id, report), () => api.downloadModel(id, repair));
    }
  },
};

const microphoneStep: SetupStep = {
  id: "microphone",
  detect: async ({ api }) => (await api.micStatus()) === "authorized",
  async run({ api }) {
    const answer = await api.micRequest();
    if (answer === "denied" || answer === "restricted") throw new Error(MICROPHONE_DENIED_TEXT);
    if (answer === "not-determined") throw new Error(MICROPHONE_UNANSWERED_TEXT);
  },
};

const isMacos = (hardware: HardwareProfile): boolean => hardware.os === "macos";

const summonStep: SetupStep = {
  id: "summon",
  detect: async ({ api, hardware }) => isMacos(hardware) && (await api.hotkeyStatus())?.accessibility === true,
  async run({ api, hardware }) {
    // Elsewhere the key hook needs no permission: the step has nothing to do.
    if (!isMacos(hardware)) return;
    let status = await api.hotkeyStatus();
    if (status?.accessibility !== true) {
      await api.hotkeyRequest();
      status = await api.hotkeyStatus();
      if (status?.accessibility !== true) throw new Error(ACCESSIBILITY_MISSING_TEXT);
    }
    await api.useHoldY();
  },
};

export const setupSteps: Readonly<Record<StepWorkId, SetupStep>> = {
  ollama: ollamaStep,
  llm: llmStep,
  stt: sttStep,
  microphone: microphoneStep,
  summon: summonStep,
};

// Everything the first-run setup asks of the machine, in one object: the real client maps each
// operation onto a command or event of the back end; the simulated one pretends, in the page.

import type { Host } from "../../host/types";

export interface HardwareProfile {
  ram_bytes: number;
  free_disk_bytes: number;
  cpu_cores: number;
  arch: string;
  os: string;
  gpu: { kind: string; vram_bytes?: number };
}

export interface TierChoice {
  result: "tier";
  id: string;
  llm_model_id: string;
  llm_tag: string;
  stt_final_model_id: string;
  stt_stream_model_id: string;
  installed_bytes: number;
  disk_needed_bytes: number;
  memory_needed_bytes: number;
}

export interface TierRefusal {
  result: "unsupported";
  why: { kind: string } & Record<string, unknown>;
  reason: string;
}

/** One catalogue model as `list_models` lists it (only what the setup reads). */
export interface ModelStatus {
  id: string;
  kind: string;
  size_bytes: number | null;
  installed: boolean;
  ollama_tag?: string | null;
}

export type OllamaStatus =
  | { state: "missing" }
  | { state: "installed"; path: string }
  | { state: "running"; version: string };

export interface PullProgress {
  status: string;
  completed: number | null;
  total: number | null;
}

export interface DownloadProgress {
  received: number;
  total: number | null;
  phase: string | null;
}

export type MicStatus = "not-determined" | "restricted" | "denied" | "authorized" | "unknown";

export interface HotkeyPermissions {
  accessibility: boolean;
  input_monitoring: boolean;
}

export type StopListening = () => void;

export interface SetupClient {
  /** True only for the simulated client: the wizard then says so. */
  mock: boolean;
  getState(): Promise<unknown>;
  saveState(state: unknown): Promise<void>;
  hardware(): Promise<HardwareProfile>;
  selection(): Promise<TierChoice | TierRefusal>;
  listModels(): Promise<ModelStatus[]>;
  ollamaStatus(): Promise<OllamaStatus>;
  ollamaInstall(): Promise<void>;
  ollamaStart(): Promise<void>;
  ollamaHas(tag: string): Promise<boolean>;
  ollamaPull(tag: string): Promise<void>;
  ollamaCancelPull(tag: string): Promise<void>;
  onPullProgress(callback: (progress: PullProgress) => void): StopListening;
  downloadModel(id: string, force: boolean): Promise<void>;
  cancelDownload(id: string): Promise<void>;
  onDownloadProgress(id: string, callback: (progress: DownloadProgress) => void): StopListening;
  micStatus(): Promise<MicStatus>;
  micRequest(): Promise<MicStatus>;
  hotkeyStatus(): Promise<HotkeyPermissions>;
  hotkeyRequest(): Promise<void>;
  useChordFallback(): Promise<void>;
  useHoldY(): Promise<void>;
  summonDescription(): Promise<string>;
  setAutostart(enabled: boolean): Promise<void>;
  appVersion(): Promise<string>;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const numberOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

/** A command's failure arrives as its message text (or an object holding it); the setup shows that text. */
function asError(failure: unknown): unknown {
  if (failure instanceof Error) return failure;
  if (typeof failure === "string") return new Error(failure);
  if (isObject(failure) && typeof failure.message === "string") return new Error(failure.message);
  return failure;
}

/** Listens at once; stopping before the registration has completed stops it as soon as it has. */
function listenFrom(host: Host, event: string, handler: (payload: unknown) => void): StopListening {
  let stopped = false;
  let remove: (() => void) | null = null;
  host
    .listen(event, (message) => {
      if (!stopped) handler(message.payload);
    })
    .then(
      (unlisten) => (stopped ? unlisten() : (remove = unlisten)),
      () => undefined,
    );
  return () => {
    stopped = true;
    remove?.();
    remove = null;
  };
}

function readSummon(settings: unknown): { mode: unknown; chord: unknown } {
  const summon = isObject(settings) && isObject(settings.summon) ? settings.summon : {};
  return { mode: summon.mode, chord: summon.chord };
}

export function createSetupClient(host: Host): SetupClient {
  const call = async <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
    try {
      return await host.invoke<T>(command, args);
    } catch (failure) {
      throw asError(failure);
    }
  };
  const setSummonMode = async (mode: string): Promise<void> => {
    const settings = await call<unknown>("get_settings");
    const current = isObject(settings) ? settings : {};
    const summon = isObject(current.summon) ? current.summon : {};
    await call("set_settings", { settings: { ...current, summon: { ...summon, mode } } });
  };
  const framework = async <T>(work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (failure) {
      throw asError(failure);
    }
  };
  return {
    mock: false,
    getState: () => call<unknown>("get_setup_state"),
    saveState: async (state) => {
      await call("save_setup_state", { state });
    },
    hardware: () => call<HardwareProfile>("get_hardware_profile"),
    selection: () => call<TierChoice | TierRefusal>("select_model_tier"),
    listModels: () => call<ModelStatus[]>("list_models"),
    ollamaStatus: () => call<OllamaStatus>("ollama_status"),
    ollamaInstall: async () => {
      await call("ollama_install", { consent: true });
    },
    ollamaStart: async () => {
      await call("ollama_start");
    },
    ollamaHas: async (tag) => (await call<unknown>("ollama_has", { tag })) === true,
    ollamaPull: async (tag) => {
      await call("ollama_pull", { tag });
    },
    ollamaCancelPull: async (tag) => {
      await call("ollama_cancel_pull", { tag });
    },
    onPullProgress: (callback) =>
      listenFrom(host, "ollama:pull", (payload) => {
        if (!isObject(payload)) return;
        callback({
          status: typeof payload.status === "string" ? payload.status : "",
          completed: numberOrNull(payload.completed),
          total: numberOrNull(payload.total),
        });
      }),
    downloadModel: async (id, force) => {
      await call("download_model", { id, force });
    },
    cancelDownload: async (id) => {
      await call("cancel_download", { id });
    },
    onDownloadProgress: (id, callback) =>
      listenFrom(host, "download:progress", (payload) => {
        if (!isObject(payload) || payload.id !== id) return;
        callback({
          received: numberOrNull(payload.received) ?? 0,
          total: numberOrNull(payload.total),
          phase: typeof payload.phase === "string" ? payload.phase : null,
        });
      }),
    micStatus: () => call<MicStatus>("mic_permission_status"),
    micRequest: () => call<MicStatus>("mic_request_permission"),
    hotkeyStatus: () => call<HotkeyPermissions>("hotkey_permission_status"),
    hotkeyRequest: async () => {
      await call("hotkey_request_permission");
    },
    useChordFallback: () => setSummonMode("chord"),
    useHoldY: () => setSummonMode("longpress-y"),
    summonDescription: async () => {
      const { mode, chord } = readSummon(await call<unknown>("get_settings"));
      return mode === "chord" && typeof chord === "string" ? chord : "Hold the Y key";
    },
    setAutostart: (enabled) => framework(() => (enabled ? host.launchAtLogin.enable() : host.launchAtLogin.disable())),
    appVersion: () => framework(() => host.appVersion()),
  };
}

export type SimulatedOperation = "ollamaInstall" | "ollamaPull" | "downloadModel";

export interface SimulatedSetupOptions {
  /** The basic wait in milliseconds. */
  delayMs?: number;
  /** The operating system it reports. */
  os?: string;
  /** The setup state it starts with. */
  state?: unknown;
  /** One operation that fails the first time it is called. */
  failOnce?: SimulatedOperation | null;
}

export const SIMULATED_TIER: Readonly<TierChoice> = {
  result: "tier",
  id: "mid",
  llm_model_id: "llm-qwen3-4b-instruct-2507",
  llm_tag: "qwen3:4b-instruct-2507-q4_K_M",
  stt_final_model_id: "stt-final-whisper-base-en",
  stt_stream_model_id: "stt-stream-zipformer-en-2023-06-26",
  installed_bytes: 3_286_125_063,
  disk_needed_bytes: 4_929_187_595,
  memory_needed_bytes: 3_571_035_140,
};

const SIMULATED_SIZES = { stream: 310_414_022, final: 208_576_005, llm: 2_497_293_316, installer: 180_000_000 };
const CANCELLED = "The download was cancelled.";

/**
 * Keeps everything in the page, waits a little and pretends: nothing is downloaded, installed,
 * stored or asked, so the whole wizard can be walked on a computer that must not change.
 */
export function createSimulatedSetupClient(options: SimulatedSetupOptions = {}): SetupClient {
  const delay = options.delayMs ?? 250;
  const os = options.os ?? "macos";
  const macos = os === "macos";
  let stored: unknown = options.state === undefined ? null : JSON.parse(JSON.stringify(options.state));
  let ollama: OllamaStatus = { state: "missing" };
  const pulled = new Set<string>();
  const installed = new Set<string>();
  let mic: MicStatus = "not-determined";
  let hotkey: HotkeyPermissions = { accessibility: false, input_monitoring: false };
  let chord = false;
  let failOnce: SimulatedOperation | null = options.failOnce ?? null;
  const cancelled = new Set<string>();
  const pullListeners = new Set<(progress: PullProgress) => void>();
  const downloadListeners = new Map<string, Set<(progress: DownloadProgress) => void>>();

  const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
  const failureCheck = (operation: SimulatedOperation): void => {
    if (failOnce !== operation) return;
    failOnce = null;
    throw new Error(`Simulated network failure while doing ${operation}. (Mock setup.)`);
  };
  const transfer = async (key: string, total: number, report: (bytes: number) => void): Promise<void> => {
    cancelled.delete(key);
    for (let i = 1; i <= 8; i += 1) {
      await wait(delay);
      if (cancelled.has(key)) throw new Error(CANCELLED);
      report(Math.round((total * i) / 8));
    }
  };
  const toDownloads = (id: string, progress: DownloadProgress): void => {
    for (const callback of [...(downloadListeners.get(id) ?? [])]) callback(progress);
  };
  const phase = async (id: string, name: string): Promise<void> => {
    toDownloads(id, { received: 0, total: null, phase: name });
    await wait(4 * delay);
  };
  const installerTransfer = (id: string, total: number) =>
    transfer(id, total, (bytes) => toDownloads(id, { received: bytes, total, phase: null }));

  return {
    mock: true,
    getState: async () => stored,
    saveState: async (state) => {
      stored = state === undefined ? null : JSON.parse(JSON.stringify(state));
    },
    hardware: async () => ({
      ram_bytes: 18 * 1024 ** 3,
      free_disk_bytes: 40_000_000_000,
      cpu_cores: 8,
      arch: macos ? "aarch64" : "x86_64",
      os,
      gpu: { kind: macos ? "apple-silicon" : "none" },
    }),
    selection: async () => ({ ...SIMULATED_TIER }),
    listModels: async () => [
      {
        id: SIMULATED_TIER.stt_stream_model_id,
        kind: "stt-stream",
        size_bytes: SIMULATED_SIZES.stream,
        installed: installed.has(SIMULATED_TIER.stt_stream_model_id),
      },
      {
        id: SIMULATED_TIER.stt_final_model_id,
        kind: "stt-final",
        size_bytes: SIMULATED_SIZES.final,
        installed: installed.has(SIMULATED_TIER.stt_final_model_id),
      },
      {
        id: SIMULATED_TIER.llm_model_id,
        kind: "llm",
        size_bytes: SIMULATED_SIZES.llm,
        ollama_tag: SIMULATED_TIER.llm_tag,
        installed: false,
      },
    ],
    ollamaStatus: async () => ({ ...ollama }),
    ollamaInstall: async () => {
      failureCheck("ollamaInstall");
      await installerTransfer("ollama-installer", SIMULATED_SIZES.installer);
      for (const name of ["unpacking", "verifying", "installing"]) await phase("ollama-installer", name);
      ollama = { state: "installed", path: "/Applications/Ollama.app" };
    },
    ollamaStart: async () => {
      await wait(delay);
      ollama = { state: "running", version: "0.0.0-mock" };
    },
    ollamaHas: async (tag) => pulled.has(tag),
    ollamaPull: async (tag) => {
      failureCheck("ollamaPull");
      const total = SIMULATED_SIZES.llm;
      const toPulls = (progress: PullProgress) => {
        for (const callback of [...pullListeners]) callback(progress);
      };
      await transfer(`pull:${tag}`, total, (bytes) => toPulls({ status: "pulling model", completed: bytes, total }));
      toPulls({ status: "success", completed: null, total: null });
      pulled.add(tag);
    },
    ollamaCancelPull: async (tag) => {
      cancelled.add(`pull:${tag}`);
    },
    onPullProgress: (callback) => {
      pullListeners.add(callback);
      return () => pullListeners.delete(callback);
    },
    downloadModel: async (id) => {
      failureCheck("downloadModel");
      await installerTransfer(id, id.includes("whisper") ? SIMULATED_SIZES.final : SIMULATED_SIZES.stream);
      await phase(id, "unpacking");
      installed.add(id);
    },
    cancelDownload: async (id) => {
      cancelled.add(id);
    },
    onDownloadProgress: (id, callback) => {
      const listeners = downloadListeners.get(id) ?? new Set();
      listeners.add(callback);
      downloadListeners.set(id, listeners);
      return () => listeners.delete(callback);
    },
    micStatus: async () => mic,
    micRequest: async () => {
      await wait(delay);
      mic = "authorized";
      return mic;
    },
    hotkeyStatus: async () => ({ ...hotkey }),
    hotkeyRequest: async () => {
      await wait(delay);
      hotkey = { accessibility: true, input_monitoring: true };
    },
    useChordFallback: async () => {
      chord = true;
    },
    useHoldY: async () => {
      chord = false;
    },
    summonDescription: async () => {
      if (!chord) return "Hold the Y key";
      return macos ? "Cmd+Shift+Y" : "Ctrl+Shift+Y";
    },
    setAutostart: async () => undefined,
    appVersion: async () => "0.1.0-mock",
  };
}

/** This build runs on Linux: the simulated setup shows what the real one shows here. */
export const SIMULATED_SYSTEM = "linux";

/** Chosen once at start; a failure of the question selects the real client. */
export async function chooseSetupClient(host: Host): Promise<SetupClient> {
  let mock = false;
  try {
    mock = (await host.invoke<unknown>("setup_mock_enabled")) === true;
  } catch {
    mock = false;
  }
  return mock ? createSimulatedSetupClient({ os: SIMULATED_SYSTEM }) : createSetupClient(host);
}

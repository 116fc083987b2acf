// The user's settings as the back end answers them (get_settings, set_settings,
// reset_everything), and the lists the settings view offers.

export type SummonMode = "longpress-y" | "chord";

export interface Settings {
  summon: { mode: SummonMode; threshold_ms: number; chord: string };
  finalPass: { enabled: boolean; timeout_seconds: number };
  microphone: { device: string | null };
  llm: { model_id: string | null };
  appearance: { animations?: boolean };
}

export interface InputDevice {
  name: string;
  is_default: boolean;
}

/** One language model the settings offer (the answer of llm_options_list). */
export interface LlmOption {
  id: string;
  tag: string;
  size_bytes: number;
  memory_needed_bytes: number;
  recommended: boolean;
  fits: boolean;
  warning: string | null;
  tested: boolean;
}

export const HOLD_TIME = { min: 250, max: 900, step: 50 } as const;

export const DEFAULT_SETTINGS: Settings = {
  summon: { mode: "longpress-y", threshold_ms: 400, chord: "CommandOrControl+Shift+Y" },
  finalPass: { enabled: true, timeout_seconds: 20 },
  microphone: { device: null },
  llm: { model_id: null },
  appearance: { animations: true },
};

function group<T extends object>(value: unknown, defaults: T): T {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? { ...defaults, ...value } : { ...defaults };
}

/** An answer of the settings commands, with any group or field it lacks at its default. */
export function readSettings(answer: unknown): Settings {
  const document = (answer !== null && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return {
    summon: group(document.summon, DEFAULT_SETTINGS.summon),
    finalPass: group(document.finalPass, DEFAULT_SETTINGS.finalPass),
    microphone: group(document.microphone, DEFAULT_SETTINGS.microphone),
    llm: group(document.llm, DEFAULT_SETTINGS.llm),
    appearance: group(document.appearance, DEFAULT_SETTINGS.appearance),
  };
}

/** A list answer, null counting as empty. */
export function listOf<T>(answer: unknown): T[] {
  return Array.isArray(answer) ? (answer as T[]) : [];
}

/** The option of the model the settings name, or none for the automatic choice. */
export function selectedModel(settings: Settings, options: readonly LlmOption[]): LlmOption | null {
  const id = settings.llm.model_id;
  return id === null ? null : (options.find((option) => option.id === id) ?? null);
}

export function modelOptionLabel(option: LlmOption, formatSize: (bytes: number) => string): string {
  let label = `${option.tag} · ${formatSize(option.size_bytes)}`;
  if (option.recommended) label += " · recommended";
  if (!option.fits) label += " · may not fit";
  return label;
}

/** Whether the stored microphone is missing from the connected devices. */
export function deviceMissing(settings: Settings, devices: readonly InputDevice[]): boolean {
  const device = settings.microphone.device;
  return device !== null && !devices.some((entry) => entry.name === device);
}

export function sameSettings(a: Settings | null, b: Settings | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

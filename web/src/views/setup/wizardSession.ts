// The setup wizard's logic without a screen: loading, the document and its saves, the one step
// that runs at a time, the automatic start, failures, cancel, the summon skip and the end. The
// view renders its snapshot and forwards the user's intents.

import {
  AUTOMATIC_STEPS,
  PERMISSION_STEPS,
  currentSetupStep,
  normalizeSetupState,
  withConsent,
  withStepState,
  type SetupState,
  type SetupStepId,
} from "../../setup/state";
import { formatBytes, formatRate, percentOf, redactHomePaths } from "../common/format";
import type { HardwareProfile, ModelStatus, SetupClient, TierChoice, TierRefusal } from "./setupClient";
import { setupSteps, type SetupProgress, type SetupStepContext, type StepWorkId } from "./steps";

export interface SetupFacts {
  hardware: HardwareProfile;
  selection: TierChoice | TierRefusal;
  models: ModelStatus[];
  version: string;
}

export interface SetupFailure {
  step: SetupStepId;
  message: string;
}

export interface WizardSnapshot {
  facts: SetupFacts | null;
  loadFailure: string | null;
  document: SetupState | null;
  tier: TierChoice | null;
  running: StepWorkId | null;
  /** The running step only looks whether its permission already exists. */
  checking: boolean;
  progress: SetupProgress | null;
  failure: SetupFailure | null;
  summonText: string;
  finishing: boolean;
}

export interface SetupWizardSessionOptions {
  client: SetupClient;
  now(): number;
  onFinished(): void;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** An error's message, else the value as text. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (isObject(failure) && typeof failure.message === "string") return failure.message;
  return String(failure);
}

export function tierOf(selection: unknown): TierChoice | null {
  return isObject(selection) && selection.result === "tier" ? (selection as unknown as TierChoice) : null;
}

const GIB = 1024 ** 3;

/** What "Copy details" puts on the clipboard. */
export function setupDetailsText(
  failure: SetupFailure,
  version: string | null,
  hardware: HardwareProfile | null,
  tier: TierChoice | null,
): string {
  const system = hardware
    ? `system: ${hardware.os} ${hardware.arch}, ${Math.round(hardware.ram_bytes / GIB)} GB memory`
    : "system: unknown";
  return [
    "Tuvo setup details",
    `step: ${failure.step}`,
    `error: ${redactHomePaths(failure.message)}`,
    `app version: ${version ?? "unknown"}`,
    system,
    `model tier: ${tier?.id ?? "unknown"}`,
  ].join("\n");
}

export interface StepMark {
  mark: string;
  label: string;
}

export function stepMark(
  step: SetupStepId,
  document: SetupState,
  running: StepWorkId | null,
  failure: SetupFailure | null,
): StepMark {
  const state = document.steps[step];
  if (state === "done") return { mark: "✓", label: "done" };
  if (running === step || state === "running") return { mark: "…", label: "in progress" };
  if (state === "error" || failure?.step === step) return { mark: "!", label: "needs attention" };
  return { mark: "○", label: "not started" };
}

/** The bar's percentage: none while the amount is unknown or the transfer is finishing. */
export function progressPercent(progress: SetupProgress | null): number | null {
  if (!progress || progress.finishing) return null;
  return percentOf(progress.received, progress.total);
}

export function progressLine(progress: SetupProgress): string {
  let line = progress.label;
  if (progress.finishing) line += "…";
  const percent = progressPercent(progress);
  if (percent !== null) line += ` · ${percent}%`;
  if (!progress.finishing && typeof progress.total === "number") {
    line += ` · ${formatBytes(progress.received)} of ${formatBytes(progress.total)}`;
  }
  if (typeof progress.bytesPerSecond === "number") line += ` · ${formatRate(progress.bytesPerSecond)}`;
  return line;
}

/** The bytes the tier's three models take to download, as the catalogue lists them. */
export function downloadBytes(tier: TierChoice, models: ModelStatus[]): number {
  const sizes = new Map<string, number>();
  for (const model of Array.isArray(models) ? models : []) {
    if (isObject(model) && typeof model.id === "string" && typeof model.size_bytes === "number") {
      sizes.set(model.id, model.size_bytes);
    }
  }
  return [tier.llm_model_id, tier.stt_stream_model_id, tier.stt_final_model_id].reduce(
    (sum, id) => sum + (sizes.get(id) ?? 0),
    0,
  );
}

export class SetupWizardSession {
  private readonly options: SetupWizardSessionOptions;
  private readonly listeners = new Set<() => void>();
  private alive = true;
  private loadAttempt = 0;
  private state: WizardSnapshot = {
    facts: null,
    loadFailure: null,
    document: null,
    tier: null,
    running: null,
    checking: false,
    progress: null,
    failure: null,
    summonText: "",
    finishing: false,
  };
  private readonly checkedPermissionSteps = new Set<SetupStepId>();
  private summonAsked = false;
  private saving: Promise<void> = Promise.resolve();

  constructor(options: SetupWizardSessionOptions) {
    this.options = options;
  }

  snapshot(): WizardSnapshot {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Takes the session down: answers that arrive later change nothing and save nothing. */
  dispose(): void {
    this.alive = false;
    this.listeners.clear();
  }

  /** Asks for the stored document and the computer's facts; again after a failed load. */
  load(): void {
    if (!this.alive || this.state.running) return;
    const attempt = ++this.loadAttempt;
    this.update({ loadFailure: null });
    const { client } = this.options;
    Promise.all([
      client.getState(),
      client.hardware(),
      client.selection(),
      client.listModels(),
      client.appVersion(),
    ]).then(
      ([stored, hardware, selection, models, version]) => {
        if (!this.alive || attempt !== this.loadAttempt) return;
        this.update({
          document: normalizeSetupState(stored),
          facts: { hardware, selection, models, version },
          tier: tierOf(selection),
        });
      },
      (failure: unknown) => {
        if (!this.alive || attempt !== this.loadAttempt) return;
        this.update({ loadFailure: redactHomePaths(failureText(failure)) });
      },
    );
  }

  /** The welcome step's "Continue". */
  agree(): void {
    const { document, tier } = this.state;
    if (!document || !tier || this.state.running) return;
    this.save(withConsent(document, true));
  }

  /** "Try again" under a failure: the failed step runs again, in full. */
  tryAgain(): void {
    const failed = this.state.failure?.step;
    if (!failed || failed === "welcome") return;
    void this.runStep(failed);
  }

  /** "Cancel" on the language model and speech model screens while their step runs. */
  cancel(): void {
    const { running, tier } = this.state;
    if (!tier) return;
    const { client } = this.options;
    if (running === "llm") client.ollamaCancelPull(tier.llm_tag).catch(() => undefined);
    if (running === "stt") {
      client.cancelDownload(tier.stt_stream_model_id).catch(() => undefined);
      client.cancelDownload(tier.stt_final_model_id).catch(() => undefined);
    }
  }

  /** Summon by the chord instead. It holds the running-step guard, so it never races the step. */
  async skipSummon(): Promise<void> {
    const { document } = this.state;
    if (!document || this.state.running || currentSetupStep(document) !== "summon") return;
    this.update({ running: "summon", checking: false, progress: null });
    try {
      await this.options.client.useChordFallback();
    } catch {
      this.endRun();
      return;
    }
    if (!this.alive) return;
    this.state = { ...this.state, failure: null };
    this.save(withStepState(this.latestDocument(), "summon", "done"));
    this.endRun();
  }

  /** "Start using Tuvo": once; a failure to set the login start is ignored. */
  async finish(startAtLogin: boolean): Promise<void> {
    if (this.state.finishing || !this.state.document || currentSetupStep(this.state.document) !== "done") return;
    this.update({ finishing: true });
    try {
      await this.options.client.setAutostart(startAtLogin);
    } catch {
      // The setup ends all the same.
    }
    if (this.alive) this.options.onFinished();
  }

  detailsText(): string | null {
    const { failure, facts, tier } = this.state;
    if (!failure) return null;
    return setupDetailsText(failure, facts?.version ?? null, facts?.hardware ?? null, tier);
  }

  /** Runs one step; refused while another runs. Check-only marks it done when nothing is left to do. */
  async runStep(step: StepWorkId, checkOnly = false): Promise<void> {
    const { document, facts, tier } = this.state;
    if (!this.alive || !document || !facts || !tier || this.state.running) return;
    this.update({ running: step, checking: checkOnly, failure: null, progress: null });
    const context: SetupStepContext = {
      api: this.options.client,
      tier,
      hardware: facts.hardware,
      repair: document.repair,
      report: (progress) => {
        if (this.state.running === step) this.update({ progress });
      },
      now: () => this.options.now(),
    };
    const work = setupSteps[step];
    if (checkOnly) {
      try {
        if (await work.detect(context)) this.save(withStepState(this.latestDocument(), step, "done"));
      } catch {
        // A failed look stays silent: the user's button asks properly.
      }
      this.endRun();
      return;
    }
    try {
      this.save(withStepState(this.latestDocument(), step, "running"));
      if (!(await work.detect(context))) await work.run(context);
      this.save(withStepState(this.latestDocument(), step, "done"));
    } catch (failure) {
      if (this.alive) {
        this.state = { ...this.state, failure: { step, message: failureText(failure) } };
        this.save(withStepState(this.latestDocument(), step, "error"));
      }
    }
    this.endRun();
  }

  private endRun(): void {
    this.update({ running: null, checking: false, progress: null });
  }

  /** Late work builds on the newest document, never on the one it started with. */
  private latestDocument(): SetupState {
    return this.state.document as SetupState;
  }

  /**
   * The new document is the wizard's at once. It is queued for the store before anything reacts
   * to it, and each save waits for the one before, so the store gets them in the order they were
   * made. A failed save is ignored: the next one writes the whole newer document.
   */
  private save(next: SetupState): void {
    if (!this.alive) return;
    this.state = { ...this.state, document: next };
    const { client } = this.options;
    this.saving = this.saving.then(() => client.saveState(next)).catch(() => undefined);
    this.changed();
  }

  private update(change: Partial<WizardSnapshot>): void {
    if (!this.alive) return;
    this.state = { ...this.state, ...change };
    this.changed();
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
    this.afterChange();
  }

  private afterChange(): void {
    const { document, tier, running, failure } = this.state;
    if (!document) return;
    const current = currentSetupStep(document);
    if (current !== "done") this.summonAsked = false;
    else if (!this.summonAsked) {
      this.summonAsked = true;
      this.options.client.summonDescription().then(
        (text) => this.update({ summonText: typeof text === "string" ? text : "" }),
        () => this.update({ summonText: "" }),
      );
    }
    // The automatic start: the engine and the models follow one another; the permission steps
    // only look, once, and then wait for the user's button.
    if (current === "welcome" || current === "done" || !tier || !document.consent || running || failure) return;
    if (AUTOMATIC_STEPS.includes(current)) {
      void this.runStep(current as StepWorkId);
    } else if (PERMISSION_STEPS.includes(current) && !this.checkedPermissionSteps.has(current)) {
      this.checkedPermissionSteps.add(current);
      void this.runStep(current as StepWorkId, true);
    }
  }
}

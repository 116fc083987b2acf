// Drives one dictation session from summon to finished prompt: feeds events into the chat-state
// machine, performs its effects through the ports, keeps the transcript, runs the final pass and the
// prompt making under a time limit, and tells the chat window everything through broadcasts.

import { type AttachmentPreview, readAttachmentPreviews } from '../attachments/attachments';
import { describeForLog } from '../attachments/redact';
import { estimateTokens, savedTokens } from '../pipeline/render';
import { isPlainObject } from '../pipeline/text';
import {
  type ChatEffect,
  type ChatEvent,
  type ChatModel,
  INITIAL_CONTROLLER_MODEL,
  isChatEventType,
  reduceChat,
} from './chatState';
import { TranscriptModel, type TranscriptSnapshot } from './transcript';

export type ProcessingErrorKind = 'unreachable' | 'model-missing' | 'timeout' | 'empty' | 'failed';

export const PROCESSING_ERROR_MESSAGES: Readonly<Record<ProcessingErrorKind, string>> = {
  unreachable: 'Tuvo could not reach the language model (Ollama). Make sure Ollama is running.',
  'model-missing': 'The language model is not installed on this computer.',
  timeout: 'Making the prompt took too long and was stopped.',
  empty: 'There is nothing to turn into a prompt yet.',
  failed: 'Making the prompt failed.',
};

export interface ProcessingError {
  kind: ProcessingErrorKind;
  message: string;
}

export type ProgressStage = 'transcribing' | 'cleaning' | 'analysing' | 'writing';

export interface ProgressUpdate {
  stage: ProgressStage;
  done: number;
  total: number;
  clean?: string;
}

export interface RecentPrompt {
  prompt: string;
  at: number;
}

export interface PromptResult {
  id: number;
  prompt: string;
  degraded: boolean;
  tokensIn: number;
  tokensOut: number;
  tokensSaved: number;
  recent: RecentPrompt[];
}

export interface FinalPassResult {
  text: string | null;
  notice: string | null;
}

export interface StatePayload {
  state: ChatModel['state'];
  editing: boolean;
}

/** The controller's part of a pipeline request; the ports add the vocabulary and the client. */
export interface ControllerPipelineInput {
  transcript: string;
  attachments: AttachmentPreview[];
  signal: AbortSignal;
  onStage: (stage: string, data: Record<string, unknown>) => void;
}

export interface ControllerPorts {
  showChat(): unknown;
  hideChat(): unknown;
  focusChat(): unknown;
  broadcast(payload: StatePayload): unknown;
  startAudio(): Promise<unknown>;
  startStt(): Promise<unknown>;
  stopAudio(): Promise<unknown>;
  stopStt(): Promise<unknown>;
  clearAudio(): Promise<unknown>;
  broadcastTranscript(snapshot: TranscriptSnapshot): unknown;
  runFinalPass(): Promise<FinalPassResult>;
  showNotice(message: string): unknown;
  broadcastProgress(update: ProgressUpdate | null): unknown;
  showView(view: string): unknown;
  runPipeline(input: ControllerPipelineInput): Promise<{ prompt: string; degraded: boolean }>;
  startOllama(): Promise<unknown>;
  warmModel(): Promise<unknown>;
  broadcastResult(result: PromptResult | null): unknown;
  broadcastError(error: ProcessingError | null): unknown;
  clearAttachments(): unknown;
  recordSavings(tokensIn: number, tokensOut: number): Promise<unknown>;
  log(text: string): void;
}

export const POLISH_FAILED_NOTICE = 'Polishing the transcript failed, so the live transcript was kept.';
export const DEFAULT_PROCESS_TIMEOUT_MS = 120_000;
const RECENT_LIMIT = 10;

/** The intents the chat window sends as `app:event`. */
export type AppIntent =
  | { type: 'SYNC' }
  | { type: 'ATTACHMENTS_SET'; items: AttachmentPreview[] }
  | { type: 'TRANSCRIPT_SET_TEXT'; text: string }
  | { type: 'TRANSCRIPT_REPLACE_WORD'; segmentId: number; wordIndex: number; text: string }
  | {
      type: 'KEY_Y' | 'KEY_ESC' | 'EDIT_START' | 'EDIT_END' | 'PROCESS_RETRY' | 'SETUP_START' | 'SETUP_DONE' | 'NEW_SESSION';
    };

/** Events the controller makes itself; the chat window has no business sending them. */
const INTERNAL_EVENTS = new Set(['PROCESS_DONE', 'PROCESS_FAILED', 'TRANSCRIPT_CHANGED', 'RECORD_FAILED']);

/** A failure's or payload's text as the user sees it. */
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (isPlainObject(value) || value instanceof Error) {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return 'Recording failed';
}

function failureForLog(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (isPlainObject(value) && typeof value.message === 'string') return value.message;
  return describeForLog(value);
}

export function classifyFailure(failure: unknown, timedOut: boolean): ProcessingErrorKind {
  if (timedOut) return 'timeout';
  const name = failure instanceof Error ? failure.name : undefined;
  if (name === 'EmptyTranscriptError') return 'empty';
  if (name === 'LlmError') {
    const { message } = failure as Error;
    const status = (failure as { status?: unknown }).status;
    if (status === 404 || /not found/i.test(message)) return 'model-missing';
    if (status === undefined && /cannot reach|connect|refused|failed to fetch/i.test(message)) return 'unreachable';
  }
  return 'failed';
}

function readFinalPass(answer: unknown): FinalPassResult {
  if (!isPlainObject(answer)) return { text: null, notice: null };
  return {
    text: typeof answer.text === 'string' ? answer.text : null,
    notice: typeof answer.notice === 'string' ? answer.notice : null,
  };
}

export interface SessionControllerOptions {
  model?: ChatModel;
  processTimeoutMs?: number;
}

export class SessionController {
  private readonly ports: ControllerPorts;
  private readonly processTimeoutMs: number;
  private current: ChatModel;
  private readonly listeners = new Set<(model: ChatModel) => void>();
  private readonly transcript = new TranscriptModel();
  private settled: Promise<void> = Promise.resolve();
  private setupComplete = true;
  private processingRun = 0;
  private abort: AbortController | null = null;
  private recent: RecentPrompt[] = [];
  private lastResult: PromptResult | null = null;
  private resultCount = 0;
  private lastError: ProcessingError | null = null;
  private attachments: AttachmentPreview[] = [];

  constructor(ports: ControllerPorts, options: SessionControllerOptions = {}) {
    this.ports = ports;
    this.current = options.model ?? INITIAL_CONTROLLER_MODEL;
    this.processTimeoutMs = options.processTimeoutMs ?? DEFAULT_PROCESS_TIMEOUT_MS;
  }

  model(): ChatModel {
    return this.current;
  }

  subscribe(listener: (model: ChatModel) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setSetupComplete(complete: boolean): void {
    this.setupComplete = complete;
    if (complete) void this.guard(() => this.ports.warmModel());
  }

  /** The completion of every recording command queued so far. */
  whenSettled(): Promise<void> {
    return this.settled;
  }

  // Read-only views of what the chat window is shown.
  transcriptSnapshot(): TranscriptSnapshot {
    return this.transcript.snapshot();
  }
  recentPrompts(): RecentPrompt[] {
    return this.recent.map((entry) => ({ ...entry }));
  }
  result(): PromptResult | null {
    return this.lastResult;
  }
  error(): ProcessingError | null {
    return this.lastError;
  }
  attachmentPreviews(): AttachmentPreview[] {
    return this.attachments.map((entry) => ({ ...entry }));
  }
  isSetupComplete(): boolean {
    return this.setupComplete;
  }

  dispatch(incoming: ChatEvent): void {
    let event = incoming;
    const before = this.current;
    if (event.type === 'SUMMON' && !this.setupComplete && before.state === 'minimized') {
      event = { type: 'SETUP_START' };
    }
    if (event.type === 'SETUP_DONE') {
      this.setupComplete = true;
      void this.guard(() => this.ports.warmModel());
    }
    if (event.type === 'SETUP_START' && ['minimized', 'idle', 'result'].includes(before.state)) {
      this.setupComplete = false;
    }
    const { model, effects } = reduceChat(before, event);
    this.current = model;
    if (
      model.state !== before.state ||
      model.editing !== before.editing ||
      model.hasTranscript !== before.hasTranscript
    ) {
      this.broadcastState();
      for (const listener of [...this.listeners]) listener(model);
    }
    for (const effect of effects) this.perform(effect);
  }

  handleAppEvent(payload: unknown): void {
    if (!isPlainObject(payload) || typeof payload.type !== 'string') return;
    const { type } = payload;
    switch (type) {
      case 'SYNC':
        this.broadcastState();
        this.send(() => this.ports.broadcastTranscript(this.transcript.snapshot()));
        this.send(() => this.ports.broadcastResult(this.lastResult));
        this.send(() => this.ports.broadcastError(this.lastError));
        return;
      case 'ATTACHMENTS_SET':
        this.attachments = readAttachmentPreviews(payload.items);
        return;
      case 'TRANSCRIPT_SET_TEXT': {
        const { text } = payload;
        if (typeof text === 'string') this.edit(() => this.transcript.setText(text));
        return;
      }
      case 'TRANSCRIPT_REPLACE_WORD': {
        const { segmentId, wordIndex, text } = payload;
        if (Number.isInteger(segmentId) && Number.isInteger(wordIndex) && typeof text === 'string') {
          this.edit(() => this.transcript.replaceWord(segmentId as number, wordIndex as number, text));
        }
        return;
      }
      default:
        if (INTERNAL_EVENTS.has(type)) {
          this.ports.log(`ignored internal app:event ${describeForLog(payload)}`);
        } else if (isChatEventType(type)) {
          this.dispatch(payload as ChatEvent);
        } else {
          this.ports.log(`ignored unknown app:event ${describeForLog(payload)}`);
        }
    }
  }

  toggleChat(): void {
    if (this.current.state === 'minimized') {
      this.dispatch({ type: 'SUMMON' });
      return;
    }
    for (let i = 0; i < 3 && this.model().state !== 'minimized'; i += 1) this.dispatch({ type: 'KEY_ESC' });
  }

  openAbout(): void {
    this.dispatch({ type: 'SUMMON' });
    this.send(() => this.ports.showView('about'));
  }

  handleSttPartial(payload: unknown): void {
    if (!isPlainObject(payload) || typeof payload.text !== 'string') return;
    this.transcript.applyPartial(payload.text);
    this.reportTranscriptChange();
  }

  handleSttFinal(payload: unknown): void {
    if (!isPlainObject(payload) || !Number.isInteger(payload.id) || typeof payload.text !== 'string') return;
    this.transcript.applyFinal(payload.id as number, payload.text);
    this.reportTranscriptChange();
  }

  handleFinalProgress(payload: unknown): void {
    if (!isPlainObject(payload) || typeof payload.done !== 'number' || typeof payload.total !== 'number') return;
    if (this.current.state !== 'processing') return;
    const { done, total } = payload;
    this.send(() => this.ports.broadcastProgress({ stage: 'transcribing', done, total }));
  }

  handleAudioError(payload: unknown): void {
    this.dispatch({ type: 'RECORD_FAILED', message: errorText(payload) });
  }

  // ---- effects ----

  private perform(effect: ChatEffect): void {
    switch (effect.type) {
      case 'showChat':
        this.send(() => this.ports.showChat());
        return;
      case 'hideChat':
        this.send(() => this.ports.hideChat());
        return;
      case 'focusChat':
        this.send(() => this.ports.focusChat());
        return;
      case 'startRecording':
        this.clearOutcome();
        this.transcript.beginRecording();
        this.enqueue(() => this.startRecording());
        return;
      case 'stopRecording':
        this.enqueue(async () => {
          await this.guard(() => this.ports.stopAudio());
          await this.guard(() => this.ports.stopStt());
        });
        return;
      case 'startProcessing':
        this.clearOutcome();
        void this.runProcessing();
        return;
      case 'cancelProcessing':
        this.processingRun += 1;
        this.abort?.abort();
        this.send(() => this.ports.broadcastProgress(null));
        return;
      case 'notify':
        this.send(() => this.ports.showNotice(effect.message));
        return;
      case 'clearSession':
        this.clearOutcome();
        this.attachments = [];
        void this.guard(async () => this.ports.clearAttachments());
        this.transcript.clear();
        this.send(() => this.ports.broadcastTranscript(this.transcript.snapshot()));
        this.enqueue(() => this.guard(() => this.ports.clearAudio()));
        return;
    }
  }

  /**
   * Starts, stops and clears of the recording run one after the other, so a late stop cannot end
   * the next recording and a clear cannot be overtaken. The chain never fails.
   */
  private enqueue(step: () => Promise<void>): void {
    this.settled = this.settled.then(step).catch(() => undefined);
  }

  private async startRecording(): Promise<void> {
    try {
      await this.ports.startAudio();
      await this.ports.startStt();
    } catch (failure) {
      this.dispatch({ type: 'RECORD_FAILED', message: errorText(failure) });
    }
  }

  private clearOutcome(): void {
    if (this.lastResult === null && this.lastError === null) return;
    this.lastResult = null;
    this.lastError = null;
    this.send(() => this.ports.broadcastResult(null));
    this.send(() => this.ports.broadcastError(null));
  }

  private edit(change: () => boolean): void {
    const { state, editing } = this.current;
    if (!editing || (state !== 'idle' && state !== 'result')) return;
    if (!change()) return;
    this.transcript.markAudioFreed();
    // The recording no longer matches the text.
    this.enqueue(() => this.guard(() => this.ports.clearAudio()));
    this.reportTranscriptChange();
  }

  private reportTranscriptChange(): void {
    this.send(() => this.ports.broadcastTranscript(this.transcript.snapshot()));
    this.dispatch({ type: 'TRANSCRIPT_CHANGED', hasTranscript: this.transcript.hasContent() });
  }

  private broadcastState(): void {
    const { state, editing } = this.current;
    this.send(() => this.ports.broadcast({ state, editing }));
  }

  // ---- processing ----

  private async runProcessing(): Promise<void> {
    this.processingRun += 1;
    const run = this.processingRun;
    await this.settled;
    if (run !== this.processingRun) return;
    const recorded = this.transcript.segmentCount();
    this.send(() => this.ports.broadcastProgress({ stage: 'transcribing', done: 0, total: 0 }));
    let pass: FinalPassResult;
    try {
      pass = readFinalPass(await this.ports.runFinalPass());
    } catch {
      pass = { text: null, notice: POLISH_FAILED_NOTICE };
    }
    if (pass.text !== null && run === this.processingRun) {
      this.transcript.replaceRecordedAudio(pass.text);
      this.transcript.markAudioFreed(this.transcript.segmentCount());
    } else {
      // The final pass took the back end's recording either way.
      this.transcript.markAudioFreed(recorded);
    }
    this.send(() => this.ports.broadcastTranscript(this.transcript.snapshot()));
    if (pass.notice) this.send(() => this.ports.showNotice(pass.notice as string));
    if (run === this.processingRun) await this.makePrompt(run);
  }

  private async makePrompt(run: number): Promise<void> {
    const text = this.transcript.text();
    const abort = new AbortController();
    this.abort = abort;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      abort.abort();
    }, this.processTimeoutMs);
    const isCurrent = (): boolean => this.processingRun === run;
    const progress = (update: ProgressUpdate | null): void => {
      if (isCurrent()) this.send(() => this.ports.broadcastProgress(update));
    };
    const input: ControllerPipelineInput = {
      transcript: text,
      attachments: this.attachmentPreviews(),
      signal: abort.signal,
      onStage: (stage, data) => {
        if (stage === 'normalize') {
          const clean = typeof data.clean_text === 'string' ? data.clean_text : '';
          progress({ stage: 'analysing', done: 0, total: 0, clean });
        } else if (stage === 'analyze') {
          progress({ stage: 'writing', done: 0, total: 0 });
        }
      },
    };
    try {
      let result: { prompt: string; degraded: boolean };
      progress({ stage: 'cleaning', done: 0, total: 0 });
      try {
        result = await this.ports.runPipeline(input);
      } catch (first) {
        if (classifyFailure(first, timedOut) !== 'unreachable' || !isCurrent()) throw first;
        this.ports.log('language model unreachable; trying to start Ollama once');
        try {
          await untilAborted(this.ports.startOllama(), abort.signal);
        } catch {
          throw first;
        }
        // A run that timed out or was cancelled meanwhile is not tried again.
        if (timedOut || !isCurrent()) throw first;
        progress({ stage: 'cleaning', done: 0, total: 0 });
        result = await this.ports.runPipeline(input);
      }
      if (!isCurrent()) return;
      this.finishWithResult(result, text);
    } catch (failure) {
      if (!isCurrent()) return;
      const kind = classifyFailure(failure, timedOut);
      this.ports.log(`processing failed: ${kind}`);
      this.lastError = { kind, message: PROCESSING_ERROR_MESSAGES[kind] };
      const shown = this.lastError;
      this.send(() => this.ports.broadcastError(shown));
      progress(null);
      this.dispatch({ type: 'PROCESS_FAILED', message: shown.message });
    } finally {
      clearTimeout(timer);
      if (this.abort === abort) this.abort = null;
    }
  }

  private finishWithResult(answer: { prompt: string; degraded: boolean }, processed: string): void {
    const prompt = typeof answer.prompt === 'string' ? answer.prompt : '';
    this.recent = [{ prompt, at: Date.now() }, ...this.recent].slice(0, RECENT_LIMIT);
    const tokensIn = estimateTokens(processed);
    const tokensOut = estimateTokens(prompt);
    this.resultCount += 1;
    this.lastResult = {
      id: this.resultCount,
      prompt,
      degraded: answer.degraded === true,
      tokensIn,
      tokensOut,
      tokensSaved: savedTokens(tokensIn, tokensOut),
      recent: this.recentPrompts(),
    };
    void (async () => {
      try {
        await this.ports.recordSavings(tokensIn, tokensOut);
      } catch (failure) {
        this.ports.log(`savings history not saved: ${failureForLog(failure)}`);
      }
    })();
    const shown = this.lastResult;
    this.send(() => this.ports.broadcastResult(shown));
    this.send(() => this.ports.broadcastProgress(null));
    this.dispatch({ type: 'PROCESS_DONE' });
  }

  // ---- port helpers ----

  /** A sent port: started, not waited for; its failure goes nowhere. */
  private send(call: () => unknown): void {
    try {
      const answer = call();
      if (answer instanceof Promise) answer.catch(() => undefined);
    } catch {
      // Sent ports report nothing back.
    }
  }

  /** Waits for a port and logs its failure instead of passing it on. */
  private async guard(call: () => unknown): Promise<void> {
    try {
      await call();
    } catch (failure) {
      this.ports.log(`audio command failed: ${failureForLog(failure)}`);
    }
  }
}

/** Stops waiting for `work` once the signal fires; the work itself cannot be stopped. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(new Error('aborted'));
  return new Promise<T>((resolve, reject) => {
    const onAbort = (): void => reject(new Error('aborted'));
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (failure: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(failure);
      },
    );
  });
}

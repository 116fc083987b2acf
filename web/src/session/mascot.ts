// The mascot page: builds the one session controller, binds its ports to commands and events,
// reads the setup state, registers the listeners that feed the controller and takes the launch
// summon. The mascot view itself comes on top of what this exports.

import type { Host } from '../host/types';
import { OllamaChatClient, sendWarmUp } from '../pipeline/ollamaClient';
import { PromptPipeline } from '../pipeline/pipeline';
import { isPlainObject } from '../pipeline/text';
import { isSetupComplete, normalizeSetupState } from '../setup/state';
import { type ChatModel, INITIAL_CONTROLLER_MODEL } from './chatState';
import { type ControllerPorts, DEFAULT_PROCESS_TIMEOUT_MS, type FinalPassResult, SessionController } from './controller';

export const CANNOT_RUN_MODEL = 'This computer cannot run the language model.';

export type MascotDisplayState = 'waiting' | 'setup' | 'asleep' | 'listening' | 'thinking' | 'done' | 'idle';

export function mascotDisplayState(model: ChatModel, settingsOpen: boolean): MascotDisplayState {
  const { state } = model;
  if (settingsOpen && (state === 'idle' || state === 'result')) return 'waiting';
  switch (state) {
    case 'setup':
      return 'setup';
    case 'minimized':
      return 'asleep';
    case 'recording':
      return 'listening';
    case 'processing':
      return 'thinking';
    case 'result':
      return 'done';
    default:
      return 'idle';
  }
}

/** The Ollama tag of the language model the tier chose; no usable tag means it cannot run here. */
export async function resolveModelTag(host: Pick<Host, 'invoke'>): Promise<string> {
  const choice = await host.invoke<unknown>('select_model_tier');
  if (!isPlainObject(choice) || choice.result !== 'tier') throw new Error(CANNOT_RUN_MODEL);
  const tag = choice.llm_tag;
  // A tier without a tag would send `model: null` to the server.
  if (typeof tag !== 'string' || tag.trim() === '') throw new Error(CANNOT_RUN_MODEL);
  return tag;
}

function failureAsError(failure: unknown): unknown {
  return typeof failure === 'string' ? new Error(failure) : failure;
}

async function readVocabulary(host: Pick<Host, 'invoke'>): Promise<string[]> {
  try {
    const words = await host.invoke<unknown>('get_vocabulary');
    return Array.isArray(words) ? words.filter((word): word is string => typeof word === 'string') : [];
  } catch {
    return [];
  }
}

export function createControllerPorts(host: Host, writeLog: (line: string) => void = console.info): ControllerPorts {
  const command = (name: string, args?: Record<string, unknown>) => (): Promise<unknown> => host.invoke(name, args);
  const emit = (event: string, payload?: unknown): Promise<void> => host.emit(event, payload);
  return {
    showChat: command('show_chat'),
    hideChat: command('hide_chat'),
    focusChat: command('focus_chat'),
    broadcast: (payload) => emit('app:state', payload),
    startAudio: command('audio_start'),
    stopAudio: command('audio_stop'),
    clearAudio: command('audio_clear'),
    startStt: command('stt_start'),
    stopStt: command('stt_stop'),
    broadcastTranscript: (snapshot) => emit('app:transcript', snapshot),
    runFinalPass: () => host.invoke<FinalPassResult>('final_pass_run'),
    showNotice: (message) => emit('app:notice', { message, action: null }),
    broadcastProgress: (update) => emit('app:progress', update),
    showView: (view) => emit('app:view', { view }),
    async runPipeline(input) {
      let tag: string;
      try {
        tag = await resolveModelTag(host);
      } catch (failure) {
        throw failureAsError(failure);
      }
      const llm = new OllamaChatClient({ model: tag, fetch: host.hostFetch });
      const vocabulary = await readVocabulary(host);
      return PromptPipeline({
        vocabulary,
        transcript: input.transcript,
        attachments: input.attachments,
        signal: input.signal,
        onStage: input.onStage,
        llm,
      });
    },
    startOllama: command('ollama_start'),
    async warmModel() {
      const status = await host.invoke<unknown>('ollama_status');
      // The warm-up never starts the server.
      if (!isPlainObject(status) || status.state !== 'running') return;
      await sendWarmUp(host.hostFetch, await resolveModelTag(host));
    },
    broadcastResult: (result) => emit('app:result', result),
    broadcastError: (error) => emit('app:error', error),
    clearAttachments: () => emit('app:attachments-clear'),
    recordSavings: (tokensIn, tokensOut) => host.invoke('savings_record', { tokensIn, tokensOut }),
    log: (text) => writeLog(`[controller] ${text}`),
  };
}

export interface MascotPageOptions {
  host: Host;
  /** Where the controller's log lines go; the page's console by default. */
  log?: (line: string) => void;
  /** Told of the mascot's display state at start and after every change. */
  onDisplayState?: (state: MascotDisplayState) => void;
  processTimeoutMs?: number;
}

export interface MascotPage {
  readonly controller: SessionController;
  displayState(): MascotDisplayState;
  settingsOpen(): boolean;
  /** Settles once the setup state was handled. */
  readonly setupRead: Promise<void>;
  /** Settles once every listener is registered and the launch summon was taken (or skipped). */
  readonly listening: Promise<void>;
  /** A click on the mascot (a press that never became a drag). */
  click(): void;
  /** A press turned into a drag: the window follows the pointer natively. */
  startDrag(): Promise<void>;
  /** A secondary click: the tray's menu over the mascot. */
  openContextMenu(): Promise<void>;
  dispose(): void;
}

export function startMascotPage(options: MascotPageOptions): MascotPage {
  const { host } = options;
  const ports = createControllerPorts(host, options.log);
  const controller = new SessionController(ports, {
    model: INITIAL_CONTROLLER_MODEL,
    processTimeoutMs: options.processTimeoutMs ?? DEFAULT_PROCESS_TIMEOUT_MS,
  });
  let disposed = false;
  let settingsOpen = false;
  let display = mascotDisplayState(controller.model(), settingsOpen);
  const unlisteners: (() => void)[] = [];

  const refreshDisplay = (): void => {
    const next = mascotDisplayState(controller.model(), settingsOpen);
    if (next === display) return;
    display = next;
    options.onDisplayState?.(next);
  };
  options.onDisplayState?.(display);

  const setupRead = (async () => {
    let stored: unknown;
    try {
      stored = await host.invoke<unknown>('get_setup_state');
    } catch {
      if (!disposed) controller.dispatch({ type: 'SETUP_START' });
      return;
    }
    if (disposed) return;
    const complete = isSetupComplete(normalizeSetupState(stored));
    controller.setSetupComplete(complete);
    if (complete) host.invoke('summon_listener_ensure').catch(() => undefined);
    else controller.dispatch({ type: 'SETUP_START' });
  })();

  const handlers: [string, (payload: unknown) => void][] = [
    ['app:event', (payload) => controller.handleAppEvent(payload)],
    ['hotkey:summon', () => controller.dispatch({ type: 'SUMMON' })],
    ['stt:partial', (payload) => controller.handleSttPartial(payload)],
    ['stt:final', (payload) => controller.handleSttFinal(payload)],
    ['stt:final-progress', (payload) => controller.handleFinalProgress(payload)],
    ['audio:error', (payload) => controller.handleAudioError(payload)],
    ['tray:toggle', () => controller.toggleChat()],
    ['tray:about', () => controller.openAbout()],
    [
      'app:settings-open',
      (payload) => {
        settingsOpen = payload === true;
        refreshDisplay();
      },
    ],
  ];

  const listening = (async () => {
    unlisteners.push(controller.subscribe(refreshDisplay));
    await Promise.all(
      handlers.map(async ([event, handler]) => {
        const unlisten = await host.listen(event, (message) => {
          if (!disposed) handler(message.payload);
        });
        if (disposed) unlisten();
        else unlisteners.push(unlisten);
      }),
    );
    if (disposed) return;
    const summon = await host.invoke<unknown>('take_launch_summon');
    if (summon === true && !disposed) controller.dispatch({ type: 'SUMMON' });
  })().catch(() => undefined);

  return {
    controller,
    displayState: () => display,
    settingsOpen: () => settingsOpen,
    setupRead,
    listening,
    click: () => controller.toggleChat(),
    startDrag: () => host.startDragging().catch(() => undefined),
    openContextMenu: () => host.invoke('show_context_menu').then(() => undefined, () => undefined),
    dispose() {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    },
  };
}

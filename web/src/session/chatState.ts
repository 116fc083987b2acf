// The decision core of the session controller: a pure reducer from (model, event) to the next model
// and the effects the controller performs, in order.

export type ChatState = 'setup' | 'minimized' | 'idle' | 'recording' | 'processing' | 'result';

export interface ChatModel {
  readonly state: ChatState;
  readonly editing: boolean;
  readonly hasTranscript: boolean;
}

export const CHAT_EVENT_TYPES = [
  'SUMMON',
  'KEY_Y',
  'KEY_ESC',
  'EDIT_START',
  'EDIT_END',
  'SETUP_START',
  'SETUP_DONE',
  'TRANSCRIPT_CHANGED',
  'PROCESS_DONE',
  'PROCESS_FAILED',
  'PROCESS_RETRY',
  'RECORD_FAILED',
  'NEW_SESSION',
] as const;

export type ChatEventType = (typeof CHAT_EVENT_TYPES)[number];

export interface ChatEvent {
  readonly type: string;
  readonly hasTranscript?: boolean;
  readonly message?: string | null;
  readonly [field: string]: unknown;
}

export type ChatEffect =
  | { readonly type: 'showChat' }
  | { readonly type: 'hideChat' }
  | { readonly type: 'focusChat' }
  | { readonly type: 'startRecording' }
  | { readonly type: 'stopRecording' }
  | { readonly type: 'startProcessing' }
  | { readonly type: 'cancelProcessing' }
  | { readonly type: 'clearSession' }
  | { readonly type: 'notify'; readonly message: string };

export interface ChatTransition {
  readonly model: ChatModel;
  readonly effects: readonly ChatEffect[];
}

export const DEFAULT_CHAT_MODEL: ChatModel = Object.freeze({
  state: 'setup',
  editing: false,
  hasTranscript: false,
});

export const INITIAL_CONTROLLER_MODEL: ChatModel = Object.freeze({
  state: 'minimized',
  editing: false,
  hasTranscript: false,
});

export function isChatEventType(type: string): type is ChatEventType {
  return (CHAT_EVENT_TYPES as readonly string[]).includes(type);
}

const show = { type: 'showChat' } as const;
const hide = { type: 'hideChat' } as const;
const focus = { type: 'focusChat' } as const;
const startRecording = { type: 'startRecording' } as const;
const stopRecording = { type: 'stopRecording' } as const;
const startProcessing = { type: 'startProcessing' } as const;
const cancelProcessing = { type: 'cancelProcessing' } as const;
const clearSession = { type: 'clearSession' } as const;
const notify = (message: string): ChatEffect => ({ type: 'notify', message });

function messageOr(event: ChatEvent, fallback: string): string {
  return typeof event.message === 'string' ? event.message : fallback;
}

function go(model: ChatModel, change: Partial<ChatModel>, effects: ChatEffect[] = []): ChatTransition {
  const next = { ...model, ...change };
  const same =
    next.state === model.state && next.editing === model.editing && next.hasTranscript === model.hasTranscript;
  return { model: same ? model : next, effects };
}

function none(model: ChatModel): ChatTransition {
  return { model, effects: [] };
}

export function reduceChat(model: ChatModel, event: ChatEvent): ChatTransition {
  const { state, editing, hasTranscript } = model;
  switch (event.type) {
    case 'SUMMON':
      return state === 'minimized' ? go(model, { state: 'idle' }, [show, focus]) : go(model, {}, [focus]);
    case 'KEY_Y':
      if (editing) return none(model);
      if (state === 'idle') return go(model, { state: 'recording' }, [startRecording]);
      if (state === 'recording') {
        return hasTranscript
          ? go(model, { state: 'processing' }, [stopRecording, startProcessing])
          : go(model, { state: 'idle' }, [stopRecording, notify('Nothing heard')]);
      }
      if (state === 'result') {
        return go(model, { state: 'recording', hasTranscript: false }, [clearSession, startRecording]);
      }
      return none(model);
    case 'KEY_ESC':
      if (editing) return go(model, { editing: false });
      if (state === 'recording') return go(model, { state: 'idle' }, [stopRecording]);
      if (state === 'processing') return go(model, { state: 'idle' }, [cancelProcessing]);
      if (state === 'idle' || state === 'result' || state === 'setup') {
        return go(model, { state: 'minimized' }, [hide]);
      }
      return none(model);
    case 'EDIT_START':
      return (state === 'idle' || state === 'result') && !editing ? go(model, { editing: true }) : none(model);
    case 'EDIT_END':
      return editing ? go(model, { editing: false }) : none(model);
    case 'SETUP_START':
      if (state === 'minimized') return go(model, { state: 'setup', editing: false }, [show, focus]);
      if (state === 'idle' || state === 'result') return go(model, { state: 'setup', editing: false });
      return none(model);
    case 'SETUP_DONE':
      return state === 'setup' ? go(model, { state: 'idle' }) : none(model);
    case 'TRANSCRIPT_CHANGED': {
      const heard = event.hasTranscript === true;
      return heard !== hasTranscript ? go(model, { hasTranscript: heard }) : none(model);
    }
    case 'PROCESS_DONE':
      return state === 'processing' ? go(model, { state: 'result' }) : none(model);
    case 'PROCESS_FAILED':
      return state === 'processing'
        ? go(model, { state: 'idle' }, [notify(messageOr(event, 'Processing failed'))])
        : none(model);
    case 'PROCESS_RETRY':
      return (state === 'idle' || state === 'result') && hasTranscript && !editing
        ? go(model, { state: 'processing' }, [startProcessing])
        : none(model);
    case 'RECORD_FAILED': {
      const text = messageOr(event, 'Recording failed');
      if (state === 'minimized' || state === 'setup') return go(model, {}, [notify(text)]);
      if (state === 'recording') return go(model, { state: 'idle', editing: false }, [stopRecording, notify(text)]);
      if (state === 'processing') {
        return go(model, { state: 'idle', editing: false }, [cancelProcessing, notify(text)]);
      }
      return go(model, { state: 'idle', editing: false }, [notify(text)]);
    }
    case 'NEW_SESSION':
      return state === 'idle' || state === 'result'
        ? go(model, { state: 'idle', editing: false, hasTranscript: false }, [clearSession])
        : none(model);
    default:
      return none(model);
  }
}

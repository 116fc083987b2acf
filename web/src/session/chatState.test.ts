import { describe, expect, it } from 'vitest';
import { type ChatEvent, type ChatModel, type ChatState, CHAT_EVENT_TYPES, reduceChat } from './chatState';

const m = (state: ChatState, editing = false, hasTranscript = false): ChatModel => ({ state, editing, hasTranscript });
const ALL_STATES: ChatState[] = ['setup', 'minimized', 'idle', 'recording', 'processing', 'result'];

type Row = [string, ChatEvent, ChatModel, ChatModel, string[]];

// Every row of the transition table: name, event, model before, model after, effects.
const ROWS: Row[] = [
  ['summon from minimized', { type: 'SUMMON' }, m('minimized'), m('idle'), ['showChat', 'focusChat']],
  ['summon elsewhere', { type: 'SUMMON' }, m('processing', false, true), m('processing', false, true), ['focusChat']],
  ['summon while editing', { type: 'SUMMON' }, m('idle', true), m('idle', true), ['focusChat']],
  ['Y while editing', { type: 'KEY_Y' }, m('idle', true), m('idle', true), []],
  ['Y in idle', { type: 'KEY_Y' }, m('idle', false, true), m('recording', false, true), ['startRecording']],
  ['Y in recording, heard', { type: 'KEY_Y' }, m('recording', false, true), m('processing', false, true), ['stopRecording', 'startProcessing']],
  ['Y in recording, nothing heard', { type: 'KEY_Y' }, m('recording'), m('idle'), ['stopRecording', 'notify:Nothing heard']],
  ['Y in result', { type: 'KEY_Y' }, m('result', false, true), m('recording'), ['clearSession', 'startRecording']],
  ['Y in minimized', { type: 'KEY_Y' }, m('minimized'), m('minimized'), []],
  ['Y in setup', { type: 'KEY_Y' }, m('setup'), m('setup'), []],
  ['Y in processing', { type: 'KEY_Y' }, m('processing', false, true), m('processing', false, true), []],
  ['Esc while editing in result', { type: 'KEY_ESC' }, m('result', true, true), m('result', false, true), []],
  ['Esc in recording', { type: 'KEY_ESC' }, m('recording', false, true), m('idle', false, true), ['stopRecording']],
  ['Esc in processing', { type: 'KEY_ESC' }, m('processing', false, true), m('idle', false, true), ['cancelProcessing']],
  ['Esc in idle', { type: 'KEY_ESC' }, m('idle'), m('minimized'), ['hideChat']],
  ['Esc in result', { type: 'KEY_ESC' }, m('result', false, true), m('minimized', false, true), ['hideChat']],
  ['Esc in setup', { type: 'KEY_ESC' }, m('setup'), m('minimized'), ['hideChat']],
  ['Esc in minimized', { type: 'KEY_ESC' }, m('minimized'), m('minimized'), []],
  ['edit start in idle', { type: 'EDIT_START' }, m('idle'), m('idle', true), []],
  ['edit start in result', { type: 'EDIT_START' }, m('result'), m('result', true), []],
  ['edit end', { type: 'EDIT_END' }, m('result', true), m('result'), []],
  ['setup start from minimized', { type: 'SETUP_START' }, m('minimized'), m('setup'), ['showChat', 'focusChat']],
  ['setup start from idle', { type: 'SETUP_START' }, m('idle', true), m('setup'), []],
  ['setup start from result', { type: 'SETUP_START' }, m('result'), m('setup'), []],
  ['setup done', { type: 'SETUP_DONE' }, m('setup'), m('idle'), []],
  ['transcript changed', { type: 'TRANSCRIPT_CHANGED', hasTranscript: true }, m('recording'), m('recording', false, true), []],
  ['process done', { type: 'PROCESS_DONE' }, m('processing', false, true), m('result', false, true), []],
  ['process failed with message', { type: 'PROCESS_FAILED', message: 'Boom' }, m('processing', false, true), m('idle', false, true), ['notify:Boom']],
  ['process failed, default text', { type: 'PROCESS_FAILED', message: null }, m('processing'), m('idle'), ['notify:Processing failed']],
  ['retry from idle', { type: 'PROCESS_RETRY' }, m('idle', false, true), m('processing', false, true), ['startProcessing']],
  ['retry from result', { type: 'PROCESS_RETRY' }, m('result', false, true), m('processing', false, true), ['startProcessing']],
  ['record failed in minimized', { type: 'RECORD_FAILED', message: '' }, m('minimized'), m('minimized'), ['notify:']],
  ['record failed in setup', { type: 'RECORD_FAILED' }, m('setup'), m('setup'), ['notify:Recording failed']],
  ['record failed in recording', { type: 'RECORD_FAILED', message: 'Mic gone' }, m('recording', false, true), m('idle', false, true), ['stopRecording', 'notify:Mic gone']],
  ['record failed in processing', { type: 'RECORD_FAILED' }, m('processing', false, true), m('idle', false, true), ['cancelProcessing', 'notify:Recording failed']],
  ['record failed in result while editing', { type: 'RECORD_FAILED', message: 'x' }, m('result', true, true), m('idle', false, true), ['notify:x']],
  ['record failed in idle', { type: 'RECORD_FAILED', message: 'x' }, m('idle'), m('idle'), ['notify:x']],
  ['new session from result', { type: 'NEW_SESSION' }, m('result', true, true), m('idle'), ['clearSession']],
  ['new session from idle', { type: 'NEW_SESSION' }, m('idle', false, true), m('idle'), ['clearSession']],
];

const describeEffects = (effects: readonly { type: string; message?: string }[]): string[] =>
  effects.map((effect) => (effect.type === 'notify' ? `notify:${effect.message}` : effect.type));

describe('reduceChat', () => {
  it.each(ROWS)('%s', (_name, event, before, after, effects) => {
    const frozen = Object.freeze({ ...before });
    const transition = reduceChat(frozen, event);
    expect(transition.model).toEqual(after);
    expect(describeEffects(transition.effects)).toEqual(effects);
    expect(frozen).toEqual(before);
  });

  // The states in which some row applies, per event, with editing off and something heard.
  const COVERED: Record<string, ChatState[]> = {
    SUMMON: ALL_STATES,
    KEY_Y: ['idle', 'recording', 'result'],
    KEY_ESC: ['recording', 'processing', 'idle', 'result', 'setup'],
    EDIT_START: ['idle', 'result'],
    EDIT_END: [],
    SETUP_START: ['minimized', 'idle', 'result'],
    SETUP_DONE: ['setup'],
    TRANSCRIPT_CHANGED: [],
    PROCESS_DONE: ['processing'],
    PROCESS_FAILED: ['processing'],
    PROCESS_RETRY: ['idle', 'result'],
    RECORD_FAILED: ALL_STATES,
    NEW_SESSION: ['idle', 'result'],
  };
  const uncovered = CHAT_EVENT_TYPES.flatMap((type) =>
    ALL_STATES.filter((state) => !(COVERED[type] ?? []).includes(state)).map((state) => [type, state] as const),
  );

  it.each(uncovered)('%s in %s changes nothing', (type, state) => {
    const before = m(state, false, true);
    const transition = reduceChat(before, { type, hasTranscript: true });
    expect(transition.model).toBe(before);
    expect(transition.effects).toEqual([]);
  });

  it.each(['SYNC', 'HELLO', 'key_y', ''])('an event of type %j changes nothing', (type) => {
    for (const state of ALL_STATES) {
      const before = m(state);
      const transition = reduceChat(before, { type });
      expect(transition.model).toBe(before);
      expect(transition.effects).toEqual([]);
    }
  });

  it('answers the very record when a transcript change carries the value already held', () => {
    const before = m('idle', false, true);
    expect(reduceChat(before, { type: 'TRANSCRIPT_CHANGED', hasTranscript: true }).model).toBe(before);
  });

  it.each<[string, ChatModel]>([
    ['retry with nothing heard', m('idle')],
    ['retry while editing', m('result', true, true)],
    ['edit start while editing', m('idle', true)],
  ])('%s does nothing', (_name, before) => {
    const type = _name.startsWith('retry') ? 'PROCESS_RETRY' : 'EDIT_START';
    const transition = reduceChat(before, { type });
    expect(transition.model).toBe(before);
    expect(transition.effects).toEqual([]);
  });

  it('closes the editor first, then hides on a second Esc', () => {
    const first = reduceChat(m('result', true, true), { type: 'KEY_ESC' });
    expect(first.model).toEqual(m('result', false, true));
    const second = reduceChat(first.model, { type: 'KEY_ESC' });
    expect(second.model.state).toBe('minimized');
    expect(describeEffects(second.effects)).toEqual(['hideChat']);
  });
});

import { describe, expect, it } from 'vitest';
import {
  SETUP_STEP_ORDER,
  SETUP_STEPS,
  defaultSetupState,
  restartSetupState,
  withStepState,
  currentSetupStep,
  freshSetupState,
  isSetupComplete,
  normalizeSetupState,
  rerunSetupState,
  setupStepNumber,
  withConsent,
  withStepStatus,
} from './state';

const allDone = Object.fromEntries(SETUP_STEPS.map((step) => [step, 'done']));

describe('setup state', () => {
  it.each([null, undefined, 'text', 42, [], [1, 2]])('gives a fresh document for %j', (value) => {
    const state = normalizeSetupState(value);
    expect(state).toEqual(freshSetupState());
    expect(isSetupComplete(state)).toBe(false);
  });

  it.each<[string, unknown, boolean]>([
    ['consent true and every step done', { consent: true, steps: allDone }, true],
    ['consent absent', { steps: allDone }, false],
    ['consent as the string "true"', { consent: 'true', steps: allDone }, false],
  ])('%s: complete is %s', (_name, value, complete) => {
    const state = normalizeSetupState(value);
    expect(isSetupComplete(state)).toBe(complete);
    if (!complete) expect(Object.values(state.steps).every((status) => status === 'pending')).toBe(true);
  });

  it('restarts running steps, drops unknown statuses and keys, and always says version 1', () => {
    const state = normalizeSetupState({
      version: 7,
      consent: true,
      repair: 1,
      steps: { welcome: 'done', ollama: 'running', llm: 'finished', stt: 'error', extra: 'done' },
    });
    expect(state).toEqual({
      version: 1,
      consent: true,
      repair: false,
      steps: { welcome: 'done', ollama: 'pending', llm: 'pending', stt: 'error', microphone: 'pending', summon: 'pending' },
    });
    expect(Object.keys(state.steps)).toEqual([...SETUP_STEPS]);
  });

  it('names the first step not done', () => {
    let state = withConsent(freshSetupState(), true);
    state = withStepStatus(withStepStatus(state, 'ollama', 'done'), 'llm', 'error');
    expect(currentSetupStep(state)).toBe('llm');
  });

  it.each<[string, number]>([
    ['welcome', 1],
    ['summon', 6],
    ['done', 6],
    ['nowhere', 0],
  ])('numbers %s as %i', (step, number) => {
    expect(setupStepNumber(step)).toBe(number);
  });

  it('discards all progress when consent is withdrawn', () => {
    const state = { ...normalizeSetupState({ consent: true, steps: allDone }), repair: true };
    expect(withConsent(state, false)).toEqual(freshSetupState());
  });

  it('reruns with consent kept and every step pending', () => {
    const state = normalizeSetupState({ consent: true, steps: allDone });
    const rerun = rerunSetupState(state, true);
    expect(rerun).toEqual({ ...freshSetupState(), consent: true, repair: true });
    expect(state.steps.welcome).toBe('done');
  });

  it('never changes the document it is given', () => {
    const document = Object.freeze({
      ...normalizeSetupState({ consent: true, steps: { welcome: 'done', ollama: 'error' } }),
      steps: Object.freeze(normalizeSetupState({ consent: true, steps: { welcome: 'done', ollama: 'error' } }).steps),
    });
    const copy = structuredClone(document);
    expect(withStepState(document, 'ollama', 'running').steps.ollama).toBe('running');
    expect(withConsent(document, true).steps.welcome).toBe('done');
    expect(withConsent(document, false)).toEqual(defaultSetupState());
    expect(restartSetupState(document, true)).toEqual({ ...defaultSetupState(), consent: true, repair: true });
    expect(normalizeSetupState(document)).toEqual(copy);
    expect(document).toEqual(copy);
    expect(SETUP_STEP_ORDER).toEqual(['welcome', 'ollama', 'llm', 'stt', 'microphone', 'summon']);
  });
});

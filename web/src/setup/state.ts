// The first-run setup's progress document, stored by the back end unchanged in setup.json.

import { isPlainObject } from '../pipeline/text';

export const SETUP_STEPS = ['welcome', 'ollama', 'llm', 'stt', 'microphone', 'summon'] as const;
export type SetupStepId = (typeof SETUP_STEPS)[number];

export const SETUP_STEP_STATES = ['pending', 'running', 'error', 'done'] as const;
export type SetupStepStatus = (typeof SETUP_STEP_STATES)[number];

export const SETUP_STEP_LABELS: Readonly<Record<SetupStepId, string>> = {
  welcome: 'Welcome',
  ollama: 'Language engine',
  llm: 'Language model',
  stt: 'Speech models',
  microphone: 'Microphone',
  summon: 'Summon key',
};

export const AUTOMATIC_STEPS: readonly SetupStepId[] = ['ollama', 'llm', 'stt'];
export const PERMISSION_STEPS: readonly SetupStepId[] = ['microphone', 'summon'];

export interface SetupState {
  version: 1;
  consent: boolean;
  steps: Record<SetupStepId, SetupStepStatus>;
  repair: boolean;
}

function allSteps(status: SetupStepStatus): Record<SetupStepId, SetupStepStatus> {
  return Object.fromEntries(SETUP_STEPS.map((step) => [step, status])) as Record<SetupStepId, SetupStepStatus>;
}

export function freshSetupState(): SetupState {
  return { version: 1, consent: false, steps: allSteps('pending'), repair: false };
}

function isStatus(value: unknown): value is SetupStepStatus {
  return typeof value === 'string' && (SETUP_STEP_STATES as readonly string[]).includes(value);
}

export function normalizeSetupState(value: unknown): SetupState {
  const state = freshSetupState();
  if (!isPlainObject(value)) return state;
  state.consent = value.consent === true;
  state.repair = value.repair === true;
  const stored = value.steps;
  if (state.consent && isPlainObject(stored)) {
    for (const step of SETUP_STEPS) {
      const status = stored[step];
      // A step that was running when the application stopped starts again.
      if (isStatus(status)) state.steps[step] = status === 'running' ? 'pending' : status;
    }
  }
  return state;
}

export function currentSetupStep(state: SetupState): SetupStepId | 'done' {
  return SETUP_STEPS.find((step) => state.steps[step] !== 'done') ?? 'done';
}

export function isSetupComplete(state: SetupState): boolean {
  return currentSetupStep(state) === 'done';
}

export function withStepStatus(state: SetupState, step: SetupStepId, status: SetupStepStatus): SetupState {
  return { ...state, steps: { ...state.steps, [step]: status } };
}

export function withConsent(state: SetupState, agreed: boolean): SetupState {
  if (!agreed) return freshSetupState();
  return { ...state, consent: true, steps: { ...state.steps, welcome: 'done' } };
}

export function rerunSetupState(state: SetupState, repair: boolean): SetupState {
  return { ...freshSetupState(), consent: state.consent, repair };
}

export function setupStepNumber(step: string): number {
  if (step === 'done') return SETUP_STEPS.length;
  return (SETUP_STEPS as readonly string[]).indexOf(step) + 1;
}

// The names the setup wizard knows these by.
export const SETUP_STEP_ORDER = SETUP_STEPS;
export const defaultSetupState = freshSetupState;
export const withStepState = withStepStatus;
export const restartSetupState = rerunSetupState;

// Controller ports whose awaited calls stay pending until the test settles them.

import type { ControllerPipelineInput, ControllerPorts } from '../controller';

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface PortCall {
  port: keyof ControllerPorts;
  args: unknown[];
  pending?: Deferred;
}

const AWAITED = [
  'startAudio',
  'startStt',
  'stopAudio',
  'stopStt',
  'clearAudio',
  'runFinalPass',
  'runPipeline',
  'startOllama',
  'warmModel',
  'recordSavings',
] as const;
type AwaitedPort = (typeof AWAITED)[number];

export interface FakePorts {
  ports: ControllerPorts;
  calls: PortCall[];
  logs: string[];
  /** Ports answered at once with the given value instead of staying pending. */
  autoAnswer: Partial<Record<AwaitedPort, unknown>>;
  /** The calls of one port, in order. */
  of(port: keyof ControllerPorts): PortCall[];
  /** The last pending call of an awaited port. */
  last(port: AwaitedPort): Deferred;
  /** The ports called, in order, without the log. */
  names(): string[];
  pipelineInput(index?: number): ControllerPipelineInput;
}

export function createFakePorts(autoAnswer: Partial<Record<AwaitedPort, unknown>> = {}): FakePorts {
  const calls: PortCall[] = [];
  const logs: string[] = [];
  const sent = (port: keyof ControllerPorts) => (...args: unknown[]) => {
    calls.push({ port, args });
  };
  const awaited = (port: AwaitedPort) => (...args: unknown[]) => {
    if (port in fake.autoAnswer) {
      calls.push({ port, args });
      return Promise.resolve(fake.autoAnswer[port]);
    }
    const pending = deferred();
    calls.push({ port, args, pending });
    return pending.promise;
  };
  const ports = {
    showChat: sent('showChat'),
    hideChat: sent('hideChat'),
    focusChat: sent('focusChat'),
    broadcast: sent('broadcast'),
    broadcastTranscript: sent('broadcastTranscript'),
    showNotice: sent('showNotice'),
    broadcastProgress: sent('broadcastProgress'),
    showView: sent('showView'),
    broadcastResult: sent('broadcastResult'),
    broadcastError: sent('broadcastError'),
    clearAttachments: sent('clearAttachments'),
    log: (text: string) => {
      logs.push(text);
    },
    ...Object.fromEntries(AWAITED.map((port) => [port, awaited(port)])),
  } as unknown as ControllerPorts;
  const fake: FakePorts = {
    ports,
    calls,
    logs,
    autoAnswer,
    of: (port) => calls.filter((call) => call.port === port),
    last(port) {
      const pending = calls.filter((call) => call.port === port && call.pending).at(-1)?.pending;
      if (!pending) throw new Error(`${port} was not called`);
      return pending;
    },
    names: () => calls.map((call) => call.port),
    pipelineInput(index = -1) {
      const call = calls.filter((entry) => entry.port === 'runPipeline').at(index);
      if (!call) throw new Error('runPipeline was not called');
      return call.args[0] as ControllerPipelineInput;
    },
  };
  return fake;
}

/** Lets every promise callback that is ready run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 100; i += 1) await Promise.resolve();
}

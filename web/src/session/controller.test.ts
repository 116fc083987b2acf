import { afterEach, describe, expect, it, vi } from 'vitest';
import { LlmError } from '../pipeline/ollamaClient';
import { EmptyTranscriptError } from '../pipeline/pipeline';
import type { ChatModel } from './chatState';
import { PROCESSING_ERROR_MESSAGES, SessionController, classifyFailure } from './controller';
import { createFakePorts, flush } from './testing/fakePorts';

const model = (state: ChatModel['state'], editing = false, hasTranscript = false): ChatModel => ({
  state,
  editing,
  hasTranscript,
});

/** A controller in idle with one finished segment heard while recording. */
async function recordedSession(autoAnswer = {}) {
  const fake = createFakePorts({ startAudio: null, startStt: null, stopAudio: null, stopStt: null, warmModel: null, ...autoAnswer });
  const controller = new SessionController(fake.ports);
  controller.dispatch({ type: 'SUMMON' });
  controller.dispatch({ type: 'KEY_Y' });
  await flush();
  controller.handleSttFinal({ id: 0, text: 'write a haiku about autumn' });
  return { fake, controller };
}

const argsOf = (fake: ReturnType<typeof createFakePorts>, port: Parameters<typeof fake.of>[0]) =>
  fake.of(port).map((call) => call.args[0]);

afterEach(() => {
  vi.useRealTimers();
});

describe('SessionController dispatch', () => {
  it('turns a summon into the setup while the setup is incomplete', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.setSetupComplete(false);
    controller.dispatch({ type: 'SUMMON' });
    expect(controller.model()).toEqual(model('setup'));
    expect(fake.names()).toEqual(['broadcast', 'showChat', 'focusChat']);
    expect(argsOf(fake, 'broadcast')).toEqual([{ state: 'setup', editing: false }]);
  });

  it('summons to idle with a complete setup and tells subscribers', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    const seen: ChatModel[] = [];
    const unsubscribe = controller.subscribe((next) => seen.push(next));
    controller.dispatch({ type: 'SUMMON' });
    unsubscribe();
    controller.dispatch({ type: 'KEY_ESC' });
    expect(seen).toEqual([model('idle')]);
  });

  it('marks the setup complete and warms the model at SETUP_DONE in any state', () => {
    const fake = createFakePorts({ warmModel: null });
    const controller = new SessionController(fake.ports, { model: model('idle') });
    controller.setSetupComplete(false);
    controller.dispatch({ type: 'SETUP_DONE' });
    expect(controller.model()).toEqual(model('idle'));
    expect(controller.isSetupComplete()).toBe(true);
    expect(fake.of('warmModel')).toHaveLength(1);
  });

  it('says "Nothing heard" when Y ends a silent recording, and keeps the recording', async () => {
    const fake = createFakePorts({ startAudio: null, startStt: null, stopAudio: null, stopStt: null });
    const controller = new SessionController(fake.ports, { model: model('idle') });
    controller.dispatch({ type: 'KEY_Y' });
    controller.dispatch({ type: 'KEY_Y' });
    await controller.whenSettled();
    expect(controller.model().state).toBe('idle');
    expect(argsOf(fake, 'showNotice')).toEqual(['Nothing heard']);
    expect(fake.of('clearAudio')).toHaveLength(0);
  });

  it('shows an audio error while minimized without changing the model', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.handleAudioError({ kind: 'device-lost', message: 'The microphone went away.' });
    expect(controller.model()).toEqual(model('minimized'));
    expect(argsOf(fake, 'showNotice')).toEqual(['The microphone went away.']);
  });

  it('reports a recording that cannot start', async () => {
    const fake = createFakePorts({ stopAudio: null, stopStt: null });
    const controller = new SessionController(fake.ports, { model: model('idle') });
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('startAudio').reject({ kind: 'permission-denied', message: 'Allow the microphone.' });
    await controller.whenSettled();
    await controller.whenSettled();
    expect(controller.model().state).toBe('idle');
    expect(fake.of('startStt')).toHaveLength(0);
    expect(argsOf(fake, 'showNotice')).toEqual(['Allow the microphone.']);
    expect(fake.of('stopAudio')).toHaveLength(1);
  });

  it('toggles out of a recording in two steps', async () => {
    const { fake, controller } = await recordedSession();
    controller.toggleChat();
    expect(controller.model().state).toBe('minimized');
    expect(fake.names().filter((name) => name === 'hideChat')).toHaveLength(1);
    await controller.whenSettled();
    expect(fake.of('stopStt')).toHaveLength(1);
  });

  it('opens About by summoning first', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.openAbout();
    expect(fake.names()).toEqual(['broadcast', 'showChat', 'focusChat', 'showView']);
    expect(argsOf(fake, 'showView')).toEqual(['about']);
  });
});

describe('SessionController recording queue', () => {
  it('runs starts, stops and clears one after the other', async () => {
    const fake = createFakePorts({ startStt: null, stopStt: null });
    const controller = new SessionController(fake.ports, { model: model('idle') });
    controller.dispatch({ type: 'KEY_Y' });
    controller.dispatch({ type: 'KEY_ESC' });
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    expect(fake.names().filter((name) => /Audio|Stt/.test(name))).toEqual(['startAudio']);
    fake.last('startAudio').resolve(null);
    await flush();
    expect(fake.names().filter((name) => /Audio|Stt/.test(name))).toEqual(['startAudio', 'startStt', 'stopAudio']);
    fake.last('stopAudio').resolve(null);
    await flush();
    // The second recording starts only after the first one's stop finished.
    expect(fake.names().filter((name) => /Audio|Stt/.test(name))).toEqual([
      'startAudio',
      'startStt',
      'stopAudio',
      'stopStt',
      'startAudio',
    ]);
  });

  it('logs a failed stop and goes on', async () => {
    const fake = createFakePorts({ startAudio: null, startStt: null, stopStt: null });
    const controller = new SessionController(fake.ports, { model: model('idle') });
    controller.dispatch({ type: 'KEY_Y' });
    controller.dispatch({ type: 'KEY_ESC' });
    await flush();
    fake.last('stopAudio').reject('not recording');
    await controller.whenSettled();
    expect(fake.logs).toEqual(['audio command failed: not recording']);
    expect(fake.of('stopStt')).toHaveLength(1);
  });
});

describe('SessionController processing', () => {
  it('makes a prompt from the final pass and broadcasts the result', async () => {
    const { fake, controller } = await recordedSession({ recordSavings: null });
    controller.handleAppEvent({ type: 'ATTACHMENTS_SET', items: [{ name: 'a.txt', type: 'txt', preview: 'p' }] });
    controller.dispatch({ type: 'KEY_Y' });
    expect(controller.model().state).toBe('processing');
    await flush();
    fake.last('runFinalPass').resolve({ text: 'Write a haiku about autumn.', notice: null });
    await flush();
    expect(controller.transcriptSnapshot().segments).toEqual([{ id: 1, text: 'Write a haiku about autumn.' }]);
    const input = fake.pipelineInput();
    expect(input.transcript).toBe('Write a haiku about autumn.');
    expect(input.attachments).toEqual([{ name: 'a.txt', type: 'txt', preview: 'p' }]);
    input.onStage('normalize', { clean_text: 'Write a haiku about autumn.' });
    input.onStage('analyze', {});
    input.onStage('render', { prompt: 'x' });
    fake.last('runPipeline').resolve({ prompt: 'Write a haiku.', degraded: false });
    await flush();
    expect(argsOf(fake, 'broadcastProgress')).toEqual([
      { stage: 'transcribing', done: 0, total: 0 },
      { stage: 'cleaning', done: 0, total: 0 },
      { stage: 'analysing', done: 0, total: 0, clean: 'Write a haiku about autumn.' },
      { stage: 'writing', done: 0, total: 0 },
      null,
    ]);
    const [result] = argsOf(fake, 'broadcastResult');
    expect(result).toMatchObject({ id: 1, prompt: 'Write a haiku.', degraded: false, tokensIn: 7, tokensOut: 4, tokensSaved: 3 });
    expect(fake.of('recordSavings')[0]?.args).toEqual([7, 4]);
    expect(controller.model().state).toBe('result');
  });

  it('waits for the queued stops before the final pass', async () => {
    const { fake, controller } = await recordedSession({ stopStt: undefined });
    delete fake.autoAnswer.stopStt;
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    expect(fake.of('runFinalPass')).toHaveLength(0);
    fake.last('stopStt').resolve(null);
    await flush();
    expect(fake.of('runFinalPass')).toHaveLength(1);
  });

  it('keeps the live transcript when the final pass fails, and says so', async () => {
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').reject('model missing');
    await flush();
    expect(controller.transcriptSnapshot().segments).toEqual([{ id: 0, text: 'write a haiku about autumn' }]);
    expect(argsOf(fake, 'showNotice')).toEqual(['Polishing the transcript failed, so the live transcript was kept.']);
    expect(fake.of('runPipeline')).toHaveLength(1);
  });

  it('drops the final pass text after Esc, but frees the audio and shows its notice', async () => {
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    controller.dispatch({ type: 'KEY_ESC' });
    expect(controller.model().state).toBe('idle');
    fake.last('runFinalPass').resolve({ text: 'Polished.', notice: 'Kept the live words.' });
    await flush();
    expect(controller.transcriptSnapshot().segments).toEqual([{ id: 0, text: 'write a haiku about autumn' }]);
    expect(argsOf(fake, 'broadcastTranscript').at(-1)).toEqual(controller.transcriptSnapshot());
    expect(argsOf(fake, 'showNotice')).toEqual(['Kept the live words.']);
    expect(fake.of('runPipeline')).toHaveLength(0);
    // Every segment is freed: a second final pass replaces nothing.
    controller.dispatch({ type: 'PROCESS_RETRY' });
    await flush();
    fake.last('runFinalPass').resolve({ text: 'Again.', notice: null });
    await flush();
    expect(controller.transcriptSnapshot().segments.map((segment) => segment.text)).toEqual([
      'write a haiku about autumn',
      'Again.',
    ]);
  });

  it('aborts the pipeline on Esc without an error', async () => {
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    const { signal } = fake.pipelineInput();
    controller.dispatch({ type: 'KEY_ESC' });
    expect(signal.aborted).toBe(true);
    expect(argsOf(fake, 'broadcastProgress').at(-1)).toBeNull();
    const abort = new Error('The operation was aborted.');
    abort.name = 'AbortError';
    fake.last('runPipeline').reject(abort);
    await flush();
    expect(fake.of('broadcastError')).toHaveLength(0);
    expect(controller.error()).toBeNull();
    expect(controller.model().state).toBe('idle');
  });

  it('drops a stale run and leaves the new run its abort handle and timer', async () => {
    vi.useFakeTimers();
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    const stale = fake.last('runPipeline');
    controller.dispatch({ type: 'KEY_ESC' });
    controller.dispatch({ type: 'PROCESS_RETRY' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    const fresh = fake.pipelineInput();
    stale.resolve({ prompt: 'stale', degraded: false });
    await flush();
    expect(fake.of('broadcastResult')).toHaveLength(0);
    vi.advanceTimersByTime(120_000);
    expect(fresh.signal.aborted).toBe(true);
    fake.last('runPipeline').reject(new Error('aborted'));
    await flush();
    expect(argsOf(fake, 'broadcastError')).toEqual([{ kind: 'timeout', message: PROCESSING_ERROR_MESSAGES.timeout }]);
  });

  it('starts Ollama once and retries when the server is unreachable', async () => {
    const { fake, controller } = await recordedSession({ startOllama: 'started' });
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    fake.last('runPipeline').reject(new LlmError('Cannot reach Ollama: connection refused'));
    await flush();
    expect(fake.logs).toContain('language model unreachable; trying to start Ollama once');
    expect(fake.of('runPipeline')).toHaveLength(2);
    expect(fake.pipelineInput(0)).toBe(fake.pipelineInput(1));
    fake.last('runPipeline').reject(new LlmError('Cannot reach Ollama: connection refused'));
    await flush();
    expect(fake.of('startOllama')).toHaveLength(1);
    expect(argsOf(fake, 'broadcastError')).toEqual([{ kind: 'unreachable', message: PROCESSING_ERROR_MESSAGES.unreachable }]);
    expect(argsOf(fake, 'broadcastProgress').filter((update) => (update as { stage?: string })?.stage === 'cleaning')).toHaveLength(2);
    expect(controller.model().state).toBe('idle');
    expect(argsOf(fake, 'showNotice').at(-1)).toBe(PROCESSING_ERROR_MESSAGES.unreachable);
  });

  it('times out while Ollama starts and does not start the retry', async () => {
    vi.useFakeTimers();
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    fake.last('runPipeline').reject(new LlmError('Cannot reach Ollama: error sending request'));
    await flush();
    expect(fake.of('startOllama')).toHaveLength(1);
    vi.advanceTimersByTime(119_999);
    await flush();
    expect(fake.of('broadcastError')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await flush();
    expect(argsOf(fake, 'broadcastError')).toEqual([{ kind: 'timeout', message: PROCESSING_ERROR_MESSAGES.timeout }]);
    fake.last('startOllama').resolve('started');
    await flush();
    expect(fake.of('runPipeline')).toHaveLength(1);
  });

  it('pushes the oldest of eleven results out of recent and keeps counting', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { fake, controller } = await recordedSession({ recordSavings: null });
    controller.dispatch({ type: 'KEY_ESC' });
    for (let i = 1; i <= 11; i += 1) {
      vi.setSystemTime(1_000 * i);
      controller.dispatch({ type: 'PROCESS_RETRY' });
      await flush();
      fake.last('runFinalPass').resolve({ text: null, notice: null });
      await flush();
      fake.last('runPipeline').resolve({ prompt: `prompt ${i}`, degraded: i === 11 });
      await flush();
    }
    const result = controller.result();
    expect(result?.id).toBe(11);
    expect(result?.degraded).toBe(true);
    expect(result?.recent).toHaveLength(10);
    expect(result?.recent[0]).toEqual({ prompt: 'prompt 11', at: 11_000 });
    expect(result?.recent.at(-1)?.prompt).toBe('prompt 2');
    expect(fake.of('recordSavings')).toHaveLength(11);
  });

  it('logs a failed savings record and shows nothing', async () => {
    const { fake, controller } = await recordedSession();
    controller.dispatch({ type: 'KEY_ESC' });
    controller.dispatch({ type: 'PROCESS_RETRY' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    fake.last('runPipeline').resolve({ prompt: 'a much longer prompt than the transcript ever was', degraded: false });
    await flush();
    expect(controller.result()?.tokensSaved).toBe(0);
    fake.last('recordSavings').reject('disk full');
    await flush();
    expect(fake.logs).toContain('savings history not saved: disk full');
  });
});

describe('classifyFailure', () => {
  it.each<[string, unknown, boolean, string]>([
    ['a time-out, whatever the error', new LlmError('model not found', 404), true, 'timeout'],
    ['an empty transcript', new EmptyTranscriptError(), false, 'empty'],
    ['status 404', new LlmError('gone', 404), false, 'model-missing'],
    ['"Not Found" in the text', new LlmError('model "x" Not Found'), false, 'model-missing'],
    ['an unreachable server', new LlmError('Cannot reach Ollama: refused'), false, 'unreachable'],
    ['a fetch failure', new LlmError('Failed to fetch'), false, 'unreachable'],
    ['a connect text with a status', new LlmError('connect', 500), false, 'failed'],
    ['a plain error', new Error('This computer cannot run the language model.'), false, 'failed'],
    ['a string', 'refused', false, 'failed'],
  ])('%s', (_name, failure, timedOut, kind) => {
    expect(classifyFailure(failure, timedOut)).toBe(kind);
  });
});

describe('SessionController app events', () => {
  it('re-sends state, transcript, result and error on SYNC', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.handleAppEvent({ type: 'SYNC' });
    expect(fake.names()).toEqual(['broadcast', 'broadcastTranscript', 'broadcastResult', 'broadcastError']);
    expect(fake.calls.map((call) => call.args[0])).toEqual([
      { state: 'minimized', editing: false },
      { segments: [], partial: '' },
      null,
      null,
    ]);
  });

  it('ignores internal events from the chat window with a log line', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports, { model: model('processing', false, true) });
    for (const type of ['PROCESS_DONE', 'PROCESS_FAILED', 'TRANSCRIPT_CHANGED', 'RECORD_FAILED']) {
      controller.handleAppEvent({ type, message: 'secret words', hasTranscript: false });
    }
    expect(controller.model()).toEqual(model('processing', false, true));
    expect(fake.logs).toHaveLength(4);
    expect(fake.logs[1]).toBe('ignored internal app:event {"type":"PROCESS_FAILED","message":"secret words","hasTranscript":false}');
  });

  it('logs unknown events redacted and ignores malformed payloads', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.handleAppEvent({ type: 'HELLO', items: ['private'] });
    controller.handleAppEvent('KEY_Y');
    controller.handleAppEvent({ type: 5 });
    expect(fake.logs).toEqual(['ignored unknown app:event {"type":"HELLO","items":"[redacted]"}']);
    expect(fake.calls).toEqual([]);
  });

  it('keeps the first ten attachments and empties them for a non-list', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    const items = Array.from({ length: 12 }, (_, i) => ({ name: `f${i}`, type: 'txt' }));
    controller.handleAppEvent({ type: 'ATTACHMENTS_SET', items });
    expect(controller.attachmentPreviews()).toHaveLength(10);
    controller.handleAppEvent({ type: 'ATTACHMENTS_SET', items: 'none' });
    expect(controller.attachmentPreviews()).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, ChatModel, boolean]>([
    ['an edit while not editing', { type: 'TRANSCRIPT_SET_TEXT', text: 'new' }, model('idle', false, true), false],
    ['an edit in processing', { type: 'TRANSCRIPT_SET_TEXT', text: 'new' }, model('processing', true, true), false],
    ['an edit that changes nothing', { type: 'TRANSCRIPT_SET_TEXT', text: ' one two ' }, model('idle', true, true), false],
    ['a fractional word index', { type: 'TRANSCRIPT_REPLACE_WORD', segmentId: 0, wordIndex: 0.5, text: 'x' }, model('idle', true, true), false],
    ['a fractional segment id', { type: 'TRANSCRIPT_REPLACE_WORD', segmentId: 0.5, wordIndex: 0, text: 'x' }, model('idle', true, true), false],
    ['a word index given as text', { type: 'TRANSCRIPT_REPLACE_WORD', segmentId: 0, wordIndex: '1', text: 'x' }, model('result', true, true), false],
    ['a word replaced', { type: 'TRANSCRIPT_REPLACE_WORD', segmentId: 0, wordIndex: 1, text: 'three' }, model('result', true, true), true],
    ['the text replaced', { type: 'TRANSCRIPT_SET_TEXT', text: 'three' }, model('idle', true, true), true],
  ])('%s: changes %s', async (_name, event, start, changes) => {
    const fake = createFakePorts({ clearAudio: null });
    const controller = new SessionController(fake.ports, { model: start });
    controller.handleSttFinal({ id: 0, text: 'one two' });
    fake.calls.length = 0;
    controller.handleAppEvent(event);
    await controller.whenSettled();
    expect(fake.of('clearAudio')).toHaveLength(changes ? 1 : 0);
    expect(fake.of('broadcastTranscript')).toHaveLength(changes ? 1 : 0);
  });

  it('updates the transcript in any state, and ignores malformed recogniser events', () => {
    const fake = createFakePorts();
    const controller = new SessionController(fake.ports);
    controller.handleSttPartial({ text: 'hel' });
    controller.handleSttFinal({ id: 1.5, text: 'x' });
    controller.handleSttFinal({ id: 0 });
    controller.handleSttPartial({ text: 4 });
    controller.handleFinalProgress({ done: 1, total: 2 });
    expect(fake.names()).toEqual(['broadcastTranscript', 'broadcast']);
    expect(controller.model().hasTranscript).toBe(true);
  });

  it('clears the session: outcome, attachments, transcript and audio', async () => {
    const { fake, controller } = await recordedSession({ clearAudio: null, recordSavings: null });
    controller.handleAppEvent({ type: 'ATTACHMENTS_SET', items: [{ name: 'a', type: 'b' }] });
    controller.dispatch({ type: 'KEY_Y' });
    await flush();
    fake.last('runFinalPass').resolve({ text: null, notice: null });
    await flush();
    fake.last('runPipeline').resolve({ prompt: 'p', degraded: false });
    await flush();
    fake.calls.length = 0;
    controller.handleAppEvent({ type: 'NEW_SESSION' });
    await controller.whenSettled();
    expect(fake.names()).toEqual(['broadcast', 'broadcastResult', 'broadcastError', 'clearAttachments', 'broadcastTranscript', 'clearAudio']);
    expect(controller.attachmentPreviews()).toEqual([]);
    expect(controller.result()).toBeNull();
    expect(controller.recentPrompts()).toHaveLength(1);
  });
});

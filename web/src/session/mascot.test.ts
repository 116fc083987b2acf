// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type FakeHost, createFakeHost } from '../host/fake';
import type { HostFetch } from '../host/types';
import { useModelServer } from '../pipeline/testing/modelServer';
import { type MascotPage, mascotDisplayState, resolveModelTag, startMascotPage } from './mascot';
import { deferred } from './testing/fakePorts';

const COMPLETE = {
  version: 1,
  consent: true,
  repair: false,
  steps: { welcome: 'done', ollama: 'done', llm: 'done', stt: 'done', microphone: 'done', summon: 'done' },
};
const TIER = { result: 'tier', llm_tag: 'qwen3:4b' };

/** Lets pending promise work and loopback I/O run; works with faked setTimeout too. */
const tick = () => new Promise<void>((resolve) => setImmediate(resolve));
async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = performance.now() + 10_000;
  while (performance.now() < deadline) {
    if (check()) return;
    await tick();
  }
  throw new Error(`never happened: ${what}`);
}

const server = useModelServer();

const pages: MascotPage[] = [];
afterEach(() => {
  for (const page of pages.splice(0)) page.dispose();
  vi.useRealTimers();
});

/** The page's HTTP path: the fixed model-server address, carried to the stand-in. */
const toServer = (): HostFetch => (url, init) =>
  fetch(String(url).replace('http://127.0.0.1:11434', server().baseUrl), init ?? {});

function host(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeHost {
  return createFakeHost({
    commands: {
      get_setup_state: () => COMPLETE,
      summon_listener_ensure: () => null,
      take_launch_summon: () => false,
      ollama_status: () => ({ state: 'installed', path: '/usr/bin/ollama' }),
      select_model_tier: () => TIER,
      get_vocabulary: () => ['Tuvo'],
      show_chat: () => null,
      hide_chat: () => null,
      focus_chat: () => null,
      audio_start: () => null,
      audio_stop: () => null,
      audio_clear: () => null,
      stt_start: () => null,
      stt_stop: () => null,
      final_pass_run: () => ({ text: null, notice: null }),
      savings_record: () => null,
      ...commands,
    },
    fetch: toServer(),
  });
}

function start(fake: FakeHost, processTimeoutMs?: number): { page: MascotPage; logs: string[] } {
  const logs: string[] = [];
  const page = startMascotPage({ host: fake, log: (line) => logs.push(line), processTimeoutMs });
  pages.push(page);
  return { page, logs };
}

const emitted = (fake: FakeHost, event: string) => fake.emitted.filter((entry) => entry.event === event).map((entry) => entry.payload);

describe('mascot page start-up', () => {
  it('opens the setup when no setup state is stored', async () => {
    const fake = host({ get_setup_state: () => null });
    const { page } = start(fake);
    await page.setupRead;
    await page.listening;
    expect(page.controller.model().state).toBe('setup');
    expect(fake.callsOf('show_chat')).toHaveLength(1);
    expect(fake.callsOf('ollama_status')).toHaveLength(0);
    expect(fake.callsOf('summon_listener_ensure')).toHaveLength(0);
  });

  it('treats an unreadable setup state as incomplete', async () => {
    const fake = host({
      get_setup_state: () => {
        throw 'broken';
      },
    });
    const { page } = start(fake);
    await page.setupRead;
    expect(page.controller.model().state).toBe('setup');
  });

  it('with a complete setup ensures the listener and does not warm a server that is not running', async () => {
    const fetched: string[] = [];
    const fake = host();
    fake.setFetch(async (url, init) => {
      fetched.push(String(url));
      return toServer()(url, init);
    });
    const { page } = start(fake);
    await page.setupRead;
    await until(() => fake.callsOf('ollama_status').length === 1, 'status asked');
    await tick();
    expect(page.controller.model().state).toBe('minimized');
    expect(fake.callsOf('summon_listener_ensure')).toHaveLength(1);
    expect(fetched).toEqual([]);
  });

  it('warms a running server with only the tag and keep-alive', async () => {
    const fake = host({ ollama_status: () => ({ state: 'running', version: '0.9.0' }) });
    start(fake);
    await until(() => false === false && fake.callsOf('select_model_tier').length === 1, 'tag resolved');
    await expect.poll(async () => (await server().requests()).map((request) => request.raw)).toEqual([
      '{"model":"qwen3:4b","keep_alive":"10m"}',
    ]);
  });

  it.each<[boolean, string]>([
    [true, 'idle'],
    [false, 'minimized'],
  ])('takes the launch summon once every listener is registered (%s)', async (summon, state) => {
    const fake = host({ take_launch_summon: () => summon });
    const { page } = start(fake);
    await page.listening;
    for (const event of ['app:event', 'hotkey:summon', 'stt:partial', 'stt:final', 'stt:final-progress', 'audio:error', 'tray:toggle', 'tray:about', 'app:settings-open']) {
      expect(fake.listenerCount(event)).toBe(1);
    }
    await page.setupRead;
    expect(page.controller.model().state).toBe(state);
  });

  it('turns an early launch summon into the setup when the late verdict is incomplete', async () => {
    const stored = deferred<unknown>();
    const fake = host({ get_setup_state: () => stored.promise, take_launch_summon: () => true });
    const { page } = start(fake);
    await page.listening;
    expect(page.controller.model().state).toBe('idle');
    stored.resolve({ consent: false });
    await page.setupRead;
    expect(page.controller.model().state).toBe('setup');
    expect(fake.callsOf('show_chat')).toHaveLength(1);
  });

  it('skips the launch summon when a listener cannot be registered', async () => {
    const fake = host({ take_launch_summon: () => true });
    const listen = fake.listen.bind(fake);
    fake.listen = (async (event: string, handler: never) => {
      if (event === 'tray:about') throw new Error('refused');
      return listen(event, handler);
    }) as typeof fake.listen;
    const { page } = start(fake);
    await page.listening;
    expect(fake.callsOf('take_launch_summon')).toHaveLength(0);
  });

  it('unregisters everything and ignores late answers once disposed', async () => {
    const stored = deferred<unknown>();
    const fake = host({ get_setup_state: () => stored.promise });
    const { page } = start(fake);
    await page.listening;
    page.dispose();
    expect(fake.listenerCount('app:event')).toBe(0);
    stored.resolve(null);
    await page.setupRead;
    expect(page.controller.model().state).toBe('minimized');
  });
});

describe('mascot display state', () => {
  it.each<[string, boolean, string]>([
    ['idle', true, 'waiting'],
    ['result', true, 'waiting'],
    ['recording', true, 'listening'],
    ['setup', false, 'setup'],
    ['minimized', false, 'asleep'],
    ['processing', false, 'thinking'],
    ['result', false, 'done'],
    ['idle', false, 'idle'],
  ])('%s with settings open %s shows %s', (state, open, display) => {
    expect(mascotDisplayState({ state: state as never, editing: false, hasTranscript: false }, open)).toBe(display);
  });

  it('follows app:settings-open, true only for exactly true', async () => {
    const fake = host({ take_launch_summon: () => true });
    const shown: string[] = [];
    const page = startMascotPage({ host: fake, log: () => undefined, onDisplayState: (state) => shown.push(state) });
    pages.push(page);
    await page.listening;
    for (const payload of [true, 'true', true, null, true, false]) {
      await fake.fire('app:settings-open', payload);
    }
    expect(page.settingsOpen()).toBe(false);
    expect(shown).toEqual(['asleep', 'idle', 'waiting', 'idle', 'waiting', 'idle', 'waiting', 'idle']);
  });
});

describe('resolveModelTag', () => {
  it.each<[string, unknown]>([
    ['an unsupported machine', { result: 'unsupported', why: 'memory' }],
    ['a tier without a tag', { result: 'tier', llm_tag: null }],
    ['a tier with an empty tag', { result: 'tier', llm_tag: ' ' }],
  ])('refuses %s', async (_name, answer) => {
    const fake = host({ select_model_tier: () => answer });
    await expect(resolveModelTag(fake)).rejects.toThrow('This computer cannot run the language model.');
  });
});

describe('a session through the page, against the stand-in server', () => {
  async function speak(fake: FakeHost, page: MascotPage): Promise<void> {
    await page.listening;
    await page.setupRead;
    await fake.fire('hotkey:summon');
    await fake.fire('app:event', { type: 'KEY_Y' });
    await until(() => fake.callsOf('stt_start').length === 1, 'recogniser started');
    await fake.fire('stt:final', { id: 0, text: 'um write a haiku about autumn' });
    await fake.fire('app:event', { type: 'KEY_Y' });
  }

  it('makes the prompt and records the savings', async () => {
    await server().script({
      steps: {
        cleanup: [{ kind: 'json', value: { clean_text: 'Write a haiku about autumn.' } }],
        analysis: [{ kind: 'json', value: { task_type: 'writing', task: 'Write a haiku about autumn.' } }],
      },
    });
    const fake = host({ final_pass_run: () => ({ text: 'Um, write a haiku about autumn.', notice: null }) });
    const { page } = start(fake);
    await speak(fake, page);
    await until(() => emitted(fake, 'app:result').some((result) => result !== null), 'result');
    expect(page.controller.model().state).toBe('result');
    const [result] = emitted(fake, 'app:result').filter((entry) => entry !== null);
    expect(result).toMatchObject({ id: 1, prompt: 'Write a haiku about autumn.', degraded: false, tokensIn: 8, tokensOut: 7 });
    await until(() => fake.callsOf('savings_record').length === 1, 'savings recorded');
    expect(fake.callsOf('savings_record')[0]?.args).toEqual({ tokensIn: 8, tokensOut: 7 });
    const requests = await server().requests();
    expect(requests.map((request) => (request.body as { model: string }).model)).toEqual(['qwen3:4b', 'qwen3:4b']);
    expect(requests[0]?.raw).toContain('exact spellings when the speaker means them): Tuvo.');
    expect(emitted(fake, 'app:progress').map((entry) => (entry as { stage?: string } | null)?.stage ?? null)).toEqual([
      'transcribing',
      'cleaning',
      'analysing',
      'writing',
      null,
    ]);
  });

  it('starts Ollama once when the server is unreachable and retries with a fresh tag and client', async () => {
    const fake = host({ ollama_start: () => {
      fake.setFetch(toServer());
      return 'started';
    } });
    fake.setFetch((url, init) => fetch(String(url).replace('http://127.0.0.1:11434', 'http://127.0.0.1:9'), init ?? {}));
    const { page, logs } = start(fake);
    await speak(fake, page);
    await until(() => page.controller.model().state === 'result', 'result after retry');
    expect(fake.callsOf('ollama_start')).toHaveLength(1);
    expect(fake.callsOf('select_model_tier')).toHaveLength(2);
    expect(fake.callsOf('get_vocabulary')).toHaveLength(2);
    expect(logs).toContain('[controller] language model unreachable; trying to start Ollama once');
  });

  it('fails as "failed" without a request when no model can run', async () => {
    const fake = host({ select_model_tier: () => ({ result: 'tier', llm_tag: null }) });
    const { page } = start(fake);
    await speak(fake, page);
    await until(() => emitted(fake, 'app:error').some((entry) => entry !== null), 'error');
    expect(emitted(fake, 'app:error').at(-1)).toEqual({ kind: 'failed', message: 'Making the prompt failed.' });
    expect(await server().requests()).toHaveLength(0);
    expect(page.controller.model().state).toBe('idle');
  });

  it('reports a missing model', async () => {
    await server().script({ models: ['another'] });
    const fake = host();
    const { page } = start(fake);
    await speak(fake, page);
    await until(() => emitted(fake, 'app:error').some((entry) => entry !== null), 'error');
    expect(emitted(fake, 'app:error').at(-1)).toMatchObject({ kind: 'model-missing' });
  });

  it('stops a held request after 120 s and reports the time-out', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await server().script({ steps: { cleanup: [{ kind: 'hold' }] } });
    const fake = host();
    const { page } = start(fake);
    await speak(fake, page);
    await until(() => fake.callsOf('get_vocabulary').length === 1, 'pipeline running');
    for (let i = 0; i < 20; i += 1) await tick();
    vi.advanceTimersByTime(119_999);
    await tick();
    expect(emitted(fake, 'app:error').filter((entry) => entry !== null)).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await until(() => emitted(fake, 'app:error').some((entry) => entry !== null), 'time-out');
    expect(emitted(fake, 'app:error').at(-1)).toEqual({ kind: 'timeout', message: 'Making the prompt took too long and was stopped.' });
    vi.useRealTimers();
    await expect.poll(async () => (await server().requests())[0]?.disconnected).toBe(true);
  });

  it('bounds the retry after starting Ollama by the same 120 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await server().script({ steps: { cleanup: [{ kind: 'hold' }] } });
    const fake = host({
      ollama_start: () => {
        fake.setFetch(toServer());
        return 'started';
      },
    });
    fake.setFetch((url, init) => fetch(String(url).replace('http://127.0.0.1:11434', 'http://127.0.0.1:9'), init ?? {}));
    const { page } = start(fake);
    await speak(fake, page);
    let held = 0;
    for (const deadline = performance.now() + 10_000; held === 0 && performance.now() < deadline; ) {
      held = (await server().requests()).length;
      await tick();
    }
    expect(held).toBe(1);
    expect(fake.callsOf('ollama_start')).toHaveLength(1);
    vi.advanceTimersByTime(120_000);
    await until(() => emitted(fake, 'app:error').some((entry) => entry !== null), 'time-out');
    expect(emitted(fake, 'app:error').at(-1)).toMatchObject({ kind: 'timeout' });
    expect(fake.callsOf('select_model_tier')).toHaveLength(2);
    vi.useRealTimers();
    await expect.poll(async () => (await server().requests())[0]?.disconnected).toBe(true);
  });

  it('times out while Ollama starts and does not try again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const started = deferred<unknown>();
    const fake = host({ ollama_start: () => started.promise });
    fake.setFetch((url, init) => fetch(String(url).replace('http://127.0.0.1:11434', 'http://127.0.0.1:9'), init ?? {}));
    const { page } = start(fake);
    await speak(fake, page);
    await until(() => fake.callsOf('ollama_start').length === 1, 'Ollama starting');
    vi.advanceTimersByTime(120_000);
    await until(() => emitted(fake, 'app:error').some((entry) => entry !== null), 'time-out');
    expect(emitted(fake, 'app:error').at(-1)).toMatchObject({ kind: 'timeout' });
    fake.setFetch(toServer());
    started.resolve('started');
    for (let i = 0; i < 20; i += 1) await tick();
    expect(fake.callsOf('select_model_tier')).toHaveLength(1);
    expect(await server().requests()).toHaveLength(0);
  });

  it('aborts the request when the user presses Esc', async () => {
    await server().script({ steps: { cleanup: [{ kind: 'hold' }] } });
    const fake = host();
    const { page } = start(fake);
    await speak(fake, page);
    await expect.poll(async () => (await server().requests()).length).toBe(1);
    await fake.fire('app:event', { type: 'KEY_ESC' });
    await expect.poll(async () => (await server().requests())[0]?.disconnected).toBe(true);
    expect(page.controller.model().state).toBe('idle');
    expect(emitted(fake, 'app:error').filter((entry) => entry !== null)).toHaveLength(0);
  });
});

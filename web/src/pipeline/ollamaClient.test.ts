// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { type HttpFetch, type HttpResponseLike, LlmError, OllamaChatClient, sendWarmUp } from './ollamaClient';
import { useModelServer } from './testing/modelServer';

const server = useModelServer();

const messages = [{ role: 'user' as const, content: 'hi' }];
const schema = { type: 'object', properties: {} };
const client = (extra: Partial<ConstructorParameters<typeof OllamaChatClient>[0]> = {}) =>
  new OllamaChatClient({ model: 'qwen3:4b', fetch, baseUrl: server().baseUrl, ...extra });

async function failureOf(work: Promise<unknown>): Promise<LlmError> {
  try {
    await work;
  } catch (failure) {
    return failure as LlmError;
  }
  throw new Error('expected a failure');
}

describe('OllamaChatClient over HTTP', () => {
  it('sends the body members in order, without format when there is no schema', async () => {
    await server().script({ steps: { other: [{ kind: 'text', content: '  keep <think>x</think> ```json\n{}``` ' }] } });
    const answer = await client({ baseUrl: `${server().baseUrl}///` }).chat({ messages });
    expect(answer).toBe('  keep <think>x</think> ```json\n{}``` ');
    const [request] = await server().requests();
    expect(request?.path).toBe('/api/chat');
    expect(request?.raw).toBe(
      '{"model":"qwen3:4b","messages":[{"role":"user","content":"hi"}],"stream":false,"think":false,"options":{"temperature":0.1,"num_ctx":4096},"keep_alive":"10m"}',
    );
  });

  it('falls back to format "json" once when a schema is refused', async () => {
    await server().script({ reject_schema: true, steps: { other: [{ kind: 'json', value: { a: 1 } }] } });
    expect(await client().chat({ messages, schema })).toBe('{"a": 1}');
    const formats = (await server().requests()).map((request) => (request.body as { format: unknown }).format);
    expect(formats).toEqual([schema, 'json']);
  });

  it('does not retry a refused "json" format and reports the second refusal', async () => {
    await server().script({
      steps: {
        other: [
          { kind: 'status', status: 400, body: 'first' },
          { kind: 'status', status: 400, body: '{"error":"second"}' },
          { kind: 'status', status: 400, body: 'third' },
        ],
      },
    });
    const failure = await failureOf(client().chat({ messages, schema }));
    expect([failure.name, failure.message, failure.status]).toEqual(['LlmError', 'second', 400]);
    const onlyJson = await failureOf(client().chat({ messages, schema: 'json' }));
    expect(onlyJson.status).toBe(400);
    expect(await server().requests()).toHaveLength(3);
  });

  it.each<[string, number, string, string]>([
    ['a 404 with an error member', 404, '{"error":"model \'qwen3:4b\' not found, try pulling it first"}', "model 'qwen3:4b' not found, try pulling it first"],
    ['a 500 with an empty body', 500, '', 'Ollama answered HTTP 500'],
    ['a 502 with one line of text', 502, 'Bad gateway\n', 'Bad gateway'],
  ])('fails on %s', async (_name, status, body, message) => {
    await server().script({ steps: { other: [{ kind: 'status', status, body }] } });
    const failure = await failureOf(client().chat({ messages }));
    expect(failure).toBeInstanceOf(LlmError);
    expect([failure.message, failure.status]).toEqual([message, status]);
  });

  it('fails without a status on a 200 with an error member', async () => {
    await server().script({ steps: { other: [{ kind: 'error_member', error: 'out of memory' }] } });
    const failure = await failureOf(client().chat({ messages }));
    expect([failure.name, failure.message, failure.status]).toEqual(['LlmError', 'out of memory', undefined]);
  });

  it('streams pieces to the callback', async () => {
    await server().script({ steps: { other: [{ kind: 'text', content: 'Hello, streaming world' }] } });
    const pieces: string[] = [];
    expect(await client().chat({ messages, onToken: (piece) => pieces.push(piece) })).toBe('Hello, streaming world');
    expect(pieces.length).toBeGreaterThan(1);
    expect((await server().requests())[0]?.body).toMatchObject({ stream: true });
  });

  it('passes the caller abort on and the server sees the client go', async () => {
    await server().script({ steps: { other: [{ kind: 'hold' }] } });
    const abort = new AbortController();
    const pending = failureOf(client().chat({ messages, signal: abort.signal }));
    await expect.poll(async () => (await server().requests()).length).toBe(1);
    abort.abort();
    expect((await pending).name).toBe('AbortError');
    await expect.poll(async () => (await server().requests())[0]?.disconnected).toBe(true);
  });

  it('reports an unreachable server', async () => {
    const failure = await failureOf(client({ baseUrl: 'http://127.0.0.1:9' }).chat({ messages }));
    expect(failure.name).toBe('LlmError');
    expect(failure.message.startsWith('Cannot reach Ollama: ')).toBe(true);
    expect(failure.status).toBeUndefined();
  });

  it('sends the warm-up with only the tag and keep-alive', async () => {
    const seen: string[] = [];
    const toServer: HttpFetch = (url, init) => {
      seen.push(url);
      return fetch(url.replace('http://127.0.0.1:11434', server().baseUrl), init);
    };
    await sendWarmUp(toServer, 'qwen3:4b');
    expect(seen).toEqual(['http://127.0.0.1:11434/api/generate']);
    expect((await server().requests())[0]?.raw).toBe('{"model":"qwen3:4b","keep_alive":"10m"}');
  });
});

function chunked(parts: Uint8Array[], status = 200): HttpResponseLike {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const part of parts) controller.enqueue(part);
      controller.close();
    },
  });
  return { status, body, text: () => Promise.resolve('') };
}

describe('OllamaChatClient streaming edge cases', () => {
  const encode = (text: string) => new TextEncoder().encode(text);

  it('decodes characters and lines split across chunks, skips blank lines, reads a last line without newline', async () => {
    const whole = encode('{"message":{"content":"caf\u00e9 "}}\n\n  \n{"message":{"content":"ok"}}');
    const split = [whole.slice(0, 25), whole.slice(25, 27), whole.slice(27)];
    const pieces: string[] = [];
    const llm = new OllamaChatClient({ model: 'm', fetch: async () => chunked(split) });
    expect(await llm.chat({ messages, onToken: (piece) => pieces.push(piece) })).toBe('caf\u00e9 ok');
    expect(pieces).toEqual(['caf\u00e9 ', 'ok']);
  });

  it('stops at a line with an error', async () => {
    const llm = new OllamaChatClient({
      model: 'm',
      fetch: async () => chunked([encode('{"message":{"content":"a"}}\n{"error":"gone"}\n{"message":{"content":"b"}}\n')]),
    });
    const failure = await failureOf(llm.chat({ messages, onToken: () => undefined }));
    expect([failure.name, failure.message, failure.status]).toEqual(['LlmError', 'gone', undefined]);
  });

  it('fails without a message member, and on a body that is not JSON', async () => {
    const answer = (text: string): HttpFetch => async () => ({ status: 200, text: async () => text });
    const noMessage = await failureOf(new OllamaChatClient({ model: 'm', fetch: answer('{"done":true}') }).chat({ messages }));
    expect([noMessage.name, noMessage.message]).toEqual(['LlmError', "Ollama's answer had no message."]);
    const notJson = await failureOf(new OllamaChatClient({ model: 'm', fetch: answer('<html>') }).chat({ messages }));
    expect(notJson.name).not.toBe('LlmError');
  });

  it('cancels the body of a refused schema request it never reads', async () => {
    let cancelled = false;
    const refused: HttpResponseLike = {
      status: 400,
      text: async () => '',
      body: new ReadableStream({ cancel: () => void (cancelled = true) }),
    };
    const answers = [refused, { status: 200, text: async () => '{"message":{"content":"x"}}' }];
    const llm = new OllamaChatClient({ model: 'm', fetch: async () => answers.shift() as HttpResponseLike });
    expect(await llm.chat({ messages, schema })).toBe('x');
    expect(cancelled).toBe(true);
  });
});

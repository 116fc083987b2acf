// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type ModelServer, startModelServer } from './testing/modelServer';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(async () => {
  await server.stop();
});

const post = (path: string, body: unknown, signal?: AbortSignal) =>
  fetch(`${server.baseUrl}${path}`, { method: 'POST', body: JSON.stringify(body), signal });

const chat = (system: string, extra: Record<string, unknown> = {}) => ({
  model: 'm',
  messages: [
    { role: 'system', content: system },
    { role: 'user', content: 'Transcript:\n"""\nhello there\n"""' },
  ],
  stream: false,
  ...extra,
});

describe('the stand-in model server', () => {
  it('picks its own port on loopback', () => {
    expect(server.port).toBeGreaterThan(0);
    expect(server.baseUrl).toBe(`http://127.0.0.1:${server.port}`);
  });

  it('replays scripted rounds per step, then a default, and records every body', async () => {
    await server.script({
      steps: { cleanup: [{ kind: 'text', content: 'prose' }, { kind: 'json', value: { clean_text: 'Hi.' } }] },
    });
    const answers = [];
    for (let round = 0; round < 3; round += 1) {
      const response = await post('/api/chat', chat('You clean up speech-to-text transcripts.'));
      answers.push(((await response.json()) as { message: { content: string } }).message.content);
    }
    expect(answers).toEqual(['prose', '{"clean_text": "Hi."}', '{"clean_text": "hello there"}']);
    const requests = await server.requests();
    expect(requests).toHaveLength(3);
    expect(requests[0]?.path).toBe('/api/chat');
    expect(requests[0]?.raw).toBe(JSON.stringify(chat('You clean up speech-to-text transcripts.')));
  });

  it('answers error statuses, error members and schema refusals', async () => {
    await server.script({
      reject_schema: true,
      steps: {
        other: [
          { kind: 'status', status: 500, body: '' },
          { kind: 'error_member', error: 'boom' },
          { kind: 'status', status: 404, body: '{"error":"model \'x\' not found"}' },
        ],
      },
    });
    const schema = await post('/api/chat', chat('x', { format: { type: 'object' } }));
    expect(schema.status).toBe(400);
    await schema.body?.cancel();
    const empty = await post('/api/chat', chat('x', { format: 'json' }));
    expect([empty.status, await empty.text()]).toEqual([500, '']);
    const member = await post('/api/chat', chat('x'));
    expect([member.status, await member.json()]).toEqual([200, { error: 'boom' }]);
    const missing = await post('/api/chat', chat('x'));
    expect([missing.status, await missing.json()]).toEqual([404, { error: "model 'x' not found" }]);
  });

  it('streams NDJSON when asked', async () => {
    await server.script({ steps: { other: [{ kind: 'text', content: 'abcdefghij' }] } });
    const response = await post('/api/chat', chat('x', { stream: true }));
    const lines = (await response.text()).trim().split('\n').map((line) => JSON.parse(line));
    expect(lines.map((line) => line.message?.content ?? '').join('')).toBe('abcdefghij');
    expect(lines.at(-1)?.done).toBe(true);
  });

  it('holds an answer until the client goes away, and notes that it went', async () => {
    await server.script({ steps: { other: [{ kind: 'hold' }] } });
    const controller = new AbortController();
    const pending = post('/api/chat', chat('x'), controller.signal);
    await expect.poll(async () => (await server.requests()).length).toBe(1);
    controller.abort();
    await expect(pending).rejects.toThrow();
    await expect.poll(async () => (await server.requests())[0]?.disconnected).toBe(true);
  });

  it('loads a model on /api/generate and refuses unknown models', async () => {
    await server.script({ models: ['known'] });
    const loaded = await post('/api/generate', { model: 'known', keep_alive: '10m' });
    expect(((await loaded.json()) as { done: boolean }).done).toBe(true);
    const unknown = await post('/api/generate', { model: 'other', keep_alive: '10m' });
    expect(unknown.status).toBe(404);
    await unknown.body?.cancel();
  });
});

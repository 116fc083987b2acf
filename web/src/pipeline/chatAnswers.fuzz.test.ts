// @vitest-environment node
// The readers of the model server's chat answers, fed generated answers: whole and streamed
// bodies cut anywhere (also inside a character), any status, and the model's text with JSON,
// reasoning blocks and code fences in any mix. A reader answers or fails with its own error
// kinds, never with anything else; a streamed answer reads the same however it is cut; an
// analysis that is read can always be checked and rendered.
//
// The test run tries a few hundred cases per property; the fuzz step (scripts/fuzz) gives each
// property its share of TUVO_FUZZ_SECONDS.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { ParseError, parseAnalysisAnswer, parseCleanupAnswer } from './answers';
import { type HttpResponseLike, LlmError, OllamaChatClient } from './ollamaClient';
import { renderPrompt } from './render';
import { validateAnalysis } from './validate';

const PROPERTIES = 4;
const seconds = Number(process.env.TUVO_FUZZ_SECONDS ?? '0');
const budget: fc.Parameters<unknown> =
  seconds > 0
    ? { numRuns: Number.MAX_SAFE_INTEGER, interruptAfterTimeLimit: (seconds * 1000) / PROPERTIES }
    : { numRuns: 300 };
const timeout = seconds > 0 ? seconds * 1000 + 30_000 : 30_000;

// Checks a property within the budget; a failure reports the shrunk counterexample. The fuzz
// step reads the line each property prints.
async function check<T>(name: string, property: fc.IProperty<T> | fc.IAsyncProperty<T>): Promise<void> {
  const started = performance.now();
  const outcome = await fc.check(property as fc.IAsyncProperty<T>, budget as fc.Parameters<T>);
  if (outcome.failed) throw new Error(fc.defaultReportMessage(outcome) ?? 'property failed');
  const rate = Math.round((outcome.numRuns * 1000) / Math.max(1, performance.now() - started));
  if (seconds > 0) console.log(`fuzz-property ${name}: ${outcome.numRuns} runs, ${rate} runs/s`);
}

const KEYS = ['task', 'task_type', 'role', 'context', 'constraints', 'output_format', 'missing_info', 'clean_text',
  'value', 'text', 'evidence', 'repeats_task', 'turned_down', 'message', 'content', 'error', '__proto__'];

// JSON values whose members are mostly the names the readers look for.
const value: fc.Arbitrary<unknown> = fc.letrec((tie) => ({
  any: fc.oneof(
    { depthSize: 'small' },
    fc.string(),
    fc.constantFrom('', ' ', 'fix the login bug', '42', 'said 1,500 times'),
    fc.integer(),
    fc.double(),
    fc.boolean(),
    fc.constant(null),
    fc.array(tie('any'), { maxLength: 4 }),
    fc.dictionary(fc.oneof(fc.constantFrom(...KEYS), fc.string()), tie('any'), { maxKeys: 6 }),
  ),
})).any;

// The model's text: JSON with free text, reasoning blocks and fences around it, or anything.
const modelText = fc.oneof(
  fc.string({ unit: 'binary' }),
  fc
    .tuple(
      fc.constantFrom('', 'Sure! ', '<think>plan {not json}</think>', '```json\n', '```\n', '<think>'),
      fc.oneof(value.map((v) => JSON.stringify(v) ?? 'null'), fc.json()),
      fc.constantFrom('', '\n```', ' Hope this helps.', '}', '</think>'),
    )
    .map((parts) => parts.join('')),
);

function isOwnError(failure: unknown): boolean {
  return failure instanceof LlmError || failure instanceof SyntaxError;
}

function response(status: number, chunks: Uint8Array[] | null, text: string): HttpResponseLike {
  return {
    status,
    text: async () => text,
    body:
      chunks === null
        ? null
        : new ReadableStream<Uint8Array>({
            start(controller) {
              for (const chunk of chunks) controller.enqueue(chunk);
              controller.close();
            },
          }),
  };
}

// Cuts bytes at the given places (taken modulo the length).
function cut(bytes: Uint8Array, places: number[]): Uint8Array[] {
  const at = [...new Set(places.map((place) => (bytes.length === 0 ? 0 : place % bytes.length)))].sort((a, b) => a - b);
  const pieces: Uint8Array[] = [];
  let start = 0;
  for (const end of [...at, bytes.length]) {
    if (end > start) pieces.push(bytes.slice(start, end));
    start = Math.max(start, end);
  }
  return pieces;
}

const messages = [{ role: 'user' as const, content: 'hi' }];

describe('chat answers under generated input', () => {
  it(
    'reads the model text as an answer or a ParseError, and an analysis read can be checked and rendered',
    async () => {
      await check(
        'model-text',
        fc.property(modelText, fc.string(), (answer, transcript) => {
          try {
            const clean = parseCleanupAnswer(answer);
            expect(clean).toBe(clean.trim());
            expect(clean).not.toBe('');
          } catch (failure) {
            if (!(failure instanceof ParseError)) throw failure;
          }
          let analysis;
          try {
            analysis = parseAnalysisAnswer(answer);
          } catch (failure) {
            if (!(failure instanceof ParseError)) throw failure;
            return;
          }
          const context = { transcript, stage0: transcript, clean: transcript, attachmentText: [answer] };
          const checked = validateAnalysis(analysis, context);
          expect(typeof renderPrompt(checked.analysis, [], true)).toBe('string');
        }),
      );
    },
    timeout,
  );

  it(
    'answers a whole body with its text or fails with an LlmError or a JSON error',
    async () => {
      await check(
        'whole-answer',
        fc.asyncProperty(
          fc.oneof(fc.constant(200), fc.integer({ min: 100, max: 599 })),
          fc.oneof(modelText, value.map((v) => JSON.stringify({ message: { content: v }, error: undefined }))),
          fc.option(fc.constantFrom<Record<string, unknown> | 'json'>('json', { type: 'object' }), { nil: undefined }),
          async (status, body, schema) => {
            const client = new OllamaChatClient({ model: 'm', fetch: async () => response(status, null, body) });
            try {
              expect(typeof (await client.chat({ messages, schema }))).toBe('string');
              expect(status >= 200 && status <= 299).toBe(true);
            } catch (failure) {
              if (!isOwnError(failure)) throw failure;
              if (status < 200 || status > 299) expect((failure as LlmError).status).toBe(status);
            }
          },
        ),
      );
    },
    timeout,
  );

  it(
    'reads a streamed answer the same however its bytes are cut',
    async () => {
      await check(
        'streamed-cuts',
        fc.asyncProperty(
          fc.array(fc.string({ unit: 'grapheme' }), { maxLength: 8 }),
          fc.array(fc.nat(), { maxLength: 12 }),
          fc.constantFrom('\n', '\r\n', '\n\n  \n'),
          fc.boolean(),
          async (contents, places, separator, finalNewline) => {
            const lines = contents.map((content) => JSON.stringify({ message: { role: 'assistant', content } }));
            const text = lines.join(separator) + (finalNewline ? '\n' : '');
            const chunks = cut(new TextEncoder().encode(text), places);
            const tokens: string[] = [];
            const client = new OllamaChatClient({ model: 'm', fetch: async () => response(200, chunks, text) });
            expect(await client.chat({ messages, onToken: (piece) => tokens.push(piece) })).toBe(contents.join(''));
            expect(tokens).toEqual(contents.filter((content) => content !== ''));
          },
        ),
      );
    },
    timeout,
  );

  it(
    'ends any streamed bytes with text or an LlmError or a JSON error',
    async () => {
      await check(
        'streamed-bytes',
        fc.asyncProperty(fc.array(fc.uint8Array({ maxLength: 64 }), { maxLength: 6 }), fc.array(modelText, { maxLength: 4 }),
          async (raw, lines) => {
            const encoded = new TextEncoder().encode(lines.join('\n'));
            const chunks = [...raw, ...cut(encoded, [3, 7])];
            const client = new OllamaChatClient({ model: 'm', fetch: async () => response(200, chunks, '') });
            try {
              expect(typeof (await client.chat({ messages, onToken: () => undefined }))).toBe('string');
            } catch (failure) {
              if (!isOwnError(failure)) throw failure;
            }
          },
        ),
      );
    },
    timeout,
  );
});

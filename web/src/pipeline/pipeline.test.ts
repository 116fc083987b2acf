// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { OllamaChatClient } from './ollamaClient';
import { CLEANUP_GREW, CLEANUP_UNREADABLE, ANALYSIS_UNREADABLE, PromptPipeline, type PipelineRequest } from './pipeline';
import { REPAIR_MESSAGE } from './texts';
import { type RecordedRequest, useModelServer } from './testing/modelServer';

const server = useModelServer();

const TRANSCRIPT = 'um so write a short announcement for dark mode, uh, under 80 words';
const CLEAN = 'Write a short announcement for dark mode, under 80 words.';
const ANALYSIS = {
  task_type: 'writing',
  task: 'Write a short announcement for dark mode.',
  role: null,
  context: [],
  constraints: [
    { evidence: 'under 80 words', text: 'Under 80 words', repeats_task: false, turned_down: false },
    { evidence: 'with emojis', text: 'Use emojis', repeats_task: false, turned_down: false },
  ],
  output_format: null,
  missing_info: [],
};

function run(extra: Partial<PipelineRequest> = {}) {
  const stages: string[] = [];
  const promise = PromptPipeline({
    transcript: TRANSCRIPT,
    vocabulary: ['Dark Mode'],
    llm: new OllamaChatClient({ model: 'qwen3:4b', fetch, baseUrl: server().baseUrl }),
    onStage: (stage) => stages.push(stage),
    ...extra,
  });
  return { promise, stages };
}

type ChatBody = { messages: { role: string; content: string }[]; format: unknown };
const bodies = async (): Promise<ChatBody[]> =>
  (await server().requests()).map((request: RecordedRequest) => request.body as ChatBody);

describe('PromptPipeline against the stand-in server', () => {
  it('makes a checked prompt on a clean run', async () => {
    await server().script({
      steps: {
        cleanup: [{ kind: 'json', value: { clean_text: ` ${CLEAN} ` } }],
        analysis: [{ kind: 'text', content: `<think>\nplan\n</think>\n\`\`\`json\n${JSON.stringify(ANALYSIS)}\n\`\`\`` }],
      },
    });
    const { promise, stages } = run();
    const result = await promise;
    expect(result).toMatchObject({
      prompt: 'Task: Write a short announcement for dark mode.\nConstraints:\n- Under 80 words',
      degraded: false,
      stage0_text: 'so write a short announcement for dark mode, under 80 words',
      clean_text: CLEAN,
      warnings: ['1 detail(s) the model added could not be backed by your words and were left out.'],
    });
    expect(result.dropped).toEqual({
      count: 1,
      items: [{ field: 'constraints', text: 'Use emojis', reason: 'evidence-not-in-transcript' }],
    });
    expect(stages).toEqual(['normalize', 'analyze', 'render']);
    const [cleanup, analysis] = await bodies();
    expect(cleanup?.messages).toHaveLength(2);
    expect(cleanup?.messages[0]?.content).toContain('): Dark Mode.\n');
    expect(cleanup?.messages[1]?.content).toBe(
      'Transcript:\n"""\nso write a short announcement for dark mode, under 80 words\n"""',
    );
    expect(analysis?.messages).toHaveLength(18);
    expect(analysis?.messages[17]?.content.startsWith(`Cleaned request:\n"""\n${CLEAN}\n"""\n`)).toBe(true);
  });

  it('repairs an unreadable answer once', async () => {
    await server().script({
      steps: {
        cleanup: [{ kind: 'text', content: 'Sure! Here is your text.' }, { kind: 'json', value: { clean_text: CLEAN } }],
        analysis: [{ kind: 'json', value: { task: '  ' } }, { kind: 'json', value: ANALYSIS }],
      },
    });
    const result = await run().promise;
    expect(result.degraded).toBe(false);
    const [, repair, , analysisRepair] = await bodies();
    expect(repair?.messages.slice(-2)).toEqual([
      { role: 'assistant', content: 'Sure! Here is your text.' },
      { role: 'user', content: REPAIR_MESSAGE },
    ]);
    expect(analysisRepair?.messages).toHaveLength(20);
  });

  it('falls back to a minimal prompt without an analysis request when the cleanup stays unreadable', async () => {
    await server().script({
      steps: { cleanup: [{ kind: 'text', content: 'no json' }, { kind: 'text', content: '{broken' }] },
    });
    const { promise, stages } = run({ attachments: [{ name: 'a.pdf', type: 'pdf' }] });
    const result = await promise;
    expect(result).toEqual({
      prompt:
        'Task: so write a short announcement for dark mode, under 80 words\nAttachments:\n- [Attached: a.pdf (pdf)]\nIf anything is missing or unclear, ask me before answering.',
      degraded: true,
      stage0_text: 'so write a short announcement for dark mode, under 80 words',
      clean_text: 'so write a short announcement for dark mode, under 80 words',
      analysis: null,
      dropped: { count: 0 },
      warnings: [CLEANUP_UNREADABLE],
    });
    expect(stages).toEqual(['render']);
    expect(await server().requests()).toHaveLength(2);
  });

  it('degrades after the analysis, keeping the growth warning first', async () => {
    await server().script({
      steps: {
        cleanup: [{ kind: 'json', value: { clean_text: 'x'.repeat(200) } }],
        analysis: [{ kind: 'text', content: 'nope' }, { kind: 'text', content: 'still nope' }],
      },
    });
    const { promise, stages } = run();
    const result = await promise;
    expect(result.degraded).toBe(true);
    expect(result.clean_text).toBe(result.stage0_text);
    expect(result.warnings).toEqual([CLEANUP_GREW, ANALYSIS_UNREADABLE]);
    expect(stages).toEqual(['normalize', 'render']);
  });

  it('retries with format "json" when the server refuses a schema', async () => {
    await server().script({
      reject_schema: true,
      steps: { cleanup: [{ kind: 'json', value: { clean_text: CLEAN } }], analysis: [{ kind: 'json', value: ANALYSIS }] },
    });
    expect((await run().promise).degraded).toBe(false);
    const formats = (await bodies()).map((body) => (typeof body.format === 'string' ? body.format : 'schema'));
    expect(formats).toEqual(['schema', 'json', 'schema', 'json']);
  });

  it('fails the run on a missing model, without a degraded prompt', async () => {
    await server().script({ models: ['other'] });
    await expect(run().promise).rejects.toMatchObject({ name: 'LlmError', status: 404 });
    expect(await server().requests()).toHaveLength(1);
  });

  it('ends with the abort while a request is out', async () => {
    await server().script({ steps: { cleanup: [{ kind: 'hold' }] } });
    const abort = new AbortController();
    const { promise } = run({ signal: abort.signal });
    await expect.poll(async () => (await server().requests()).length).toBe(1);
    abort.abort();
    await expect(promise).rejects.toMatchObject({ name: 'AbortError' });
    await expect.poll(async () => (await server().requests())[0]?.disconnected).toBe(true);
  });

  it('refuses an empty transcript before any request', async () => {
    await expect(run({ transcript: ' um, uh... hmm ' }).promise).rejects.toMatchObject({
      name: 'EmptyTranscriptError',
      message: 'There is nothing to process: the transcript is empty.',
    });
    const aborted = new AbortController();
    aborted.abort();
    await expect(run({ signal: aborted.signal }).promise).rejects.toMatchObject({
      name: 'AbortError',
      message: 'The operation was aborted.',
    });
    expect(await server().requests()).toHaveLength(0);
  });
});

describe('the growth guard', () => {
  const answering = (clean: string) => ({
    chat: async ({ messages }: { messages: readonly { content: string }[] }) =>
      messages.length === 2 ? JSON.stringify({ clean_text: clean }) : JSON.stringify({ task: 'Do it.' }),
  });

  it.each<[number, boolean]>([
    [160, true],
    [161, false],
  ])('a cleaned text of %i units for 100 is kept: %s', async (length, kept) => {
    const stage0 = 'a'.repeat(100);
    const result = await PromptPipeline({ transcript: stage0, llm: answering('b'.repeat(length)) });
    expect(result.clean_text === stage0).toBe(!kept);
  });
});

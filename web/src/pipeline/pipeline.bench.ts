// @vitest-environment node
// The prompt pipeline's own time per run for transcripts of 10 to 2,000 words, so that its
// growth with the transcript's length can be seen. The model's answers are made before the
// runs, so only the pipeline is timed. Run it with `npm run bench`.

import { bench, describe } from 'vitest';
import { type ChatClient, PromptPipeline } from './pipeline';

const WORDS = ('so um we need the dashboard to load faster uh maybe cache the 250 queries and also ' +
  'keep the old export working for the finance team er by Friday hmm the budget is 3,000 euros').split(' ');

function transcriptOf(count: number): string {
  const words: string[] = [];
  for (let i = 0; i < count; i += 1) words.push(WORDS[(i * 7 + (i >> 3)) % WORDS.length] as string);
  return words.join(' ');
}

/** Answers at once with answers prepared for this transcript. */
function preparedModel(transcript: string): ChatClient {
  const quotes = transcript.split(' ').slice(0, 60);
  const cleanup = JSON.stringify({ clean_text: transcript.replace(/\b(um|uh|er|hmm)\b/g, '').replace(/\s+/g, ' ') });
  const analysis = JSON.stringify({
    task_type: 'planning',
    task: 'Make the dashboard load faster.',
    role: null,
    context: Array.from({ length: 8 }, (_, i) => ({
      evidence: quotes.slice(i * 3, i * 3 + 4).join(' '),
      text: `Note ${quotes[i * 2]} ${quotes[i * 2 + 1]}`,
      repeats_task: false,
      turned_down: false,
    })),
    constraints: [
      { evidence: 'by Friday', text: 'By Friday', repeats_task: false, turned_down: false },
      { evidence: 'the budget is 3,000 euros', text: 'Budget 3000 euros', repeats_task: false, turned_down: false },
      { evidence: 'the old export working', text: 'Keep the old export', repeats_task: false, turned_down: false },
    ],
    output_format: null,
    missing_info: ['Which queries are slow?'],
  });
  return {
    async chat({ messages }) {
      return messages.length === 2 ? cleanup : analysis;
    },
  };
}

describe('prompt pipeline per run, model answers prepared', () => {
  for (const count of [10, 100, 250, 500, 1_000, 2_000]) {
    const transcript = transcriptOf(count);
    const llm = preparedModel(transcript);
    bench(`${count} words`, async () => {
      const result = await PromptPipeline({ transcript, llm, vocabulary: ['Dashboard', 'Finance'] });
      if (!result.prompt) throw new Error('the pipeline made no prompt');
    });
  }
});

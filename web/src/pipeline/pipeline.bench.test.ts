// @vitest-environment node
// Prints the pipeline's own CPU time per run, the model's answers excluded, so that its growth
// with the transcript's length can be seen. It asserts nothing about speed.

import { cpuUsage } from 'node:process';
import { expect, it } from 'vitest';
import { type ChatClient, PromptPipeline } from './pipeline';

const WORDS = ('so um we need the dashboard to load faster uh maybe cache the 250 queries and also ' +
  'keep the old export working for the finance team er by Friday hmm the budget is 3,000 euros').split(' ');

function transcriptOf(count: number): string {
  const words: string[] = [];
  for (let i = 0; i < count; i += 1) words.push(WORDS[(i * 7 + (i >> 3)) % WORDS.length] as string);
  return words.join(' ');
}

function cpuMicros(): number {
  const { user, system } = cpuUsage();
  return user + system;
}

/** Answers at once; the time spent making its answers is counted apart. */
function instantModel(transcript: string): { llm: ChatClient; spent: () => number } {
  let spent = 0;
  const quotes = transcript.split(' ').slice(0, 60);
  const llm: ChatClient = {
    async chat({ messages }) {
      const started = cpuMicros();
      const isCleanup = messages.length === 2;
      const answer = isCleanup
        ? JSON.stringify({ clean_text: transcript.replace(/\b(um|uh|er|hmm)\b/g, '').replace(/\s+/g, ' ') })
        : JSON.stringify({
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
      spent += cpuMicros() - started;
      return answer;
    },
  };
  return { llm, spent: () => spent };
}

it('prints the pipeline CPU time per run for 10 to 2,000 words', async () => {
  const rows: string[] = [];
  for (const count of [10, 100, 250, 500, 1_000, 2_000]) {
    const transcript = transcriptOf(count);
    const runs = 20;
    let total = 0;
    let prompt = '';
    for (let run = 0; run < runs; run += 1) {
      const model = instantModel(transcript);
      const started = cpuMicros();
      const result = await PromptPipeline({ transcript, llm: model.llm, vocabulary: ['Dashboard', 'Finance'] });
      total += cpuMicros() - started - model.spent();
      prompt = result.prompt;
    }
    expect(prompt.length).toBeGreaterThan(0);
    rows.push(`${String(count).padStart(5)} words  ${(total / runs / 1_000).toFixed(3).padStart(8)} ms CPU per run`);
  }
  console.log(['pipeline CPU time per run (model excluded):', ...rows].join('\n'));
});

// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { OllamaChatClient } from './ollamaClient';
import {
  FEW_SHOT_EXAMPLES,
  REPAIR_MESSAGE,
  analysisSchema,
  buildAnalysisMessages,
  buildAnalysisUserMessage,
  buildCleanupMessages,
  cleanupSchema,
  itemSchema,
  pickPreferredSpellings,
  toExampleAnswer,
} from './texts';

const fixture = (name: string): string => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const unusedFetch = () => Promise.reject(new Error('not used'));

describe('cleanup messages', () => {
  it('has no spellings line without words', () => {
    for (const vocabulary of [[], ['', '  ']]) {
      const [system, user] = buildCleanupMessages('Book a table for five people.', vocabulary);
      expect(system).toEqual({ role: 'system', content: fixture('cleanup-system-no-words.txt') });
      expect(user).toEqual({ role: 'user', content: fixture('cleanup-user.txt') });
    }
  });

  it('lists the preferred spellings once each, first spelling first', () => {
    const [system] = buildCleanupMessages('x', ['Kubernetes', '  kubernetes ', '', 'Postgres']);
    expect(system?.content).toBe(fixture('cleanup-system-with-words.txt'));
  });

  it('takes at most 100 words', () => {
    const words = Array.from({ length: 150 }, (_, i) => `word${i}`);
    expect(pickPreferredSpellings(words)).toEqual(words.slice(0, 100));
  });
});

describe('schemas', () => {
  it.each<[string, unknown]>([
    ['cleanup-schema.json', cleanupSchema],
    ['item-schema.json', itemSchema],
    ['analysis-schema.json', analysisSchema],
  ])('%s matches member for member, in order', (name, schema) => {
    expect(JSON.stringify(schema, null, 2)).toBe(fixture(name));
  });
});

describe('analysis messages', () => {
  it('writes the example answers compactly, members in order', () => {
    const answers = FEW_SHOT_EXAMPLES.map((example) => toExampleAnswer(example.analysis));
    expect(answers.join('\n')).toBe(fixture('example-answers.txt'));
    expect(answers[2]).toBe(fixture('example-3-answer.txt'));
  });

  it('starts with the analysis instructions', () => {
    const [system] = buildAnalysisMessages('x', []);
    expect(system).toEqual({ role: 'system', content: fixture('analysis-system.txt') });
  });

  it('writes one attachment with its preview block', () => {
    const text = buildAnalysisUserMessage('Review the attached plan.', [
      { name: 'plan.txt', type: 'txt', preview: 'Phase one: migrate the\tdatabase.\nPhase two: test.' },
    ]);
    expect(text).toBe(fixture('analysis-user-one-attachment.txt'));
  });

  it('clears control characters from a preview and cuts it to 1,500 units', () => {
    const text = buildAnalysisUserMessage('x', [{ name: 'a', type: 'b', preview: `\u0000\u001b[1m${'p'.repeat(1_600)}` }]);
    expect(text).toContain(`<<<\n[1m${'p'.repeat(1_497)}\n>>>`);
    expect(buildAnalysisUserMessage('x', [{ name: 'a', type: 'b', preview: '' }])).not.toContain('Start of');
  });

  it('is the 18-message request, byte for byte', () => {
    const messages = buildAnalysisMessages('Review the attached plan and list the risks.', [
      { name: 'plan.txt', type: 'txt', preview: 'Phase one: migrate the\tdatabase.\nPhase two: test.' },
      { name: 'notes.pdf', type: 'pdf' },
    ]);
    expect(messages).toHaveLength(18);
    expect(messages[7]?.content).toContain('\n- meeting-notes.docx (docx)\nReminder:');
    const client = new OllamaChatClient({ model: 'qwen3:4b', fetch: unusedFetch });
    expect(client.requestBody(messages, false, analysisSchema)).toBe(fixture('analysis-request.json'));
  });

  it('keeps the repair text', () => {
    expect(REPAIR_MESSAGE).toBe(
      'Your previous answer was not valid JSON matching the required format. Reply again with ONLY the JSON object, with no other text.',
    );
  });
});

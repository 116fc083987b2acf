import { describe, expect, it } from 'vitest';
import type { CheckedAnalysis } from './analysis';
import {
  contentWords,
  dedupeNotes,
  estimateTokens,
  nearlyEqual,
  renderMinimalPrompt,
  renderPrompt,
  savedTokens,
  stemWord,
  tidyNote,
} from './render';

const analysis = (fields: Partial<CheckedAnalysis>): CheckedAnalysis => ({
  task_type: 'other',
  task: 'Do the thing.',
  role: null,
  context: [],
  constraints: [],
  output_format: null,
  missing_info: [],
  ...fields,
});

describe('renderPrompt', () => {
  it('renders the announcement example', () => {
    const prompt = renderPrompt(
      analysis({
        task: 'Write a short announcement for the new dark mode feature.',
        constraints: ['Under 80 words', 'Friendly tone', 'End with a link to the changelog'],
        missing_info: ['What is the link to the changelog?'],
      }),
    );
    expect(prompt).toBe(
      [
        'Task: Write a short announcement for the new dark mode feature.',
        'Constraints:',
        '- Under 80 words',
        '- Friendly tone',
        '- End with a link to the changelog',
        'If anything is missing or unclear, ask me before answering.',
        'Likely missing: What is the link to the changelog?',
      ].join('\n'),
    );
  });

  it('leaves out constraints the task already says', () => {
    const prompt = renderPrompt(
      analysis({ task: 'Write a short English email', constraints: ['Keep it short', 'In English', 'Friendly tone'] }),
    );
    expect(prompt).toBe('Task: Write a short English email\nConstraints:\n- Friendly tone');
  });

  it('writes a bare task without its label', () => {
    expect(renderPrompt(analysis({ task: '  Fix   the bug. ' }))).toBe('Fix the bug.');
  });

  it('keeps both labels for a role beside the task', () => {
    expect(renderPrompt(analysis({ role: 'Rust  expert', task: 'Fix the bug.' }))).toBe(
      'Role: Rust expert\nTask: Fix the bug.',
    );
  });

  it('writes every section in order, with attachments and joined questions', () => {
    const prompt = renderPrompt(
      analysis({
        task: 'Plan repainting the living room.',
        role: 'Painter',
        context: ['The room gets little sunlight', 'so, a cat lives there,'],
        constraints: ['About 150 euros for paint and tools'],
        output_format: 'A shopping list',
        missing_info: ['Which colour?', 'How  big is the room?'],
      }),
      [{ name: 'floor  plan.pdf', type: 'pdf' }],
    );
    expect(prompt).toBe(
      [
        'Role: Painter',
        'Task: Plan repainting the living room.',
        'Context:',
        '- The room gets little sunlight',
        '- A cat lives there',
        'Constraints:',
        '- About 150 euros for paint and tools',
        'Output: A shopping list',
        'Attachments:',
        '- [Attached: floor plan.pdf (pdf)]',
        'If anything is missing or unclear, ask me before answering.',
        'Likely missing: Which colour?; How big is the room?',
      ].join('\n'),
    );
  });

  it('drops an output format that the task and constraints already say', () => {
    const prompt = renderPrompt(
      analysis({ task: 'Write a Slack message to the team.', constraints: ['In French'], output_format: 'A Slack message' }),
    );
    expect(prompt).not.toContain('Output:');
  });

  it('drops a context note mostly covered by a kept constraint', () => {
    const prompt = renderPrompt(
      analysis({ task: 'Plan a dinner.', context: ['Vegetarian guests coming'], constraints: ['Vegetarian guests only'] }),
    );
    expect(prompt).toBe('Task: Plan a dinner.\nConstraints:\n- Vegetarian guests only');
  });
});

describe('dedupeNotes', () => {
  it.each<[string, string, string[], string[]]>([
    ['notes of stop words only', 'Plan a trip.', ['Please help', 'Budget 300'], ['Budget 300']],
    ['the earlier of two equal notes', 'Plan a trip.', ['Cheap hotels', 'hotels, cheap'], ['Cheap hotels']],
    ['the note with more words', 'Plan a trip.', ['Cheap hotels', 'Cheap hotels near the beach'], ['Cheap hotels near the beach']],
    ['numbers that differ', 'Plan a trip.', ['Budget of 500 euros', 'Budget of 600 euros'], ['Budget of 500 euros', 'Budget of 600 euros']],
    ['the same number again', 'Plan a trip.', ['Budget of 500 euros', 'Budget 500 euros'], ['Budget of 500 euros']],
  ])('keeps %s', (_name, base, notes, kept) => {
    expect(dedupeNotes(base, notes)).toEqual(kept);
  });
});

describe('small text functions', () => {
  it.each<[string, string]>([
    ['running', 'runn'],
    ['boxes', 'box'],
    ['uses', 'use'],
    ['ties', 'tie'],
    ['processes', 'process'],
    ['class', 'class'],
    ['flies', 'fly'],
    ['written', 'write'],
    ['no', 'not'],
    ['v2s', 'v2s'],
    ['cats', 'cat'],
    ['wanted', 'want'],
  ])('stems %s as %s', (word, stem) => {
    expect(stemWord(word)).toBe(stem);
  });

  it.each<[string, string, boolean]>([
    ['paint', 'painter', true],
    ['paint', 'repaint', false],
    ['500', '600', false],
    ['cat', 'cats', false],
    ['colour', 'colourful', true],
  ])('nearlyEqual(%s, %s) is %s', (a, b, expected) => {
    expect(nearlyEqual(a, b)).toBe(expected);
  });

  it.each<[string, string]>([
    ['and so, vegetarian guests,', 'Vegetarian guests'],
    ['Oh yeah, also the budget;', 'The budget'],
    ['Andrew is coming', 'Andrew is coming'],
    ['and', 'And'],
    ['  but   ,  ok ', 'Ok'],
  ])('tidies %j to %j', (note, tidied) => {
    expect(tidyNote(note)).toBe(tidied);
  });

  it('finds content words', () => {
    expect(contentWords("I'd like a short, friendly e-mail please")).toEqual(['d', 'short', 'friendly', 'e', 'mail']);
    expect(contentWords('Keep the tone using made things')).toEqual(['thing']);
  });
});

describe('minimal prompt and tokens', () => {
  it('is the text and the closing sentence without attachments', () => {
    expect(renderMinimalPrompt('Book a table.', [])).toBe(
      'Book a table.\nIf anything is missing or unclear, ask me before answering.',
    );
  });

  it('labels the task when there are attachments', () => {
    expect(renderMinimalPrompt('Summarise this.', [{ name: 'a.pdf', type: 'pdf' }])).toBe(
      'Task: Summarise this.\nAttachments:\n- [Attached: a.pdf (pdf)]\nIf anything is missing or unclear, ask me before answering.',
    );
  });

  it.each<[string, number]>([
    ['', 0],
    ['a', 1],
    ['abcd', 1],
    ['abcde', 2],
    ['x'.repeat(401), 101],
  ])('estimates %j as %i tokens', (text, tokens) => {
    expect(estimateTokens(text)).toBe(tokens);
  });

  it('never saves fewer than 0 tokens', () => {
    expect(savedTokens(101, 30)).toBe(71);
    expect(savedTokens(3, 30)).toBe(0);
  });
});

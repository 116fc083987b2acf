import { describe, expect, it } from 'vitest';
import type { Analysis, AnalysisItem } from './analysis';
import { numbersIn, validateAnalysis } from './validate';

const note = (text: string, evidence: string, flags: Partial<AnalysisItem> = {}): AnalysisItem => ({ text, evidence, ...flags });

const analysis = (fields: Partial<Analysis>): Analysis => ({
  task_type: 'other',
  task: 'Write the email.',
  role: null,
  context: [],
  constraints: [],
  output_format: null,
  missing_info: [],
  ...fields,
});

const spoken = (text: string, attachmentText?: string[]) => ({ transcript: text, stage0: text, clean: text, attachmentText });

describe('numbersIn', () => {
  it.each<[string, string[]]>([
    ['1,500.25 and 3.14 and 10.0.1', ['1500.25', '3.14', '10.0.1']],
    ['1,500 vs 1500', ['1500', '1500']],
    ['3,14 and 1,5000', ['3,14', '1,5000']],
    ['1,500,000 people', ['1500000']],
    ['1.500', ['1.500']],
    ['version 7.0 or 7', ['7.0', '7']],
    ['٣ and three', []],
    ['end 42.', ['42']],
  ])('reads %j', (text, numbers) => {
    expect(numbersIn(text)).toEqual(numbers);
  });
});

describe('validateAnalysis', () => {
  it.each<[string, AnalysisItem, string, boolean, string | null]>([
    ['a quote differing in case, punctuation and hyphens', note('Dark mode', 'Dark mode.'), 'dark-mode, please', true, null],
    ['a quote that leaves out an apostrophe', note('Tomorrow', 'Its tomorrow'), "it's tomorrow", false, 'evidence-not-in-transcript'],
    ['a quote inside a longer word', note('Cats', 'cat'), 'concatenate these', true, null],
    ['a number that was said', note('Limit 256', 'limit'), 'the limit is 256 Mi', true, null],
    ['a number that was not said', note('Limit 512', 'limit'), 'the limit is 256 Mi', false, 'invented-number'],
    ['thousands written two ways', note('1,500 words', 'words'), 'about 1500 words', true, null],
    ['a full stop is not a thousands mark', note('1.500 words', 'words'), 'about 1500 words', false, 'invented-number'],
    ['an empty quote', note('Friendly', '  '), 'be friendly', false, 'no-evidence'],
    ['a quote of punctuation only', note('Friendly', '?!'), 'be friendly', false, 'evidence-not-in-transcript'],
  ])('%s', (_name, constraint, transcript, kept, reason) => {
    const { analysis: checked, dropped } = validateAnalysis(analysis({ constraints: [constraint] }), spoken(transcript));
    expect(checked.constraints).toEqual(kept ? [constraint.text] : []);
    expect(dropped.items?.map((item) => item.reason)).toEqual(reason ? [reason] : []);
  });

  it('counts a number written as digits by the cleanup as said', () => {
    const { dropped } = validateAnalysis(analysis({ constraints: [note('For 5 people', 'people')] }), {
      transcript: 'a table for five people',
      stage0: 'a table for five people',
      clean: 'A table for 5 people.',
    });
    expect(dropped.count).toBe(0);
  });

  it('replaces a task with an invented number by the cleaned text', () => {
    const { analysis: checked, dropped } = validateAnalysis(
      analysis({ task: 'Book a table for 6.' }),
      { transcript: 'book a  table', stage0: 'book a  table', clean: ' Book a   table. ' },
    );
    expect(checked.task).toBe('Book a table.');
    expect(dropped.items).toEqual([{ field: 'task', text: 'Book a table for 6.', reason: 'invented-number' }]);
  });

  it('replaces a task built from attachment-only words, and counts prefixes as spoken', () => {
    const attachment = ['Quarterly revenue deployment figures'];
    const taken = validateAnalysis(analysis({ task: 'Summarise the quarterly revenue.' }), spoken('summarise this', attachment));
    expect(taken.dropped.items?.[0]?.reason).toBe('from-attachment');
    expect(taken.analysis.task).toBe('summarise this');
    const said = validateAnalysis(analysis({ task: 'Deploy it.' }), spoken('check the deployment', attachment));
    expect(said.dropped.count).toBe(0);
    const noAttachments = validateAnalysis(analysis({ task: 'Summarise the quarterly revenue.' }), spoken('summarise this'));
    expect(noAttachments.dropped.count).toBe(0);
  });

  it('leaves out labelled notes without a record', () => {
    const { analysis: checked, dropped } = validateAnalysis(
      analysis({
        task: 'Write a short email for 3 people.',
        constraints: [
          note('Short', 'short', { repeats_task: true }),
          note('For 3 people', 'people', { repeats_task: true }),
          note('Under 80 words', 'words', { repeats_task: true }),
          note('Blue', 'nowhere at all', { turned_down: true }),
        ],
      }),
      spoken('a short email for 3 people, under 80 words'),
    );
    expect(checked.constraints).toEqual(['Under 80 words']);
    expect(dropped.count).toBe(0);
  });

  it('keeps one of two notes differing in case or spacing, per list', () => {
    const { analysis: checked } = validateAnalysis(
      analysis({
        context: [note('Uses  React', 'react'), note('uses react', 'react')],
        constraints: [note('Uses React', 'react')],
      }),
      spoken('we use react'),
    );
    expect(checked.context).toEqual(['Uses React']);
    expect(checked.constraints).toEqual(['Uses React']);
  });

  it('keeps three distinct questions of at most 160 units', () => {
    const long = 'q'.repeat(200);
    const { analysis: checked } = validateAnalysis(
      analysis({ missing_info: ['Which day?', 'WHICH DAY?', ' ', long, 'Where?', 'When?'] }),
      spoken('x'),
    );
    expect(checked.missing_info).toEqual(['Which day?', 'q'.repeat(160), 'Where?']);
  });

  it('drops a role without a quote and an output format whose quote is missing', () => {
    const { analysis: checked, dropped } = validateAnalysis(
      analysis({ role: { value: ' Chef ', evidence: '' }, output_format: note('A table', 'a table please') }),
      spoken('plan dinner'),
    );
    expect(checked.role).toBeNull();
    expect(checked.output_format).toBeNull();
    expect(dropped.items).toEqual([
      { field: 'role', text: 'Chef', reason: 'no-evidence' },
      { field: 'output_format', text: 'A table', reason: 'evidence-not-in-transcript' },
    ]);
  });
});

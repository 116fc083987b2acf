import { describe, expect, it } from 'vitest';
import { ParseError, extractJsonObject, parseAnalysisAnswer, parseCleanupAnswer } from './answers';
import { stripFillers } from './fillers';

describe('stripFillers', () => {
  it.each<[string, string]>([
    ['So, um, the thing', 'So, the thing'],
    ['Um, hello there', 'hello there'],
    ['uhm... erm, well hmm; ok', 'well ok'],
    ['Umbrella, her, uh-huh and er-diagram', 'Umbrella, her, uh-huh and er-diagram'],
    ["hmm' stays", "hmm' stays"],
    ['UMM I think UHH yes', 'I think yes'],
    ['It is er 5 , right ?', 'It is 5, right?'],
    ['um, uh. hmm… er', ''],
    ['ñum and umñ stay', 'ñum and umñ stay'],
    ['the 2um case', 'the 2um case'],
  ])('%j becomes %j', (input, output) => {
    expect(stripFillers(input)).toBe(output);
  });
});

describe('extractJsonObject', () => {
  it.each<[string, string, unknown]>([
    ['a reasoning block and a fence', '<think>\n{"no": 1}\n</THINK>\n```json\n{"a": 1}\n```', { a: 1 }],
    ['text around the object', 'Here: {"a": {"b": 2}} done.', { a: { b: 2 } }],
    ['a bare fence', '```\n{"a": 3}\n```', { a: 3 }],
    ['an unclosed reasoning tag', '<think> {"a": 4}', { a: 4 }],
  ])('reads %s', (_name, answer, value) => {
    expect(extractJsonObject(answer)).toEqual(value);
  });

  it.each<[string, string]>([
    ['Just prose.', 'no JSON object in the answer'],
    ['} before {', 'no JSON object in the answer'],
    ['{"a": }', 'invalid JSON: '],
  ])('refuses %j', (answer, message) => {
    expect(() => extractJsonObject(answer)).toThrow(ParseError);
    expect(() => extractJsonObject(answer)).toThrow(message);
  });
});

describe('answer readers', () => {
  it('reads the cleanup text trimmed and refuses a blank one', () => {
    expect(parseCleanupAnswer('{"clean_text": "  Hi.  "}')).toBe('Hi.');
    expect(() => parseCleanupAnswer('{"clean_text": "  "}')).toThrow('clean_text is missing or empty');
    expect(() => parseCleanupAnswer('{"clean": "x"}')).toThrow(ParseError);
  });

  it('reads an analysis leniently', () => {
    const analysis = parseAnalysisAnswer(
      JSON.stringify({
        task: ' Do it. ',
        role: ' Chef ',
        output_format: ' A list ',
        context: [{ text: ' a ', evidence: 3, repeats_task: 'yes', turned_down: true }, 'skip', { evidence: 'x' }],
        constraints: 'not a list',
        missing_info: ['Q?', 3, 'R?'],
      }),
    );
    expect(analysis).toEqual({
      task_type: 'other',
      task: 'Do it.',
      role: { value: 'Chef', evidence: '' },
      context: [{ text: ' a ', evidence: '', turned_down: true }],
      constraints: [],
      output_format: { text: 'A list', evidence: '' },
      missing_info: ['Q?', 'R?'],
    });
  });

  it('reads role and output objects', () => {
    const analysis = parseAnalysisAnswer(
      '{"task_type":" coding ","task":"t","role":{"value":"Dev","evidence":"e"},"output_format":{"text":"T","evidence":"q","repeats_task":true,"turned_down":true}}',
    );
    expect(analysis.task_type).toBe('coding');
    expect(analysis.role).toEqual({ value: 'Dev', evidence: 'e' });
    expect(analysis.output_format).toEqual({ text: 'T', evidence: 'q', repeats_task: true });
  });

  it.each(['{"task": "  "}', '{"task": 3}', '{"list": [1]}'])('refuses %j for its task', (answer) => {
    expect(() => parseAnalysisAnswer(answer)).toThrow('task is missing or empty');
  });
});

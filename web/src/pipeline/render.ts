// Turns a checked analysis into the labelled lines of a prompt, leaving out notes that only repeat
// the task or a longer note, and estimates tokens for the savings figures.

import type { AttachmentPreview } from '../attachments/attachments';
import type { CheckedAnalysis } from './analysis';
import { collapseSpaces, normalizeForMatch } from './text';

export const CLOSING_SENTENCE = 'If anything is missing or unclear, ask me before answering.';

export const STOP_WORDS: ReadonlySet<string> = new Set(
  (
    "a an the and or but of to for from in on at by with as into onto about this that these those it its it's " +
    'is are was were be been being am do does did done has have had will would can could should shall may might ' +
    'must i me my mine we us our ours you your yours he him his she her they them their there here so then just ' +
    'also really very please help want wants wanted need needs needed like would i\'m im it s t some any all ' +
    'assumed which what who whom whose when where how make sure get got let lets let\'s user person task request ' +
    'goal keep tone style format needed required include including use using'
  ).split(' '),
);

export const IRREGULAR_FORMS: ReadonlyMap<string, string> = new Map([
  ['written', 'write'],
  ['wrote', 'write'],
  ['built', 'build'],
  ['made', 'make'],
  ['ran', 'run'],
  ['sent', 'send'],
  ['taken', 'take'],
  ['took', 'take'],
  ['given', 'give'],
  ['gave', 'give'],
  ['no', 'not'],
]);

const HAS_DIGIT = /[0-9\p{Nd}]/u;

export function stemWord(word: string): string {
  const irregular = IRREGULAR_FORMS.get(word);
  if (irregular !== undefined) return irregular;
  if (HAS_DIGIT.test(word) || word.length <= 3) return word;
  if (word.length > 4 && word.endsWith('ies')) return `${word.slice(0, -3)}y`;
  if (word.endsWith('ss')) return word;
  for (const ending of ['ing', 'ed', 'es', 's']) {
    if (word.endsWith(ending) && word.length - ending.length >= 3) return word.slice(0, -ending.length);
  }
  return word;
}

export function contentWords(text: string): string[] {
  return normalizeForMatch(text)
    .split(' ')
    .filter((word) => word !== '' && !STOP_WORDS.has(word))
    .map(stemWord)
    .filter((stem) => !STOP_WORDS.has(stem));
}

export function nearlyEqual(a: string, b: string): boolean {
  if (a === b) return true;
  if (a.length < 4 || b.length < 4 || HAS_DIGIT.test(a) || HAS_DIGIT.test(b)) return false;
  const n = Math.min(5, a.length, b.length);
  return a.slice(0, n) === b.slice(0, n) && Math.abs(a.length - b.length) <= 3;
}

const hasMatch = (word: string, other: readonly string[]): boolean => other.some((o) => nearlyEqual(word, o));

export function coveredBy(words: readonly string[], other: readonly string[]): boolean {
  return words.every((word) => hasMatch(word, other));
}

export function mostlyCovered(words: readonly string[], other: readonly string[]): boolean {
  const missing = words.filter((word) => !hasMatch(word, other));
  return words.length - missing.length >= 2 && missing.length <= 1 && missing.every((word) => !HAS_DIGIT.test(word));
}

export function tidyNote(note: string): string {
  const tidied = collapseSpaces(note)
    .replace(/^(?:(?:and|so|but|also|oh|yeah)(?:\s*,\s*|\s+))+/iu, '')
    .replace(/[\s,;]+$/u, '');
  const first = tidied.codePointAt(0);
  if (first === undefined) return '';
  const head = String.fromCodePoint(first);
  return head.toUpperCase() + tidied.slice(head.length);
}

/** Drops notes that add nothing to the base or to another, longer (or earlier) note. */
export function dedupeNotes(base: string, notes: readonly string[]): string[] {
  const baseWords = contentWords(base);
  const words = notes.map(contentWords);
  return notes.filter((_, i) => {
    const own = words[i];
    if (own.length === 0 || coveredBy(own, baseWords)) return false;
    return !words.some(
      (other, j) => j !== i && coveredBy(own, other) && (other.length > own.length || (other.length === own.length && j < i)),
    );
  });
}

export function renderPrompt(
  analysis: CheckedAnalysis,
  attachments: readonly AttachmentPreview[] = [],
  alwaysClose = false,
): string {
  const task = collapseSpaces(analysis.task);
  const tidy = (notes: readonly string[]): string[] => notes.map(tidyNote).filter((note) => note !== '');
  const constraints = dedupeNotes(task, tidy(analysis.constraints));
  const constraintWords = constraints.map(contentWords);
  const context = dedupeNotes(task, tidy(analysis.context)).filter((note) => {
    const own = contentWords(note);
    return !constraintWords.some((other) => mostlyCovered(own, other));
  });
  let output = '';
  if (analysis.output_format !== null) {
    const tidied = tidyNote(analysis.output_format);
    if (tidied !== '' && dedupeNotes([task, ...constraints].join(' '), [tidied]).length === 1) output = tidied;
  }

  const lines: string[] = [];
  if (analysis.role !== null) lines.push(`Role: ${collapseSpaces(analysis.role)}`);
  lines.push(`Task: ${task}`);
  if (context.length > 0) lines.push('Context:', ...context.map((note) => `- ${note}`));
  if (constraints.length > 0) lines.push('Constraints:', ...constraints.map((note) => `- ${note}`));
  if (output !== '') lines.push(`Output: ${output}`);
  if (attachments.length > 0) {
    lines.push('Attachments:');
    for (const attachment of attachments) {
      lines.push(`- [Attached: ${collapseSpaces(attachment.name)} (${collapseSpaces(attachment.type)})]`);
    }
  }
  if (lines.length === 1) lines[0] = task;
  if (analysis.missing_info.length > 0) {
    lines.push(CLOSING_SENTENCE, `Likely missing: ${analysis.missing_info.map(collapseSpaces).join('; ')}`);
  } else if (alwaysClose) {
    lines.push(CLOSING_SENTENCE);
  }
  return lines.join('\n');
}

export function renderMinimalPrompt(text: string, attachments: readonly AttachmentPreview[]): string {
  const analysis: CheckedAnalysis = {
    task_type: 'other',
    task: text,
    role: null,
    context: [],
    constraints: [],
    output_format: null,
    missing_info: [],
  };
  return renderPrompt(analysis, attachments, true);
}

export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 4);
}

export function savedTokens(tokensIn: number, tokensOut: number): number {
  return Math.max(0, tokensIn - tokensOut);
}

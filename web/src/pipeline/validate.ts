// Checks the model's analysis against what the user said: every note needs a quote that was spoken,
// no note or task may bring a number that was not said, and the task may not come from an attachment.

import type { Analysis, AnalysisItem, CheckedAnalysis, DroppedDetails, DroppedField, DroppedItem } from './analysis';
import { collapseSpaces, cutUtf16, normalizeForMatch } from './text';

export interface ValidationContext {
  transcript: string;
  stage0: string;
  clean: string;
  attachmentText?: readonly string[];
}

const NUMBER = /[0-9]+(?:[.,][0-9]+)*/g;
const WORD_CHARACTER = /[\p{L}\p{M}\p{Nd}_]/u;

/** The numbers of a text, with thousands commas removed (1,500 and 1500 are one number). */
export function numbersIn(text: string): string[] {
  const numbers: string[] = [];
  for (const match of text.matchAll(NUMBER)) {
    const raw = match[0];
    const end = (match.index ?? 0) + raw.length;
    const edgeAfter = end >= text.length || !WORD_CHARACTER.test(text[end] ?? '');
    let number = '';
    for (let i = 0; i < raw.length; i += 1) {
      const character = raw[i];
      if (character === ',') {
        const group = raw.slice(i + 1, i + 4);
        const afterGroup = raw[i + 4];
        const endsHere = i + 4 === raw.length ? edgeAfter : afterGroup !== undefined && !/[0-9]/.test(afterGroup);
        if (/^[0-9]{3}$/.test(group) && endsHere) continue;
      }
      number += character;
    }
    numbers.push(number);
  }
  return numbers;
}

function topicWords(text: string): string[] {
  return normalizeForMatch(text)
    .split(' ')
    .filter((word) => word.length >= 4);
}

/** Task words of four or more characters that only an attachment holds. */
export function attachmentOnlyWords(task: string, spoken: readonly string[], attachments: readonly string[]): string[] {
  const spokenWords = spoken.flatMap(topicWords);
  const attachmentWords = new Set(attachments.flatMap(topicWords));
  return topicWords(task).filter(
    (word) =>
      attachmentWords.has(word) &&
      !spokenWords.some((said) => said.startsWith(word) || word.startsWith(said)),
  );
}

export function validateAnalysis(
  analysis: Analysis,
  context: ValidationContext,
): { analysis: CheckedAnalysis; dropped: DroppedDetails } {
  const spoken = [context.transcript, context.stage0, context.clean];
  const spokenForms = spoken.map(normalizeForMatch);
  const spokenNumbers = new Set(spoken.flatMap(numbersIn));
  const attachmentText = context.attachmentText ?? [];
  const items: DroppedItem[] = [];

  const inventsNumber = (text: string): boolean => numbersIn(text).some((number) => !spokenNumbers.has(number));
  const quoteFound = (quote: string): boolean => {
    const form = normalizeForMatch(quote);
    return form !== '' && spokenForms.some((source) => source.includes(form));
  };
  const passes = (field: DroppedField, text: string, quote: string): boolean => {
    if (quote.trim() === '') items.push({ field, text, reason: 'no-evidence' });
    else if (!quoteFound(quote)) items.push({ field, text, reason: 'evidence-not-in-transcript' });
    else if (inventsNumber(text)) items.push({ field, text, reason: 'invented-number' });
    else return true;
    return false;
  };

  let role: string | null = null;
  if (analysis.role) {
    const value = collapseSpaces(analysis.role.value);
    if (value !== '' && passes('role', value, analysis.role.evidence)) role = value;
  }

  let task = collapseSpaces(analysis.task);
  const fromAttachment = attachmentText.length > 0 && attachmentOnlyWords(task, spoken, attachmentText).length > 0;
  if (fromAttachment || inventsNumber(task)) {
    items.push({ field: 'task', text: task, reason: fromAttachment ? 'from-attachment' : 'invented-number' });
    task = collapseSpaces(context.clean);
  }
  const taskNumbers = new Set(numbersIn(task));
  const isLabelled = (note: AnalysisItem, text: string, readTurnedDown: boolean): boolean =>
    (readTurnedDown && note.turned_down === true) ||
    (note.repeats_task === true && numbersIn(text).every((number) => taskNumbers.has(number)));

  const checkList = (field: 'context' | 'constraints', notes: readonly AnalysisItem[]): string[] => {
    const kept: string[] = [];
    for (const note of notes) {
      const text = collapseSpaces(note.text);
      if (text === '' || isLabelled(note, text, true)) continue;
      if (!passes(field, text, note.evidence)) continue;
      if (!kept.some((other) => other.toLowerCase() === text.toLowerCase())) kept.push(text);
    }
    return kept;
  };
  const contextNotes = checkList('context', analysis.context);
  const constraints = checkList('constraints', analysis.constraints);

  let outputFormat: string | null = null;
  if (analysis.output_format) {
    const text = collapseSpaces(analysis.output_format.text);
    if (text !== '' && !isLabelled(analysis.output_format, text, false)) {
      if (passes('output_format', text, analysis.output_format.evidence)) outputFormat = text;
    }
  }

  const questions: string[] = [];
  for (const entry of analysis.missing_info) {
    if (questions.length >= 3) break;
    const question = cutUtf16(collapseSpaces(entry), 160);
    if (question !== '' && !questions.some((kept) => kept.toLowerCase() === question.toLowerCase())) {
      questions.push(question);
    }
  }

  return {
    analysis: {
      task_type: analysis.task_type,
      task,
      role,
      context: contextNotes,
      constraints,
      output_format: outputFormat,
      missing_info: questions,
    },
    dropped: { count: items.length, items },
  };
}

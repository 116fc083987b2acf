// Reading the model's answers: a JSON object out of free text, then the two answer shapes.

import type { Analysis, AnalysisItem, AnalysisRole } from './analysis';
import { isPlainObject } from './text';

/** An answer that could not be read; it never leaves the pipeline. */
export class ParseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ParseError';
  }
}

const THINK_BLOCK = /<think>[\s\S]*?<\/think>/giu;
const FENCE = /```(?:json)?\s*([\s\S]*?)```/giu;

export function extractJsonObject(answer: string): unknown {
  let text = answer.replace(THINK_BLOCK, '').trim();
  const fenced = [...text.matchAll(FENCE)].find((match) => match[1] !== '');
  if (fenced) text = fenced[1].trim();
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end < start) throw new ParseError('no JSON object in the answer');
  try {
    return JSON.parse(text.slice(start, end + 1));
  } catch (failure) {
    throw new ParseError(`invalid JSON: ${failure instanceof Error ? failure.message : String(failure)}`);
  }
}

const hasWords = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const stringOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

function objectOf(answer: string): Record<string, unknown> {
  const parsed = extractJsonObject(answer);
  // A top-level list or value has no members to read.
  return isPlainObject(parsed) ? parsed : {};
}

export function parseCleanupAnswer(answer: string): string {
  const { clean_text: cleanText } = objectOf(answer);
  if (!hasWords(cleanText)) throw new ParseError('clean_text is missing or empty');
  return cleanText.trim();
}

function readRole(value: unknown): AnalysisRole | null {
  if (isPlainObject(value) && hasWords(value.value)) {
    return { value: value.value.trim(), evidence: stringOr(value.evidence, '') };
  }
  if (hasWords(value)) return { value: value.trim(), evidence: '' };
  return null;
}

function readOutputFormat(value: unknown): AnalysisItem | null {
  if (isPlainObject(value) && hasWords(value.text)) {
    const item: AnalysisItem = { text: value.text.trim(), evidence: stringOr(value.evidence, '') };
    if (value.repeats_task === true) item.repeats_task = true;
    return item;
  }
  if (hasWords(value)) return { text: value.trim(), evidence: '' };
  return null;
}

function readItems(value: unknown): AnalysisItem[] {
  if (!Array.isArray(value)) return [];
  const items: AnalysisItem[] = [];
  for (const entry of value) {
    if (!isPlainObject(entry) || typeof entry.text !== 'string') continue;
    const item: AnalysisItem = { text: entry.text, evidence: stringOr(entry.evidence, '') };
    if (entry.repeats_task === true) item.repeats_task = true;
    if (entry.turned_down === true) item.turned_down = true;
    items.push(item);
  }
  return items;
}

export function parseAnalysisAnswer(answer: string): Analysis {
  const parsed = objectOf(answer);
  const task = typeof parsed.task === 'string' ? parsed.task.trim() : '';
  if (task === '') throw new ParseError('task is missing or empty');
  const taskType = typeof parsed.task_type === 'string' ? parsed.task_type.trim() : '';
  return {
    task_type: taskType === '' ? 'other' : taskType,
    task,
    role: readRole(parsed.role),
    context: readItems(parsed.context),
    constraints: readItems(parsed.constraints),
    output_format: readOutputFormat(parsed.output_format),
    missing_info: Array.isArray(parsed.missing_info)
      ? parsed.missing_info.filter((entry): entry is string => typeof entry === 'string')
      : [],
  };
}

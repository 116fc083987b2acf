// Turns any value into a short description for a log line that carries no user text.

import { cutUtf16 } from '../pipeline/text';

const SECRET_KEYS = new Set([
  'text',
  'transcript',
  'prompt',
  'partial',
  'clean_text',
  'stage0_text',
  'preview',
  'content',
  'samples',
  'audio',
  'words',
  'word',
  'vocabulary',
  'items',
  'attachments',
  'segments',
  'recent',
]);

const MAX_STRING = 80;
const MAX_DEPTH = 5;
const MAX_LIST = 20;
const MAX_DESCRIPTION = 300;

export function redactForLog(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return value.length > MAX_STRING ? `[text of ${value.length} characters]` : value;
  if (typeof value !== 'object' || value === null) return value;
  if (depth >= MAX_DEPTH) return '[nested]';
  if (Array.isArray(value)) return value.slice(0, MAX_LIST).map((entry) => redactForLog(entry, depth + 1));
  const redacted: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value as Record<string, unknown>)) {
    redacted[key] = SECRET_KEYS.has(key.toLowerCase()) ? '[redacted]' : redactForLog(member, depth + 1);
  }
  return redacted;
}

function jsonOf(value: unknown): string | undefined {
  try {
    return JSON.stringify(value);
  } catch {
    return undefined; // cycles and big integers have no JSON form
  }
}

export function describeForLog(value: unknown): string {
  let text: string;
  try {
    const redacted = redactForLog(value);
    text = jsonOf(redacted) ?? String(redacted);
  } catch {
    return '[unprintable]';
  }
  return text.length > MAX_DESCRIPTION ? `${cutUtf16(text, MAX_DESCRIPTION)}…` : text;
}

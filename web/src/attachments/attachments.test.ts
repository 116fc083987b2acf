import { describe, expect, it } from 'vitest';
import {
  type AttachmentItem,
  attachmentLimitMessage,
  attachmentsAsText,
  fenceFor,
  formatSize,
  pastedTextAttachment,
  readAttachmentPreviews,
  toAttachmentPreviews,
} from './attachments';
import { describeForLog, redactForLog } from './redact';

const item = (size: number, text = 'x'): AttachmentItem => ({ name: 'a.txt', type: 'txt', size, text });

describe('formatSize', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [1_023, '1023 B'],
    [1_024, '1 KB'],
    [1_536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_242_880, '5.0 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('attachmentLimitMessage', () => {
  it.each<[string, AttachmentItem[], number, string | undefined]>([
    ['a file at the limit', [], 5_242_880, undefined],
    ['one byte more', [], 5_242_881, 'This file is 5.0 MB; the limit is 5.0 MB per file.'],
    ['the eleventh file, whatever its size', Array.from({ length: 10 }, () => item(1)), 9_999_999_999,
      'You can attach up to 10 files. Remove one to add another.'],
    ['a total of exactly 10 MiB', [item(5_242_880)], 5_242_880, undefined],
    ['one byte over the total', [item(5_242_880), item(1)], 5_242_880,
      'Attachments can add up to 10.0 MB in total. Remove one to add this.'],
  ])('%s', (_name, items, size, message) => {
    expect(attachmentLimitMessage(items, size)).toBe(message);
  });
});

describe('pastedTextAttachment', () => {
  it.each(['', '  \n\t ', '\u0000\u001b\u007f'])('adds nothing for %j', (text) => {
    expect(pastedTextAttachment('p1', text)).toBeUndefined();
  });

  it('stores line feeds and counts UTF-8 bytes', () => {
    expect(pastedTextAttachment('p1', ' caf\u00e9\r\nline\rend\u0007 ')).toEqual({
      id: 'p1',
      name: 'Pasted text',
      type: 'pasted text',
      size: 14,
      text: 'caf\u00e9\nline\nend',
    });
  });
});

describe('previews', () => {
  it('cuts previews to 1,500 units without splitting a surrogate pair', () => {
    const text = `${'a'.repeat(1_499)}\u{1f600}tail`;
    const [preview] = toAttachmentPreviews([{ ...item(1), text }]);
    expect(preview?.preview).toBe('a'.repeat(1_499));
  });

  it('keeps ten valid entries and skips malformed ones', () => {
    const entries = [
      { name: 1, type: 'txt' },
      ...Array.from({ length: 11 }, (_, i) => ({ name: `f${i}`, type: 'txt', preview: 'p' })),
    ];
    const previews = readAttachmentPreviews(entries);
    expect(previews.map((preview) => preview.name)).toEqual(['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8']);
  });

  it('cuts names, types and previews, and drops a preview that is not a string', () => {
    const [preview] = readAttachmentPreviews([{ name: 'n'.repeat(250), type: 't'.repeat(50), preview: 5 }]);
    expect(preview).toEqual({ name: 'n'.repeat(200), type: 't'.repeat(40) });
  });

  it.each([null, 'x', { 0: 'a' }])('reads %j as no attachments', (items) => {
    expect(readAttachmentPreviews(items)).toEqual([]);
  });
});

describe('attachmentsAsText', () => {
  it.each<[string, string]>([
    ['no backticks', '```'],
    ['a ```` run', '`````'],
    ['`one` and ``two``', '```'],
  ])('fences %j with %s', (text, fence) => {
    expect(fenceFor(text)).toBe(fence);
  });

  it('writes one block per attachment, joined by an empty line', () => {
    const items: AttachmentItem[] = [
      { name: 'a.pdf', type: 'pdf', size: 1, text: 'First', truncated: true },
      { name: 'Pasted text', type: 'pasted text', size: 1, text: 'Second' },
    ];
    expect(attachmentsAsText(items)).toBe(
      'Attachment: a.pdf (pdf) (cut, the file is longer)\n```\nFirst\n```\n\nAttachment: Pasted text (pasted text)\n```\nSecond\n```',
    );
  });
});

describe('log redaction', () => {
  it('redacts user text by key and long strings by length', () => {
    const payload = { type: 'HELLO', items: [{ name: 'secret' }], Text: 'x', note: 'n'.repeat(81), short: 'ok' };
    expect(redactForLog(payload)).toEqual({
      type: 'HELLO',
      items: '[redacted]',
      Text: '[redacted]',
      note: '[text of 81 characters]',
      short: 'ok',
    });
  });

  it('shows [nested] from depth 5 on and keeps the first 20 list entries', () => {
    const deep = { a: { b: { c: { d: { e: { f: 1 } } } } } };
    expect(describeForLog(deep)).toBe('{"a":{"b":{"c":{"d":{"e":"[nested]"}}}}}');
    expect((redactForLog(Array.from({ length: 25 }, (_, i) => i)) as number[]).length).toBe(20);
  });

  it('falls back to plain text and cuts long descriptions', () => {
    expect(describeForLog(undefined)).toBe('undefined');
    expect(describeForLog(10n)).toBe('10');
    const long = describeForLog(Array.from({ length: 20 }, () => 'y'.repeat(30)));
    expect(long.length).toBe(301);
    expect(long.endsWith('…')).toBe(true);
  });

  it('never throws', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(typeof describeForLog(cyclic)).toBe('string');
  });
});

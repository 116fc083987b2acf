// Attachments as they travel between the chat window, the controller and the prompt.

import { cutUtf16, isPlainObject, stripControlCharacters } from '../pipeline/text';

export interface AttachmentItem {
  id?: string;
  name: string;
  type: string;
  size: number;
  text: string;
  truncated?: boolean;
}

export interface AttachmentPreview {
  name: string;
  type: string;
  preview?: string;
}

export const MAX_ATTACHMENTS = 10;
export const MAX_ATTACHMENT_BYTES = 5_242_880;
export const MAX_TOTAL_ATTACHMENT_BYTES = 10_485_760;
export const PREVIEW_LENGTH = 1_500;
export const MAX_NAME_LENGTH = 200;
export const MAX_TYPE_LENGTH = 40;

export function formatSize(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1_024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function attachmentLimitMessage(items: readonly AttachmentItem[], size: number): string | undefined {
  if (items.length >= MAX_ATTACHMENTS) return 'You can attach up to 10 files. Remove one to add another.';
  if (size > MAX_ATTACHMENT_BYTES) {
    return `This file is ${formatSize(size)}; the limit is ${formatSize(MAX_ATTACHMENT_BYTES)} per file.`;
  }
  const total = items.reduce((sum, item) => sum + item.size, 0) + size;
  if (total > MAX_TOTAL_ATTACHMENT_BYTES) {
    return `Attachments can add up to ${formatSize(MAX_TOTAL_ATTACHMENT_BYTES)} in total. Remove one to add this.`;
  }
  return undefined;
}

export function pastedTextAttachment(id: string, pasted: string): AttachmentItem | undefined {
  const text = stripControlCharacters(pasted).replace(/\r\n?/g, '\n').trim();
  if (text === '') return undefined;
  return { id, name: 'Pasted text', type: 'pasted text', size: new TextEncoder().encode(text).length, text };
}

export function toAttachmentPreviews(items: readonly AttachmentItem[]): AttachmentPreview[] {
  return items.map((item) => ({ name: item.name, type: item.type, preview: cutUtf16(item.text, PREVIEW_LENGTH) }));
}

/** The controller's reading of the previews the chat window sends; malformed entries are skipped. */
export function readAttachmentPreviews(items: unknown): AttachmentPreview[] {
  if (!Array.isArray(items)) return [];
  const previews: AttachmentPreview[] = [];
  for (const entry of items.slice(0, MAX_ATTACHMENTS)) {
    if (!isPlainObject(entry) || typeof entry.name !== 'string' || typeof entry.type !== 'string') continue;
    const preview: AttachmentPreview = {
      name: cutUtf16(entry.name, MAX_NAME_LENGTH),
      type: cutUtf16(entry.type, MAX_TYPE_LENGTH),
    };
    if (typeof entry.preview === 'string') preview.preview = cutUtf16(entry.preview, PREVIEW_LENGTH);
    previews.push(preview);
  }
  return previews;
}

/** Backticks enough to fence the text: one more than its longest run, at least three. */
export function fenceFor(text: string): string {
  let longest = 0;
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return '`'.repeat(Math.max(3, longest + 1));
}

export function attachmentsAsText(items: readonly AttachmentItem[]): string {
  return items
    .map((item) => {
      const heading = `Attachment: ${item.name} (${item.type})${item.truncated === true ? ' (cut, the file is longer)' : ''}`;
      const fence = fenceFor(item.text);
      return [heading, fence, item.text, fence].join('\n');
    })
    .join('\n\n');
}

// The names the views know these helpers by.
export const formatFileSize = formatSize;
export const attachmentPreviews = toAttachmentPreviews;
export const attachmentTextBlock = attachmentsAsText;

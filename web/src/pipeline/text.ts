// Text helpers shared by the pipeline, validation and rendering. Lengths are UTF-16 code units.

const WHITE_SPACE_RUN = /\s+/gu;

/** Every run of white space becomes one blank; the ends are trimmed. */
export function collapseSpaces(text: string): string {
  return text.replace(WHITE_SPACE_RUN, ' ').trim();
}

export function isBlank(text: string): boolean {
  return text.trim() === '';
}

/**
 * The first `limit` UTF-16 code units of a text. A cut that would fall between the two halves of a
 * surrogate pair is moved one unit earlier, so a character is never split.
 */
export function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  if (limit <= 0) return '';
  const last = text.charCodeAt(limit - 1);
  const next = text.charCodeAt(limit);
  const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
  return text.slice(0, splitsPair ? limit - 1 : limit);
}

/**
 * Lower case; every character that is not a letter, a digit or white space becomes a space; white
 * space collapsed and trimmed. Combining marks count with their letters so that decomposed accents
 * do not break words.
 */
export function normalizeForMatch(text: string): string {
  return collapseSpaces(text.toLowerCase().replace(/[^\p{L}\p{M}\p{Nd}\s]/gu, ' '));
}

/** The words of a text: split at every run of white space, empty pieces dropped. */
export function splitWords(text: string): string[] {
  return text.split(WHITE_SPACE_RUN).filter((word) => word !== '');
}

/** Removes U+0000..U+0008, U+000B, U+000C, U+000E..U+001F and U+007F; tab, LF and CR stay. */
export function stripControlCharacters(text: string): string {
  return text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '');
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

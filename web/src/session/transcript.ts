// What the user has said in the current session: finished segments, the partial being spoken, and
// how many leading segments no longer have their audio in the back end's recording.

import { splitWords } from '../pipeline/text';

export { splitWords };

export interface TranscriptSegment {
  id: number;
  text: string;
}

export interface TranscriptSnapshot {
  segments: TranscriptSegment[];
  partial: string;
}

export class TranscriptModel {
  private segments: TranscriptSegment[] = [];
  private partial = '';
  private idOffset = 0;
  private audioBase = 0;

  beginRecording(): void {
    this.idOffset = this.nextId();
    this.partial = '';
  }

  applyPartial(text: string): void {
    this.partial = text;
  }

  applyFinal(id: number, text: string): void {
    this.partial = '';
    const segmentId = id + this.idOffset;
    const existing = this.segments.find((segment) => segment.id === segmentId);
    if (existing) existing.text = text;
    else this.segments.push({ id: segmentId, text });
  }

  /** Puts the final pass's text in place of the segments whose audio it transcribed again. */
  replaceRecordedAudio(text: string): void {
    const id = this.nextId();
    this.segments = this.segments.slice(0, this.audioBase);
    this.partial = '';
    if (text.trim() !== '') this.segments.push({ id, text });
  }

  setText(text: string): boolean {
    const trimmed = text.trim();
    if (trimmed === this.text()) return false;
    const id = this.nextId();
    this.segments = trimmed === '' ? [] : [{ id, text: trimmed }];
    this.partial = '';
    return true;
  }

  replaceWord(segmentId: number, wordIndex: number, replacement: string): boolean {
    // A fractional index would read as undefined below and silently rewrite the spacing.
    if (!Number.isInteger(segmentId) || !Number.isInteger(wordIndex)) return false;
    const segment = this.segments.find((candidate) => candidate.id === segmentId);
    const word = replacement.trim();
    if (!segment || word === '') return false;
    const words = splitWords(segment.text);
    if (wordIndex < 0 || wordIndex >= words.length || words[wordIndex] === word) return false;
    words[wordIndex] = word;
    segment.text = words.join(' ');
    return true;
  }

  markAudioFreed(count?: number): void {
    const limit = count ?? this.segments.length;
    this.audioBase = Math.max(0, Math.min(limit, this.segments.length));
  }

  segmentCount(): number {
    return this.segments.length;
  }

  clear(): void {
    this.segments = [];
    this.partial = '';
    this.idOffset = 0;
    this.audioBase = 0;
  }

  hasContent(): boolean {
    return this.segments.some((segment) => segment.text.trim() !== '') || this.partial.trim() !== '';
  }

  text(): string {
    return [...this.segments.map((segment) => segment.text), this.partial]
      .map((piece) => piece.trim())
      .filter((piece) => piece !== '')
      .join(' ');
  }

  snapshot(): TranscriptSnapshot {
    return { segments: this.segments.map(({ id, text }) => ({ id, text })), partial: this.partial };
  }

  nextId(): number {
    let next = 0;
    for (const segment of this.segments) next = Math.max(next, segment.id + 1);
    return next;
  }

  /** Read-only view for tests and diagnostics. */
  debugState(): { idOffset: number; audioBase: number } {
    return { idOffset: this.idOffset, audioBase: this.audioBase };
  }
}

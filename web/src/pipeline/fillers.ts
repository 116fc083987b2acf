// Removes hesitation sounds (um, uh, uhm, erm, er, hm) from a transcript without the model.

const HESITATION =
  /(?<![\p{L}\p{M}\p{Nd}'’\-])(?:u(?:m+|h+|hm+)|erm+|er|hm+)(?![\p{L}\p{M}\p{Nd}'’]|-[\p{L}\p{M}\p{Nd}])[,;.…]*/giu;

export function stripFillers(transcript: string): string {
  return transcript
    .replace(HESITATION, ' ')
    .replace(/\s+(?=[,;.!?])/gu, '')
    .replace(/^[,;.\s]+/u, '')
    .replace(/\s+/gu, ' ')
    .trim();
}

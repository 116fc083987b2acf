// The prompt appears a little at a time: every 30 ms one more slice, so that the whole text shows
// after at most 600 ms whatever its length.

import { useEffect, useState } from "preact/hooks";

export const REVEAL_TICK_MS = 30;
const REVEAL_LIMIT_MS = 600;

/** Characters added per tick; 0 means the whole text at once. */
export function revealChunk(length: number, revealMs: number): number {
  if (revealMs <= 0) return 0;
  const steps = Math.max(1, Math.floor(Math.min(revealMs, REVEAL_LIMIT_MS) / REVEAL_TICK_MS));
  return Math.max(1, Math.ceil(length / steps));
}

/** How much of `text` shows; starts again from nothing whenever the text changes. */
export function useTextReveal(text: string, revealMs: number): string {
  const chunk = revealChunk(text.length, revealMs);
  const [progress, setProgress] = useState({ text, shown: chunk === 0 ? text.length : 0 });
  useEffect(() => {
    if (chunk === 0) {
      setProgress({ text, shown: text.length });
      return;
    }
    setProgress({ text, shown: 0 });
    const timer = setInterval(() => {
      setProgress((current) => {
        const shown = Math.min(text.length, current.shown + chunk);
        if (shown >= text.length) clearInterval(timer);
        return { text, shown };
      });
    }, REVEAL_TICK_MS);
    return () => clearInterval(timer);
  }, [text, chunk]);
  // A new text starts empty in the same render, so the old one never flashes.
  if (progress.text !== text) return chunk === 0 ? text : "";
  return text.slice(0, progress.shown);
}

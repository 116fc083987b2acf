// Copying leaves the prompt as plain text only; it reports success and never throws.

import { useEffect, useRef, useState } from "preact/hooks";

export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export type CopyFeedback = "idle" | "copied" | "failed";
export const COPY_FEEDBACK_MS = 1_500;

/** A copy action with its feedback; another copy within the feedback time restarts it. */
export function useCopyFeedback(text: string): [CopyFeedback, () => Promise<void>] {
  const [feedback, setFeedback] = useState<CopyFeedback>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (): Promise<void> => {
    const copied = await copyText(text);
    if (!alive.current) return;
    setFeedback(copied ? "copied" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (alive.current) setFeedback("idle");
    }, COPY_FEEDBACK_MS);
  };
  return [feedback, copy];
}

export function feedbackLabel(feedback: CopyFeedback, label: string): string {
  if (feedback === "copied") return "Copied";
  if (feedback === "failed") return "Could not copy";
  return label;
}

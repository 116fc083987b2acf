import { useEffect } from "preact/hooks";
import type { PromptResult } from "../../session/controller";
import { useCopyFeedback, feedbackLabel } from "../common/copy";
import { isCopyKey, isEditableTarget } from "../common/keys";
import { CopyButton } from "./CopyButton";
import { useTextReveal } from "./textReveal";

export const DEGRADED_NOTE =
  "The language model's answer could not be used, so this is a basic prompt made from what you said. You can press Y to try again.";
const TOKEN_TOOLTIP = "Approximate: about 4 characters per token";

export function tokenLine(result: Pick<PromptResult, "tokensOut" | "tokensSaved">): string {
  const saved = result.tokensSaved > 0 ? ` · saved ≈ ${result.tokensSaved}` : "";
  return `≈ ${result.tokensOut} tokens${saved}`;
}

function firstLine(prompt: string): string {
  return (prompt.split("\n")[0] ?? "").slice(0, 80);
}

export function ResultView({
  result,
  revealMs = 450,
  attachmentText,
  onMakeAgain,
}: {
  result: PromptResult;
  revealMs?: number;
  attachmentText?: string | null;
  onMakeAgain?: (() => void) | null;
}) {
  const shown = useTextReveal(result.prompt, revealMs);
  const [feedback, copy] = useCopyFeedback(result.prompt);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isCopyKey(event, isEditableTarget(event.target))) return;
      event.preventDefault();
      void copy();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const onDragStart = (event: DragEvent) => {
    if (!event.dataTransfer) return;
    event.dataTransfer.clearData();
    event.dataTransfer.setData("text/plain", result.prompt);
    event.dataTransfer.effectAllowed = "copy";
  };

  const older = result.recent.slice(1);
  return (
    <div class="chat-result">
      {result.degraded ? (
        <div class="chat-degraded" role="status">
          {DEGRADED_NOTE}
        </div>
      ) : null}
      <pre
        class="chat-prompt"
        aria-label="Prompt"
        title="Drag into any app to paste it there"
        draggable={true}
        onDragStart={onDragStart}
      >
        {shown}
      </pre>
      <div class="chat-actions">
        <button type="button" class="chat-button chat-button--primary" title="Copy (C)" onClick={() => void copy()}>
          {feedbackLabel(feedback, "Copy")}
        </button>
        {attachmentText ? (
          <CopyButton text={`${result.prompt}\n\n${attachmentText}`} label="Copy with attachment text" />
        ) : null}
        {onMakeAgain ? (
          <button type="button" class="chat-button chat-button--secondary" onClick={onMakeAgain}>
            Make it again
          </button>
        ) : null}
        <span class="chat-tokens" title={TOKEN_TOOLTIP}>
          {tokenLine(result)}
        </span>
      </div>
      {older.length > 0 ? (
        <details class="chat-recent">
          <summary>Recent ({older.length})</summary>
          <ul>
            {older.map((entry) => (
              <li key={entry.at} class="chat-recent-item">
                <span class="chat-recent-text">{firstLine(entry.prompt)}</span>
                <CopyButton text={entry.prompt} label="Copy" />
              </li>
            ))}
          </ul>
        </details>
      ) : null}
    </div>
  );
}

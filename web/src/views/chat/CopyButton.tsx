import { feedbackLabel, useCopyFeedback } from "../common/copy";

export function CopyButton({
  text,
  label,
  primary = false,
  title,
}: {
  text: string;
  label: string;
  primary?: boolean;
  title?: string;
}) {
  const [feedback, copy] = useCopyFeedback(text);
  return (
    <button
      type="button"
      class={`chat-button ${primary ? "chat-button--primary" : "chat-button--secondary"}`}
      title={title}
      onClick={() => void copy()}
    >
      {feedbackLabel(feedback, label)}
    </button>
  );
}

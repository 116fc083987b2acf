import { useEffect, useState } from "preact/hooks";
import type { ProgressUpdate } from "../../session/controller";

export const STAGES = [
  ["transcribing", "Transcribing"],
  ["cleaning", "Cleaning"],
  ["analysing", "Analysing"],
  ["writing", "Writing"],
] as const;

export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1_000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

function useElapsed(): string {
  const [started] = useState(() => Date.now());
  const [now, setNow] = useState(started);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, []);
  return elapsedText(now - started);
}

export function ProgressView({ progress }: { progress: ProgressUpdate | null }) {
  const elapsed = useElapsed();
  const stage: string = progress?.stage ?? "transcribing";
  const current = STAGES.findIndex(([name]) => name === stage);
  return (
    <div class="chat-progress" aria-live="polite">
      <ul class="chat-stages" aria-label="Progress">
        {STAGES.map(([name, label], index) => {
          const status = current < 0 || index > current ? "pending" : index < current ? "done" : "active";
          const mark = status === "done" ? "✓" : status === "active" ? "●" : "○";
          let text: string = label;
          if (status === "active") {
            if (name === "transcribing" && progress && progress.total > 1) text += ` ${progress.done}/${progress.total}`;
            text += "…";
          }
          return (
            <li key={name} class={`chat-stage chat-stage--${status}`}>
              <span class="chat-stage-mark" aria-hidden="true">
                {mark}
              </span>{" "}
              {text}
            </li>
          );
        })}
        <li class="chat-elapsed">{elapsed}</li>
      </ul>
      {progress?.clean ? <div class="chat-clean">{progress.clean}</div> : null}
    </div>
  );
}

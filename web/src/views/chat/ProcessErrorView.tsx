import type { ProcessingError } from "../../session/controller";

export function ProcessErrorView({
  error,
  onRetry,
  onRepair,
}: {
  error: ProcessingError;
  onRetry(): void;
  /** Left out where the setup cannot be started again. */
  onRepair?: (() => void) | undefined;
}) {
  return (
    <div class="chat-process-error" role="alert">
      <div>{error.message}</div>
      {error.kind === "empty" ? null : (
        <div class="chat-actions">
          {error.kind === "model-missing" && onRepair ? (
            <>
              <button type="button" class="chat-button chat-button--primary" onClick={onRepair}>
                Open setup to install it
              </button>
              <button type="button" class="chat-button chat-button--secondary" onClick={onRetry}>
                Retry
              </button>
            </>
          ) : (
            <button type="button" class="chat-button chat-button--primary" onClick={onRetry}>
              Retry
            </button>
          )}
        </div>
      )}
      <div class="chat-process-note">Your transcript is still here.</div>
    </div>
  );
}

import { formatFileSize } from "../../attachments/attachments";
import type { AttachmentErrorRow, HeldAttachment } from "./attachmentCollector";

export function chipDetails(item: HeldAttachment): string {
  return `${item.type} · ${formatFileSize(item.size)}${item.truncated === true ? " · cut" : ""}`;
}

export function DropOverlay() {
  return (
    <div class="chat-drop-overlay" role="status">
      <span>Drop files to attach them</span>
    </div>
  );
}

export function AttachmentChips({
  attachments,
  errors,
  onRemove,
  onDismiss,
}: {
  attachments: readonly HeldAttachment[];
  errors: readonly AttachmentErrorRow[];
  onRemove(id: string): void;
  onDismiss(id: number): void;
}) {
  return (
    <>
      {errors.map((row) => (
        <div key={row.id} class="chat-attachment-error" role="alert">
          <span>{row.message}</span>
          <button type="button" class="chat-dismiss" aria-label="Dismiss" onClick={() => onDismiss(row.id)}>
            ×
          </button>
        </div>
      ))}
      {attachments.length > 0 ? (
        <ul class="chat-chips" aria-label="Attachments">
          {attachments.map((item) => (
            <li key={item.id} class="chat-chip">
              <span class="chat-chip-name" title={item.name}>
                {item.name}
              </span>
              <span class="chat-chip-details">{chipDetails(item)}</span>
              <button
                type="button"
                class="chat-chip-remove"
                aria-label={`Remove ${item.name}`}
                onClick={() => onRemove(item.id)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </>
  );
}

// The header of the pages that replace the chat layout (about, settings): a back arrow and the
// page's title, with an optional line below it.

import type { ComponentChildren } from "preact";
import "./view.css";

export function ViewHeader({
  title,
  onBack,
  children,
}: {
  /** Left out, the header is the back arrow alone. */
  title?: string;
  onBack(): void;
  children?: ComponentChildren;
}) {
  return (
    <header class="view-header">
      <button type="button" class="view-back" aria-label="Back to chat" onClick={onBack}>
        ←
      </button>
      {title !== undefined ? (
        <div class="view-heading">
          <h2 class="view-title">{title}</h2>
          {children}
        </div>
      ) : null}
    </header>
  );
}

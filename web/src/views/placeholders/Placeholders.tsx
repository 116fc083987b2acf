// Views hosted by the chat panel that are not built yet: each shows where it will mount and
// offers what the panel hands it.

export function SettingsView({
  onBack,
  onRerunSetup,
}: {
  onBack(): void;
  /** Left out while the setup cannot be started again. */
  onRerunSetup?: (() => void) | undefined;
  onOpenAbout(): void;
}) {
  return (
    <div class="chat-placeholder" data-view="settings">
      <h2>Settings</h2>
      <div class="chat-actions">
        <button type="button" class="chat-button chat-button--secondary" onClick={onBack}>
          Back
        </button>
        {onRerunSetup ? (
          <button type="button" class="chat-button chat-button--secondary" onClick={onRerunSetup}>
            Re-run setup
          </button>
        ) : null}
      </div>
    </div>
  );
}

export function AboutView({ onBack }: { onBack(): void }) {
  return (
    <div class="chat-placeholder" data-view="about">
      <h2>About Tuvo</h2>
      <button type="button" class="chat-button chat-button--secondary" onClick={onBack}>
        Back
      </button>
    </div>
  );
}

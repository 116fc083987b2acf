// The setup wizard, not built yet: it shows where it will mount and takes what the panel hands it.

import type { SetupClient } from "../setup/setupClient";

export function SetupWizard({ client }: { client: SetupClient; onFinished(): void; onOpenAbout(): void }) {
  return (
    <div class="chat-placeholder" data-view="setup">
      <h2>Setting up Tuvo</h2>
      <p>{client.mock ? "Simulated setup." : "The first-run setup will appear here."}</p>
    </div>
  );
}

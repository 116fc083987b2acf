// Stand-in for the update checker until it lands: the "Updates" group with the version line.

import { SettingsGroup } from "../settings/SettingsGroup";

export function UpdateChecker({ version }: { version?: string | null }) {
  return (
    <SettingsGroup title="Updates">
      {version ? <p class="settings-help">You have Tuvo {version}.</p> : null}
    </SettingsGroup>
  );
}

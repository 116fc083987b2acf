// One titled, outlined group of the settings page.

import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";

export function SettingsGroup({ title, children }: { title: string; children: ComponentChildren }) {
  const id = useId();
  return (
    <section class="settings-group" aria-labelledby={id}>
      <h3 id={id} class="settings-group-title">
        {title}
      </h3>
      {children}
    </section>
  );
}

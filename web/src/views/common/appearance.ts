// The appearance setting that switches the animations off: read once, then followed.

import { useEffect, useState } from "preact/hooks";
import type { Host } from "../../host/types";

export function animationsFromSettings(settings: unknown): boolean {
  if (settings === null || typeof settings !== "object") return true;
  const appearance = (settings as { appearance?: unknown }).appearance;
  if (appearance === null || typeof appearance !== "object") return true;
  return (appearance as { animations?: unknown }).animations !== false;
}

export function useAnimationsEnabled(host: Host): boolean {
  const [enabled, setEnabled] = useState(true);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    host.invoke<unknown>("get_settings").then(
      (settings) => live && setEnabled(animationsFromSettings(settings)),
      () => undefined,
    );
    host
      .listen<unknown>("settings:changed", (event) => setEnabled(animationsFromSettings(event.payload)))
      .then(
        (remove) => (live ? (unlisten = remove) : remove()),
        () => undefined,
      );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [host]);
  return enabled;
}

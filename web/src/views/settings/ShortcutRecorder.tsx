// Records a new summon chord from the keys the user presses together. While it records, the
// registered chord is released (so its keys reach the page) and every key goes to it alone;
// the chord is registered again whenever recording ends, unmounting included.

import { useEffect, useRef, useState } from "preact/hooks";
import { currentHost } from "../../host";
import { classifyChordKey, formatChord, formatPartialChord, heldModifiers, isMacPlatform, type Modifier } from "./chord";

const RECORDING_HINT = "Press the keys you want to use, together. Esc cancels.";

export function ShortcutRecorder({
  chord,
  onChange,
  mac = isMacPlatform(),
}: {
  chord: string;
  onChange(chord: string): void;
  mac?: boolean;
}) {
  const host = currentHost();
  const [recording, setRecording] = useState(false);
  const [held, setHeld] = useState<Modifier[]>([]);
  const [hint, setHint] = useState<string | null>(null);
  const changed = useRef(onChange);
  changed.current = onChange;

  const stop = () => {
    setRecording(false);
    setHeld([]);
    setHint(null);
  };

  useEffect(() => {
    if (!recording) return;
    // The end always follows the start, in order, even when the start failed.
    const started = host.invoke("summon_capture_start").catch(() => undefined);
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      event.stopPropagation();
    };
    const onDown = (event: KeyboardEvent) => {
      swallow(event);
      if (event.repeat) return;
      if ((event.code === "Escape" || event.key === "Escape") && heldModifiers(event, mac).length === 0) {
        stop();
        return;
      }
      const outcome = classifyChordKey(event, mac);
      if (outcome.kind === "chord") {
        changed.current(outcome.chord);
        stop();
        return;
      }
      setHeld(outcome.held);
      setHint(outcome.kind === "hint" ? outcome.hint : null);
    };
    const onUp = (event: KeyboardEvent) => {
      swallow(event);
      setHeld(heldModifiers(event, mac));
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("blur", stop);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("blur", stop);
      void started.then(() => host.invoke("summon_capture_end").catch(() => undefined));
    };
  }, [recording, host, mac]);

  return (
    <div class="settings-stack">
      <div class="settings-row">
        <span>Shortcut</span>
        <span
          class={recording ? "chord-box chord-box--recording" : "chord-box"}
          role="status"
          aria-label="Shortcut"
          aria-live="polite"
        >
          {recording ? formatPartialChord(held, mac) : formatChord(chord, mac)}
        </span>
        <button
          type="button"
          class="chat-outline-button"
          onClick={() => (recording ? stop() : setRecording(true))}
        >
          {recording ? "Cancel" : "Change"}
        </button>
      </div>
      {recording ? (
        <p class="settings-help" role="status">
          {hint ?? RECORDING_HINT}
        </p>
      ) : null}
    </div>
  );
}

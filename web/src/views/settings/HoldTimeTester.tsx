// Lets the user try the hold time: how long Y was held, and whether that would summon Tuvo.
// The Hold-Y hook is paused while the settings are open, so only the page measures.

import { useEffect, useRef, useState } from "preact/hooks";

export function classifyHold(heldMs: number, thresholdMs: number): "long" | "tap" {
  return heldMs >= thresholdMs ? "long" : "tap";
}

export function holdResultText(heldMs: number, thresholdMs: number): string {
  return classifyHold(heldMs, thresholdMs) === "long"
    ? `Held for ${heldMs} ms: that summons Tuvo.`
    : `Held for ${heldMs} ms: too short, Tuvo would just type the letter.`;
}

function countsAsY(event: KeyboardEvent): boolean {
  return event.key.toLowerCase() === "y" && !event.metaKey && !event.ctrlKey;
}

export function HoldTimeTester({ thresholdMs }: { thresholdMs: number }) {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const pressedAt = useRef<number | null>(null);

  useEffect(() => {
    if (!testing) return;
    const onDown = (event: KeyboardEvent) => {
      if (!countsAsY(event)) return;
      event.preventDefault();
      if (!event.repeat) pressedAt.current = performance.now();
    };
    const onUp = (event: KeyboardEvent) => {
      if (!countsAsY(event) || pressedAt.current === null) return;
      event.preventDefault();
      const held = Math.round(performance.now() - pressedAt.current);
      pressedAt.current = null;
      setResult(holdResultText(held, thresholdMs));
    };
    window.addEventListener("keydown", onDown);
    window.addEventListener("keyup", onUp);
    return () => {
      window.removeEventListener("keydown", onDown);
      window.removeEventListener("keyup", onUp);
      pressedAt.current = null;
    };
  }, [testing, thresholdMs]);

  const toggle = () => {
    if (!testing) setResult(null);
    setTesting(!testing);
  };

  return (
    <div class="settings-stack">
      <div class="settings-row">
        <button type="button" class="chat-outline-button" onClick={toggle}>
          {testing ? "Stop testing" : "Test the hold time"}
        </button>
      </div>
      {testing ? (
        <p class="settings-status" role="status">
          {result ?? `Press and hold Y for ${thresholdMs} ms or longer, then let go.`}
        </p>
      ) : null}
    </div>
  );
}

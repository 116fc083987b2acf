import type { MascotDisplayState } from "../../session/mascot";
import mascotImage from "../../assets/mascot.png";
import "./mascot.css";

export const MASCOT_BUBBLE_TEXT: Readonly<Record<MascotDisplayState, string>> = {
  asleep: "Long press on Y to call me back",
  setup: "Let's get you set up",
  waiting: "Ready when you're done in Settings",
  idle: "Press Y when you're ready to record",
  listening: "Press Y when you're done",
  thinking: "Thinking…",
  done: "Press C to copy, or drag and drop the prompt",
};

export function MascotFigure({ display, still }: { display: MascotDisplayState; still: boolean }) {
  const classes = ["mascot", `mascot--${display}`, still ? "mascot--still" : ""].filter(Boolean).join(" ");
  return (
    <div class={classes} data-display={display}>
      {/* Keyed by the display state: a new state builds a new bubble, which pops in again. */}
      <div key={display} class="mascot-bubble" role="status" aria-live="polite">
        {display === "listening" && <span class="mascot-rec-dot" aria-hidden="true" />}
        {MASCOT_BUBBLE_TEXT[display]}
      </div>
      <img class="mascot-image" src={mascotImage} alt="Tuvo" width={96} height={96} draggable={false} />
    </div>
  );
}

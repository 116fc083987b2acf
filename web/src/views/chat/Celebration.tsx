import { useEffect, useRef } from "preact/hooks";
import mascotImage from "../../assets/mascot.png";
import { groupDigits } from "../common/format";
import { CONFETTI } from "./confetti";

export const CELEBRATION_MS = 2_800;

export function Celebration({
  saved,
  tokensIn,
  tokensOut,
  animated,
  durationMs = CELEBRATION_MS,
  onDone,
}: {
  saved: number;
  tokensIn: number;
  tokensOut: number;
  animated: boolean;
  durationMs?: number;
  onDone(): void;
}) {
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => {
    const timer = setTimeout(() => done.current(), durationMs);
    return () => clearTimeout(timer);
  }, [durationMs]);

  return (
    <div
      class={`chat-celebration${animated ? " chat-celebration--animated" : ""}`}
      aria-live="polite"
      style={{ "--celebration-ms": `${durationMs}ms` }}
    >
      {animated
        ? CONFETTI.map((piece, i) => (
            <span
              key={i}
              class={`chat-confetti${piece.round ? " chat-confetti--round" : ""}`}
              style={{
                left: `${piece.leftPercent}%`,
                background: piece.colour,
                animationDelay: `${piece.delayMs}ms`,
                animationDuration: `${piece.durationMs}ms`,
                "--drift": `${piece.driftPx}px`,
                "--turn": `${piece.rotationDeg}deg`,
              }}
            />
          ))
        : null}
      <button type="button" class="chat-celebration-card" onClick={() => done.current()}>
        <img class="chat-celebration-image" src={mascotImage} alt="" width={72} height={72} draggable={false} />
        <span class="chat-celebration-title">You saved ≈ {groupDigits(saved)} tokens by using Tuvo</span>
        <span class="chat-celebration-detail">
          ≈ {groupDigits(tokensIn)} as you said it → ≈ {groupDigits(tokensOut)} in the prompt
        </span>
      </button>
    </div>
  );
}

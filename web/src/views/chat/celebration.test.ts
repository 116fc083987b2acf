import { describe, expect, it } from "vitest";
import { celebrationDone, NO_CELEBRATION, nextCelebration } from "./celebration";
import { CONFETTI, confettiPiece } from "./confetti";

describe("the celebration rule", () => {
  it("celebrates a new result that saved tokens, once", () => {
    let state = nextCelebration(NO_CELEBRATION, { id: 1, tokensSaved: 12 });
    expect(state.celebrating).toBe(1);
    state = celebrationDone(state);
    expect(state.celebrating).toBeNull();
    // Re-sent after SYNC: the same id changes nothing.
    expect(nextCelebration(state, { id: 1, tokensSaved: 12 })).toBe(state);
  });

  it("does not celebrate a result that saved nothing, and ends a running celebration for it", () => {
    const running = nextCelebration(NO_CELEBRATION, { id: 1, tokensSaved: 5 });
    const state = nextCelebration(running, { id: 2, tokensSaved: 0 });
    expect(state).toEqual({ celebrating: null, lastCelebratedId: 2 });
  });

  it("ends the celebration when the result is removed, and celebrates the next id", () => {
    const running = nextCelebration(NO_CELEBRATION, { id: 3, tokensSaved: 5 });
    const removed = nextCelebration(running, null);
    expect(removed.celebrating).toBeNull();
    expect(nextCelebration(removed, { id: 4, tokensSaved: 1 }).celebrating).toBe(4);
  });

  it("celebrates a reloaded page's first result even though the controller saw it before", () => {
    expect(nextCelebration(NO_CELEBRATION, { id: 7, tokensSaved: 3 }).celebrating).toBe(7);
  });
});

describe("the confetti", () => {
  it("has 28 pieces fixed by their numbers", () => {
    expect(CONFETTI).toHaveLength(28);
    expect(confettiPiece(0)).toEqual({
      leftPercent: 0,
      driftPx: -40,
      delayMs: 0,
      durationMs: 1400,
      rotationDeg: -360,
      colour: "#f15f36",
      round: true,
    });
    expect(confettiPiece(5)).toEqual({
      leftPercent: 85,
      driftPx: 25 - 40,
      delayMs: 350,
      durationMs: 1400 + (655 % 900),
      rotationDeg: 485 - 360,
      colour: "#ffd84d",
      round: false,
    });
  });
});

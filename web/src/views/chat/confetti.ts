// The celebration's confetti: 28 pieces, each fixed by its number so every run looks alike.

export interface ConfettiPiece {
  leftPercent: number;
  driftPx: number;
  delayMs: number;
  durationMs: number;
  rotationDeg: number;
  colour: string;
  round: boolean;
}

const COLOURS = ["#f15f36", "#ffb341", "#3fb37f", "#4f8ff7", "#c75ff1", "#ffd84d"];
export const CONFETTI_COUNT = 28;

export function confettiPiece(i: number): ConfettiPiece {
  return {
    leftPercent: (i * 37) % 100,
    driftPx: ((i * 53) % 80) - 40,
    delayMs: (i % 7) * 70,
    durationMs: 1400 + ((i * 131) % 900),
    rotationDeg: ((i * 97) % 720) - 360,
    colour: COLOURS[i % 6] as string,
    round: i % 3 === 0,
  };
}

export const CONFETTI: readonly ConfettiPiece[] = Array.from({ length: CONFETTI_COUNT }, (_, i) => confettiPiece(i));

// When a prompt's savings are celebrated: once per result id, and only when it saved tokens.

export interface CelebrationState {
  /** The id of the result being celebrated, or null. */
  celebrating: number | null;
  lastCelebratedId: number | null;
}

export const NO_CELEBRATION: CelebrationState = { celebrating: null, lastCelebratedId: null };

export function nextCelebration(
  current: CelebrationState,
  result: { id: number; tokensSaved: number } | null,
): CelebrationState {
  if (!result) return current.celebrating === null ? current : { ...current, celebrating: null };
  if (result.id === current.lastCelebratedId) return current;
  return { lastCelebratedId: result.id, celebrating: result.tokensSaved > 0 ? result.id : null };
}

export function celebrationDone(current: CelebrationState): CelebrationState {
  return current.celebrating === null ? current : { ...current, celebrating: null };
}

// Tells a click on the mascot from a drag of its window: a press that travels 4 px or more
// (screen pixels, straight-line distance) before its release is a drag.

export const DRAG_DISTANCE_PX = 4;

export type PointerMove = "drag-start" | "none";
export type PointerRelease = "click" | "none";

export class PointerTracker {
  private start: { x: number; y: number } | null = null;
  private dragging = false;

  down(x: number, y: number): void {
    this.start = { x, y };
    this.dragging = false;
  }

  move(x: number, y: number): PointerMove {
    if (!this.start || this.dragging) return "none";
    if (Math.hypot(x - this.start.x, y - this.start.y) < DRAG_DISTANCE_PX) return "none";
    this.dragging = true;
    return "drag-start";
  }

  up(): PointerRelease {
    const answer = this.start && !this.dragging ? "click" : "none";
    this.cancel();
    return answer;
  }

  cancel(): void {
    this.start = null;
    this.dragging = false;
  }
}

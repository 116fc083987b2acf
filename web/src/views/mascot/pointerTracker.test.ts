import { describe, expect, it } from "vitest";
import { PointerTracker } from "./pointerTracker";

describe("PointerTracker", () => {
  it("takes a 3 px wobble as a click", () => {
    const tracker = new PointerTracker();
    tracker.down(100, 100);
    expect(tracker.move(103, 100)).toBe("none");
    expect(tracker.move(102, 102)).toBe("none");
    expect(tracker.up()).toBe("click");
  });

  it("takes a 4 px move as a drag that starts once and ends without a click", () => {
    const tracker = new PointerTracker();
    tracker.down(100, 100);
    expect(tracker.move(104, 100)).toBe("drag-start");
    expect(tracker.move(140, 120)).toBe("none");
    expect(tracker.up()).toBe("none");
  });

  it("measures the straight-line distance", () => {
    const tracker = new PointerTracker();
    tracker.down(0, 0);
    expect(tracker.move(2.8, 2.8)).toBe("none"); // about 3.96 px
    expect(tracker.move(3, 3)).toBe("drag-start"); // about 4.24 px
  });

  it("ignores moves and releases without a press, and forgets a cancelled one", () => {
    const tracker = new PointerTracker();
    expect(tracker.move(50, 50)).toBe("none");
    expect(tracker.up()).toBe("none");
    tracker.down(0, 0);
    tracker.cancel();
    expect(tracker.move(10, 10)).toBe("none");
    expect(tracker.up()).toBe("none");
  });

  it("starts afresh at each press, so a drag whose release was lost leaves nothing behind", () => {
    const tracker = new PointerTracker();
    tracker.down(0, 0);
    expect(tracker.move(20, 0)).toBe("drag-start");
    tracker.down(300, 300);
    expect(tracker.up()).toBe("click");
  });
});

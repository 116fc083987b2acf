import { render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { ProgressBar } from "./ProgressBar";

describe("ProgressBar", () => {
  it("fills to the percentage and names itself", () => {
    render(<ProgressBar label="Update download" percent={50} />);
    const bar = screen.getByRole("progressbar", { name: "Update download" });
    expect(bar.getAttribute("aria-valuenow")).toBe("50");
    expect(bar.getAttribute("aria-busy")).toBeNull();
    expect((bar.firstElementChild as HTMLElement).style.width).toBe("50%");
  });

  it("is busy with no value while the amount is unknown", () => {
    render(<ProgressBar label="Model download" percent={null} />);
    const bar = screen.getByRole("progressbar", { name: "Model download" });
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    expect(bar.getAttribute("aria-busy")).toBe("true");
    expect(bar.classList.contains("tuvo-progress--busy")).toBe(true);
  });
});

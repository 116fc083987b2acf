import { describe, expect, it } from "vitest";
import { errorText, formatBytes, formatGiB, formatRate, percentOf, RateMeter, redactHomePaths } from "./format";

describe("formatting helpers", () => {
  it.each([
    [157_286_400, "157 MB"],
    [1_500_000_000, "1.5 GB"],
    [999, "1 KB"],
    [0, "0 KB"],
    [-5, "0 KB"],
    [1_000_000, "1 MB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [4_587_156_264, "4.3 GB"],
    [1_073_741_824, "1.0 GB"],
    [1_359_292_957, "1.3 GB"],
  ])("writes a model of %i bytes in binary gigabytes as %s", (bytes, text) => {
    expect(formatGiB(bytes)).toBe(text);
  });

  it.each([
    [50, 200, 25],
    [3, 0, null],
    [3, null, null],
    [300, 200, 100],
    [-1, 200, 0],
  ])("takes %i of %s as %s percent", (received, total, percent) => {
    expect(percentOf(received, total)).toBe(percent);
  });

  it("measures a rate over its window", () => {
    const meter = new RateMeter();
    meter.add(0, 0);
    expect(meter.add(200, 1_000)).toBeNull();
    expect(meter.add(1_000, 2_000_000)).toBe(2_000_000);
    expect(formatRate(2_000_000)).toBe("2.0 MB/s");
    // The first samples fall out of the window.
    expect(meter.add(6_000, 2_000_000)).toBeNull();
    meter.reset();
    expect(meter.rate()).toBeNull();
  });

  it("gives no rate for falling byte counts", () => {
    const meter = new RateMeter();
    meter.add(0, 5_000);
    expect(meter.add(1_000, 1_000)).toBeNull();
  });

  it.each([
    ["/Users/someone/Library/x", "~/Library/x"],
    ["C:\\Users\\someone\\x", "~\\x"],
    ["open '/home/ann/models' failed", "open '~/models' failed"],
    ["no paths here", "no paths here"],
  ])("redacts %s", (text, redacted) => {
    expect(redactHomePaths(text)).toBe(redacted);
  });

  it.each([
    ["plain", "plain"],
    [new Error("boom"), "boom"],
    [{ kind: "x", message: "told" }, "told"],
    [42, "Something went wrong."],
    [null, "Something went wrong."],
  ])("describes the failure %j", (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

// Formatting and measuring helpers shared by the views.

export function formatBytes(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.max(0, Math.round(bytes / 1_000))} KB`;
}

/** Binary gigabytes (GiB) with one decimal, as model sizes are shown. */
export function formatGiB(bytes: number): string {
  return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${(bytesPerSecond / 1_000_000).toFixed(1)} MB/s`;
}

export function percentOf(received: number, total: number | null | undefined): number | null {
  if (typeof total !== "number" || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

/** Bytes per second over a sliding window of samples. */
export class RateMeter {
  private samples: { at: number; bytes: number }[] = [];
  private readonly windowMs: number;

  constructor(windowMs = 4_000) {
    this.windowMs = windowMs;
  }

  add(at: number, bytes: number): number | null {
    this.samples.push({ at, bytes });
    this.samples = this.samples.filter((sample) => sample.at >= at - this.windowMs);
    return this.rate();
  }

  rate(): number | null {
    const oldest = this.samples[0];
    const newest = this.samples[this.samples.length - 1];
    if (this.samples.length < 2 || !oldest || !newest || newest.at - oldest.at < 250) return null;
    const rate = ((newest.bytes - oldest.bytes) / (newest.at - oldest.at)) * 1_000;
    return rate < 0 ? null : rate;
  }

  reset(): void {
    this.samples = [];
  }
}

/** Takes user names out of home-folder paths. */
export function redactHomePaths(text: string): string {
  return text
    .replace(/\/(?:Users|home)\/[^/\s'"]+/g, "~")
    .replace(/[A-Za-z]:\\Users\\[^\\'"]+/g, "~");
}

export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure !== null && typeof failure === "object") {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "Something went wrong.";
}

/** Numbers in the user's locale grouping (12,345). */
export function groupDigits(count: number): string {
  return count.toLocaleString();
}

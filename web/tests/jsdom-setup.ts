// Preact runs effects after the next frame, with a 35 ms timer as the fallback, and that timer
// calls cancelAnimationFrame. Let every such timer fire before jsdom takes its globals away at
// the end of a file, or a late effect ends the run with a ReferenceError.
import { afterAll } from "vitest";

afterAll(() => new Promise<void>((done) => setTimeout(done, 100)));

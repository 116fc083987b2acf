// The wire between this page and the native side.
//
// At document start the native side injects `window.__TUVO__` with the window's label and the
// command address. A command is a POST to `ipc + encodeURIComponent(name)`: JSON arguments
// (content-type application/json), or raw bytes (application/octet-stream) with extra headers.
// The answer: 200 = success with a JSON body, or raw bytes when its content-type is
// application/octet-stream; 400 = failure with a JSON body (a text, or {kind, message}). The header
// "x-tuvo-ok" ("1"/"0") says the same and wins when present.
// Events: the native side calls `__TUVO__.onEvent(name, payload)` for each one, holding them back
// until the page has set `onEvent`.

import type { RawBody } from "./types";

export interface TuvoBridge {
  label: string;
  ipc: string;
  onEvent?: (name: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __TUVO__?: TuvoBridge;
  }
}

export const MISSING_BRIDGE = "This page is not running inside Tuvo.";

export function nativeBridge(): TuvoBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TUVO__;
}

export interface CommandAnswer {
  value: unknown;
  headers: Headers;
}

export type CommandBody =
  | { kind: "json"; args: Record<string, unknown> }
  | { kind: "raw"; bytes: RawBody; headers: Record<string, string> };

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.trim() === "") return { ok: true, value: null };
  try {
    return { ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { ok: false };
  }
}

function succeeded(response: Response): boolean {
  const flag = response.headers.get("x-tuvo-ok");
  if (flag === "1") return true;
  if (flag === "0") return false;
  return response.status === 200;
}

function isRaw(response: Response): boolean {
  const type = response.headers.get("content-type") ?? "";
  return type.split(";")[0]!.trim().toLowerCase() === "application/octet-stream";
}

/** Reads one answer; resolves with the value on success, rejects with the failure as sent. */
export async function readAnswer(response: Response): Promise<CommandAnswer> {
  const ok = succeeded(response);
  if (ok && isRaw(response)) {
    return { value: new Uint8Array(await response.arrayBuffer()), headers: response.headers };
  }
  const text = await response.text();
  const parsed = parseJson(text);
  if (ok) {
    if (!parsed.ok) throw "The app sent an answer that could not be read.";
    return { value: parsed.value, headers: response.headers };
  }
  if (parsed.ok && parsed.value !== null) throw parsed.value;
  throw text.trim() !== "" ? text : `The app answered with status ${response.status}.`;
}

export async function callCommand(command: string, body: CommandBody): Promise<CommandAnswer> {
  const bridge = nativeBridge();
  if (!bridge) throw MISSING_BRIDGE;
  const init: RequestInit =
    body.kind === "json"
      ? {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify(body.args),
        }
      : {
          method: "POST",
          headers: { ...body.headers, "content-type": "application/octet-stream" },
          body: body.bytes as BodyInit,
        };
  let response: Response;
  try {
    response = await fetch(bridge.ipc + encodeURIComponent(command), init);
  } catch (error) {
    // The request never reached the native side: report it as a failure text.
    throw failureText(error);
  }
  return readAnswer(response);
}

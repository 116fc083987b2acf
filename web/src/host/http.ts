// HTTP from the page through the app's HTTP plugin: the web view itself may not reach the network,
// and the plugin only lets requests to the local model server through.
//
// Commands (JSON arguments; answers as for every command, failures as a message text):
//   plugin:http|fetch {url, method, headers: [[name, value], ...], body: string | null} -> rid
//       Checks the URL against the plugin's scope before any connection (a refused URL fails),
//       then starts the request and answers at once with a request id (a number). Redirects are
//       not followed.
//   plugin:http|fetch_send {rid} -> {status, statusText, url, headers: [[name, value], ...]}
//       Waits for the status line and headers. A connection or protocol failure fails the
//       command and forgets the request.
//   plugin:http|fetch_read_body {rid} -> raw bytes (application/octet-stream)
//       The next piece of the body, as it arrives. At the end: an empty body with the header
//       "x-tuvo-eof: 1"; the request is then forgotten. A failure while reading fails the command
//       and forgets the request.
//   plugin:http|fetch_cancel {rid} -> null
//       Aborts the request in any phase (closes the connection, ends a waiting fetch_send or
//       fetch_read_body with a failure) and forgets it. An unknown rid is not an error.
//   plugin:http|fetch_cancel_body {rid} -> null
//       The page no longer wants the rest of the body: as fetch_cancel.
//
// The page sees a standard `Response`: status, headers, and a body stream read piece by piece
// (only when the page reads it). An `AbortSignal` aborts it in any phase: the promise or the body
// stream fails with the signal's reason (an "AbortError"), and the plugin is told to cancel.

import type { CommandAnswer } from "./bridge";
import type { HostFetch, HostFetchInit } from "./types";

type Call = (command: string, args: Record<string, unknown>) => Promise<CommandAnswer>;

interface Head {
  status: number;
  statusText: string;
  url?: string;
  headers: [string, string][];
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function asTypeError(failure: unknown): TypeError {
  if (failure instanceof TypeError) return failure;
  if (typeof failure === "string") return new TypeError(failure);
  if (failure instanceof Error) return new TypeError(failure.message);
  const message = (failure as { message?: unknown } | null)?.message;
  return new TypeError(typeof message === "string" ? message : "The request failed.");
}

function headerPairs(init: HeadersInit | undefined): [string, string][] {
  return [...new Headers(init).entries()];
}

function isHead(value: unknown): value is Head {
  const head = value as Head | null;
  return typeof head?.status === "number" && Array.isArray(head.headers);
}

/** Rejects as soon as the signal aborts; otherwise settles as `promise` does. */
function abortable<T>(promise: Promise<T>, signal: AbortSignal | null): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(abortReason(signal));
    const onAbort = () => reject(abortReason(signal));
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

export function createHostFetch(call: Call): HostFetch {
  const callValue = async <T>(command: string, args: Record<string, unknown>) =>
    (await call(command, args)).value as T;

  return async function hostFetch(input: string | URL, init: HostFetchInit = {}): Promise<Response> {
    const signal = init.signal ?? null;
    if (signal?.aborted) throw abortReason(signal);
    if (init.body !== undefined && init.body !== null && typeof init.body !== "string") {
      throw new TypeError("hostFetch sends text bodies only.");
    }
    const request = {
      url: String(input),
      method: (init.method ?? "GET").toUpperCase(),
      headers: headerPairs(init.headers),
      body: init.body ?? null,
    };

    // The request id, once known, and whether the plugin has forgotten it already.
    let rid: number | null = null;
    let released = false;
    let cancelled = false;
    let stream: ReadableStreamDefaultController<Uint8Array> | null = null;
    const release = (command: "plugin:http|fetch_cancel" | "plugin:http|fetch_cancel_body") => {
      if (rid === null || released) return;
      released = true;
      call(command, { rid }).catch(() => {});
    };
    const onAbort = () => {
      release("plugin:http|fetch_cancel");
      if (stream && signal) {
        try {
          stream.error(abortReason(signal));
        } catch {
          // Already closed.
        }
      }
    };
    const finish = () => signal?.removeEventListener("abort", onAbort);
    signal?.addEventListener("abort", onAbort, { once: true });

    try {
      const started = callValue<number>("plugin:http|fetch", request);
      // An abort may come before the id does: cancel as soon as it arrives.
      started.then(
        (id) => {
          rid = id;
          if (signal?.aborted) release("plugin:http|fetch_cancel");
        },
        () => {},
      );
      if (typeof (await abortable(started, signal)) !== "number") {
        throw new TypeError("The app sent an answer that could not be read.");
      }
      const head = await abortable(callValue<unknown>("plugin:http|fetch_send", { rid }), signal);
      if (!isHead(head)) throw new TypeError("The app sent an answer that could not be read.");
      if (head.status < 200 || head.status > 599) {
        throw new TypeError(`The server answered with status ${head.status}.`);
      }
      const options = { status: head.status, statusText: head.statusText ?? "", headers: head.headers };

      let response: Response;
      if (NULL_BODY_STATUSES.has(head.status)) {
        release("plugin:http|fetch_cancel_body");
        finish();
        response = new Response(null, options);
      } else {
        const body = new ReadableStream<Uint8Array>(
          {
            start(controller) {
              stream = controller;
            },
            async pull(controller) {
              // Loop over empty pieces: the stream is only pulled again once something arrives.
              for (;;) {
                let answer: CommandAnswer;
                try {
                  answer = await call("plugin:http|fetch_read_body", { rid });
                } catch (failure) {
                  released = true;
                  finish();
                  if (!signal?.aborted && !cancelled) controller.error(asTypeError(failure));
                  return;
                }
                // Aborted or cancelled while this piece was on its way: the stream is done with.
                if (signal?.aborted || cancelled) return;
                const chunk = answer.value instanceof Uint8Array ? answer.value : new Uint8Array();
                const end = answer.headers.get("x-tuvo-eof") === "1";
                if (chunk.byteLength > 0) controller.enqueue(chunk);
                if (end) {
                  released = true;
                  finish();
                  controller.close();
                  return;
                }
                if (chunk.byteLength > 0) return;
              }
            },
            cancel() {
              cancelled = true;
              release("plugin:http|fetch_cancel_body");
              finish();
            },
          },
          { highWaterMark: 0 },
        );
        response = new Response(body, options);
      }
      if (head.url) Object.defineProperty(response, "url", { value: head.url });
      return response;
    } catch (failure) {
      finish();
      // Harmless when the plugin has already forgotten the request after its own failure.
      release("plugin:http|fetch_cancel");
      if (signal?.aborted) throw abortReason(signal);
      throw asTypeError(failure);
    }
  };
}

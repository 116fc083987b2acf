// The page's client of the model server's chat endpoint. It never touches the network itself: it is
// given an HTTP request function (the back end's HTTP plugin in the app, plain fetch in tests).

import { isAbortError } from '../session/abort';
import { isPlainObject } from './text';

export interface HttpRequestInit {
  method: 'POST' | 'GET';
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export interface HttpResponseLike {
  status: number;
  text(): Promise<string>;
  body?: ReadableStream<Uint8Array> | null;
}

export type HttpFetch = (url: string, init: HttpRequestInit) => Promise<HttpResponseLike>;

export const OLLAMA_BASE_URL = 'http://127.0.0.1:11434';
const KEEP_ALIVE = '10m';

export interface ChatClientOptions {
  model: string;
  fetch: HttpFetch;
  baseUrl?: string;
  temperature?: number;
  numCtx?: number;
  keepAlive?: string;
}

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export type AnswerFormat = Record<string, unknown> | 'json';

export interface ChatRequest {
  messages: readonly ChatMessage[];
  schema?: AnswerFormat;
  signal?: AbortSignal;
  onToken?: (piece: string) => void;
}

export class LlmError extends Error {
  readonly status?: number;

  constructor(message: string, status?: number) {
    super(message);
    this.name = 'LlmError';
    if (status !== undefined) this.status = status;
  }
}

/** Drops a body the page will not read, so the connection is not held open for it. */
async function discardBody(response: HttpResponseLike): Promise<void> {
  try {
    await response.body?.cancel();
  } catch {
    // Nothing to release.
  }
}

function reasonOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

async function errorText(response: HttpResponseLike, signal?: AbortSignal): Promise<string> {
  let body = '';
  try {
    body = await response.text();
  } catch (failure) {
    if (signal?.aborted || isAbortError(failure)) throw failure;
  }
  try {
    const parsed: unknown = JSON.parse(body);
    if (isPlainObject(parsed) && typeof parsed.error === 'string') return parsed.error;
  } catch {
    // Not JSON: the plain text is the message.
  }
  const trimmed = body.trim();
  return trimmed === '' ? `Ollama answered HTTP ${response.status}` : trimmed;
}

/** Reads `error` and `message.content` of one answer object (a whole answer or one streamed line). */
function readAnswerObject(parsed: unknown): { error?: string; content?: unknown } {
  if (!isPlainObject(parsed)) return {};
  const error = typeof parsed.error === 'string' ? parsed.error : undefined;
  const message = parsed.message;
  return { error, content: isPlainObject(message) ? message.content : undefined };
}

export class OllamaChatClient {
  private readonly model: string;
  private readonly fetch: HttpFetch;
  private readonly baseUrl: string;
  private readonly temperature: number;
  private readonly numCtx: number;
  private readonly keepAlive: string;

  constructor(options: ChatClientOptions) {
    this.model = options.model;
    this.fetch = options.fetch;
    this.baseUrl = (options.baseUrl ?? OLLAMA_BASE_URL).replace(/\/+$/, '');
    this.temperature = options.temperature ?? 0.1;
    this.numCtx = options.numCtx ?? 4096;
    this.keepAlive = options.keepAlive ?? KEEP_ALIVE;
  }

  /** The request body, members in the order the server expects them. */
  requestBody(messages: readonly ChatMessage[], stream: boolean, format?: AnswerFormat): string {
    const body: Record<string, unknown> = {
      model: this.model,
      messages: messages.map(({ role, content }) => ({ role, content })),
      stream,
      think: false,
      options: { temperature: this.temperature, num_ctx: this.numCtx },
      keep_alive: this.keepAlive,
    };
    if (format !== undefined) body.format = format;
    return JSON.stringify(body);
  }

  private async send(request: ChatRequest, format: AnswerFormat | undefined): Promise<HttpResponseLike> {
    const body = this.requestBody(request.messages, request.onToken !== undefined, format);
    try {
      return await this.fetch(`${this.baseUrl}/api/chat`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
        signal: request.signal,
      });
    } catch (failure) {
      if (request.signal?.aborted || isAbortError(failure)) throw failure;
      throw new LlmError(`Cannot reach Ollama: ${reasonOf(failure)}`);
    }
  }

  async chat(request: ChatRequest): Promise<string> {
    let response = await this.send(request, request.schema);
    if (response.status === 400 && request.schema !== undefined && request.schema !== 'json') {
      // Older servers reject a schema as format; plain JSON mode is the fallback.
      await discardBody(response);
      response = await this.send(request, 'json');
    }
    if (response.status < 200 || response.status > 299) {
      throw new LlmError(await errorText(response, request.signal), response.status);
    }
    if (request.onToken && response.body) return this.readStream(response.body, request.onToken);
    return this.readWhole(response);
  }

  private async readWhole(response: HttpResponseLike): Promise<string> {
    const { error, content } = readAnswerObject(JSON.parse(await response.text()));
    if (error !== undefined) throw new LlmError(error);
    if (typeof content !== 'string') throw new LlmError("Ollama's answer had no message.");
    return content;
  }

  private async readStream(body: ReadableStream<Uint8Array>, onToken: (piece: string) => void): Promise<string> {
    const reader = body.getReader();
    const decoder = new TextDecoder('utf-8');
    let pending = '';
    let result = '';
    const handleLine = (line: string): void => {
      if (line.trim() === '') return;
      const { error, content } = readAnswerObject(JSON.parse(line));
      if (error !== undefined) throw new LlmError(error);
      if (typeof content === 'string' && content !== '') {
        result += content;
        onToken(content);
      }
    };
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        pending += decoder.decode(value, { stream: true });
        const lines = pending.split('\n');
        pending = lines.pop() ?? '';
        for (const line of lines) handleLine(line);
      }
      handleLine(pending + decoder.decode());
    } catch (failure) {
      await reader.cancel().catch(() => undefined);
      throw failure;
    }
    return result;
  }
}

/** Asks a running model server to load the model and keep it loaded; the answer is not read. */
export async function sendWarmUp(fetch: HttpFetch, model: string): Promise<void> {
  const response = await fetch(`${OLLAMA_BASE_URL}/api/generate`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model, keep_alive: KEEP_ALIVE }),
  });
  await discardBody(response);
}

// Starts the stand-in model server (tests/support/model_server.py) on a port of its own choosing
// and talks to its control endpoints. Node only.

import { type ChildProcess, spawn } from 'node:child_process';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { fileURLToPath } from 'node:url';

export const MODEL_SERVER_SCRIPT = fileURLToPath(new URL('../../../../tests/support/model_server.py', import.meta.url));

export type ScriptedAnswer =
  | { kind: 'json'; value: unknown }
  | { kind: 'text'; content: string }
  | { kind: 'status'; status: number; body?: string }
  | { kind: 'error_member'; error: string }
  | { kind: 'hold' };

export interface ServerScript {
  steps?: Partial<Record<'cleanup' | 'analysis' | 'other', ScriptedAnswer[]>>;
  reject_schema?: boolean;
  models?: string[] | null;
}

export interface RecordedRequest {
  method: string;
  path: string;
  body: unknown;
  raw: string;
  disconnected: boolean;
}

export interface ModelServer {
  readonly baseUrl: string;
  readonly port: number;
  script(script: ServerScript): Promise<void>;
  requests(): Promise<RecordedRequest[]>;
  stop(): Promise<void>;
}

function firstLine(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const onData = (chunk: Buffer): void => {
      buffered += chunk.toString('utf8');
      const end = buffered.indexOf('\n');
      if (end >= 0) {
        child.stdout?.off('data', onData);
        resolve(buffered.slice(0, end).trim());
      }
    };
    child.stdout?.on('data', onData);
    child.once('exit', (code) => reject(new Error(`model server ended early (${code})`)));
    child.once('error', reject);
  });
}

export async function startModelServer(): Promise<ModelServer> {
  const child = spawn('/usr/bin/python3', [MODEL_SERVER_SCRIPT, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = Number(await firstLine(child));
  const baseUrl = `http://127.0.0.1:${port}`;
  const control = async (method: 'GET' | 'POST', path: string, body?: unknown): Promise<unknown> => {
    const response = await fetch(`${baseUrl}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  };
  const exited = new Promise<void>((resolve) => {
    if (child.exitCode !== null) resolve();
    else child.once('exit', () => resolve());
  });
  return {
    baseUrl,
    port,
    script: async (script) => {
      await control('POST', '/__script', script);
    },
    requests: async () => (await control('GET', '/__requests')) as RecordedRequest[],
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * Starts one stand-in for the file's tests and resets its script before each test. Read the
 * server through the returned getter (it exists once the tests run).
 */
export function useModelServer(): () => ModelServer {
  let server: ModelServer | undefined;
  beforeAll(async () => {
    server = await startModelServer();
  });
  afterAll(async () => {
    await server?.stop();
  });
  beforeEach(async () => {
    await server?.script({});
  });
  return () => {
    if (!server) throw new Error('the model server is not running');
    return server;
  };
}

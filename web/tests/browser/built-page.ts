// Builds the page as the executable embeds it and serves it on 127.0.0.1 the way the app's
// scheme handler does: exact paths, the security policy on the document.

import { createServer, type Server } from "node:http";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { build } from "vite";
import { webDir } from "./browser";

// The app's policy for the page (its own origin only, no inline script).
export const PAGE_POLICY =
  "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "base-uri 'self'; form-action 'none'";

export const IPC_PATH = "/__tuvo_ipc/";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

export interface BuiltPage {
  baseUrl: string;
  close(): Promise<void>;
}

export async function serveBuiltPage(): Promise<BuiltPage> {
  const outDir = await mkdtemp(join(tmpdir(), "tuvo-page-"));
  await build({
    root: webDir,
    configFile: resolve(webDir, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  const server: Server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    if (path.startsWith(IPC_PATH)) {
      // A back end that knows no command but the event broadcast: the page must cope.
      const command = decodeURIComponent(path.slice(IPC_PATH.length));
      const known = command === "plugin:event|emit";
      response
        .writeHead(known ? 200 : 400, { "content-type": "application/json", "x-tuvo-ok": known ? "1" : "0" })
        .end(JSON.stringify(known ? null : `Command ${command} not found`));
      request.resume();
      return;
    }
    const file = resolve(outDir, `.${path === "/" ? "/index.html" : path}`);
    if (!file.startsWith(outDir + sep)) {
      response.writeHead(404).end();
      return;
    }
    readFile(file).then(
      (body) => {
        const type = TYPES[extname(file)] ?? "application/octet-stream";
        const headers: Record<string, string> = { "content-type": type };
        if (type === "text/html") headers["content-security-policy"] = PAGE_POLICY;
        response.writeHead(200, headers).end(body);
      },
      () => response.writeHead(404).end(),
    );
  });
  await new Promise<void>((ready) => server.listen(0, "127.0.0.1", ready));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("the page server has no port");
  return {
    baseUrl: `http://127.0.0.1:${address.port}`,
    async close() {
      await new Promise<void>((done) => server.close(() => done()));
      await rm(outDir, { recursive: true, force: true });
    },
  };
}

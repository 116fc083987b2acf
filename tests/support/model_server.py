#!/usr/bin/python3
"""A stand-in for the local model server (Ollama's HTTP API) for tests.

It listens on 127.0.0.1 only. Start it with --port 0 to get a free port: the chosen port is the
first line it prints on stdout. Every request is recorded and can be read back; answers to
/api/chat are scripted per step (cleanup, analysis, other) and round.

Control endpoints (not part of the real API):
  GET  /__requests  every request so far: [{"method", "path", "body" (parsed JSON or null),
                    "raw" (the body text), "disconnected" (bool, for held answers)}]
  POST /__script    {"steps": {"cleanup": [answer, ...], "analysis": [...], "other": [...]},
                     "reject_schema": bool, "models": [tag, ...] or null}; resets rounds and records
  POST /__reset     forgets the script and the records

An answer is one of:
  {"kind": "json", "value": {...}}            200, the value as the message's JSON text
  {"kind": "text", "content": "..."}          200, the text as the message content
  {"kind": "status", "status": 404, "body": "..."}   that status and body (an empty body allowed)
  {"kind": "error_member", "error": "..."}    200 with an `error` member
  {"kind": "hold"}                            no answer until the client disconnects
Unscripted rounds answer a plausible default (the transcript back as the cleaned text, the
cleaned request as the task). "reject_schema" answers 400 to any request whose format is a schema
object, like servers that only know format "json". "models" limits the tags the server knows:
any other tag gets 404 "model '<tag>' not found".

Further endpoints (/api/version, /api/tags, /api/pull, ...) go in ROUTES with @route.

`serve_as_ollama(args)` runs it as the server's own program is run ("ollama serve", listening
on OLLAMA_HOST), for a stand-in executable that an installer puts in place.
"""

import argparse
import json
import os
import re
import select
import sys
import threading
from http.server import BaseHTTPRequestHandler

from stand_in_http import QuietServer, serve

ROUTES = {}


def route(method, path):
    def register(handler):
        ROUTES[(method, path)] = handler
        return handler

    return register


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.steps = {}
        self.rounds = {}
        self.reject_schema = False
        self.models = None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def next_answer(self, step):
        with self.lock:
            round_number = self.rounds.get(step, 0)
            self.rounds[step] = round_number + 1
            script = self.steps.get(step, [])
            return script[round_number] if round_number < len(script) else None


STATE = State()


def classify_step(body):
    messages = body.get("messages") if isinstance(body, dict) else None
    if isinstance(messages, list) and messages and isinstance(messages[0], dict):
        system = messages[0].get("content", "")
        if isinstance(system, str):
            if system.startswith("You clean up speech-to-text"):
                return "cleanup"
            if system.startswith("You analyse a request"):
                return "analysis"
    return "other"


def quoted_text(messages):
    """The text between the triple quotes of the last user message."""
    for message in reversed(messages):
        if message.get("role") == "user":
            found = re.search(r'"""\n(.*)\n"""', message.get("content", ""), re.S)
            return found.group(1) if found else message.get("content", "")
    return ""


def default_answer(step, body):
    messages = body.get("messages", [])
    if step == "cleanup":
        return {"kind": "json", "value": {"clean_text": quoted_text(messages)}}
    if step == "analysis":
        task = quoted_text(messages)
        return {
            "kind": "json",
            "value": {
                "task_type": "other",
                "task": task,
                "role": None,
                "context": [],
                "constraints": [],
                "output_format": None,
                "missing_info": [],
            },
        }
    return {"kind": "text", "content": "ok"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ModelServerStandIn/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        try:
            parsed = json.loads(raw) if raw else None
        except ValueError:
            parsed = None
        return raw, parsed

    def send(self, status, payload=None, text=None, content_type="application/json"):
        data = b""
        if payload is not None:
            data = json.dumps(payload).encode("utf-8")
        elif text is not None:
            data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def dispatch(self, method):
        path = self.path.split("?", 1)[0]
        raw, body = self.read_body() if method == "POST" else ("", None)
        if not path.startswith("/__"):
            entry = {"method": method, "path": path, "body": body, "raw": raw, "disconnected": False}
            STATE.record(entry)
        else:
            entry = None
        handler = ROUTES.get((method, path))
        if handler is None:
            self.send(404, text="404 page not found", content_type="text/plain")
            return
        handler(self, body if body is not None else {}, entry)

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def hold_until_disconnect(self, entry):
        """Answers nothing; returns once the client has closed its side."""
        sock = self.connection
        while True:
            readable, _, _ = select.select([sock], [], [], 0.05)
            if readable:
                try:
                    chunk = sock.recv(1024)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
        if entry is not None:
            with STATE.lock:
                entry["disconnected"] = True
        self.close_connection = True

    def stream_content(self, body, content):
        """Newline-delimited JSON, a few characters a line, without a length."""
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Connection", "close")
        self.end_headers()
        model = body.get("model")
        for start in range(0, len(content), 4):
            piece = content[start : start + 4]
            line = {"model": model, "message": {"role": "assistant", "content": piece}, "done": False}
            self.wfile.write((json.dumps(line) + "\n").encode("utf-8"))
            self.wfile.flush()
        self.wfile.write((json.dumps({"model": model, "done": True}) + "\n").encode("utf-8"))
        self.close_connection = True


def unknown_model(body):
    models = STATE.models
    return models is not None and body.get("model") not in models


@route("POST", "/api/chat")
def api_chat(handler, body, entry):
    if unknown_model(body):
        handler.send(404, {"error": "model '%s' not found" % body.get("model")})
        return
    if STATE.reject_schema and isinstance(body.get("format"), dict):
        handler.send(400, {"error": "invalid format: expected \"json\" or a valid JSON schema"})
        return
    step = classify_step(body)
    answer = STATE.next_answer(step) or default_answer(step, body)
    kind = answer.get("kind")
    if kind == "hold":
        handler.hold_until_disconnect(entry)
        return
    if kind == "status":
        handler.send(int(answer["status"]), text=answer.get("body", ""))
        return
    if kind == "error_member":
        handler.send(200, {"error": answer.get("error", "")})
        return
    content = json.dumps(answer["value"]) if kind == "json" else answer.get("content", "")
    if body.get("stream") is True:
        handler.stream_content(body, content)
        return
    handler.send(
        200,
        {
            "model": body.get("model"),
            "created_at": "2026-01-01T00:00:00Z",
            "message": {"role": "assistant", "content": content},
            "done": True,
        },
    )


@route("POST", "/api/generate")
def api_generate(handler, body, entry):
    if unknown_model(body):
        handler.send(404, {"error": "model '%s' not found" % body.get("model")})
        return
    handler.send(200, {"model": body.get("model"), "response": "", "done": True, "done_reason": "load"})


@route("GET", "/__requests")
def control_requests(handler, body, entry):
    with STATE.lock:
        handler.send(200, list(STATE.requests))


@route("POST", "/__script")
def control_script(handler, body, entry):
    with STATE.lock:
        STATE.reset()
        STATE.steps = body.get("steps") or {}
        STATE.reject_schema = body.get("reject_schema") is True
        STATE.models = body.get("models")
    handler.send(200, {"ok": True})


@route("POST", "/__reset")
def control_reset(handler, body, entry):
    with STATE.lock:
        STATE.reset()
    handler.send(200, {"ok": True})


# --- The server's own endpoints: /api/version, /api/tags, /api/pull -------------------------
#
# POST /__ollama {"version": answer, "tags": answer, "pull": answer} scripts them (each key
# optional; absent keys answer the defaults). Besides the answers above, these may be:
#   {"kind": "raw", "status": 200, "body": "<html>", "content_type": "text/html"}
#   {"kind": "ndjson", "lines": ["{...}", ...], "split": N, "end": "close" | "reset" | "stall",
#    "chunked": bool}   the lines joined by line feeds (the last one as given: add "" for a final
#                       line feed), written N bytes at a time; then an orderly end, a reset, or
#                       a stall until the client leaves
# Defaults: version "0.0.0-standin"; tags from "models" of /__script (or none); a pull that
# reports a manifest, one layer's progress and success.

OLLAMA_SCRIPT = {}
OLLAMA_LOCK = threading.Lock()
# What /api/version answers unless scripted.
VERSION = "0.0.0-standin"


def ollama_answer(key):
    with OLLAMA_LOCK:
        return OLLAMA_SCRIPT.get(key)


def send_scripted(handler, answer, entry):
    kind = answer.get("kind")
    if kind == "json":
        handler.send(int(answer.get("status", 200)), answer.get("value"))
    elif kind == "raw":
        handler.send(int(answer.get("status", 200)), text=answer.get("body", ""),
                     content_type=answer.get("content_type", "text/plain"))
    elif kind == "status":
        handler.send(int(answer["status"]), text=answer.get("body", ""))
    elif kind == "hold":
        handler.hold_until_disconnect(entry)
    elif kind == "ndjson":
        send_ndjson(handler, answer, entry)
    else:
        handler.send(500, text="unknown answer kind")


def send_ndjson(handler, answer, entry):
    import socket
    import struct

    data = "\n".join(answer.get("lines", [])).encode("utf-8")
    chunked = answer.get("chunked", True)
    handler.send_response(int(answer.get("status", 200)))
    handler.send_header("Content-Type", "application/x-ndjson")
    if chunked:
        handler.send_header("Transfer-Encoding", "chunked")
    handler.send_header("Connection", "close")
    handler.end_headers()
    split = max(1, int(answer.get("split", 65536)))
    for start in range(0, len(data), split):
        piece = data[start : start + split]
        if chunked:
            handler.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            handler.wfile.write(piece)
        handler.wfile.flush()
    end = answer.get("end", "close")
    if end == "reset":
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        handler.connection.close()
    elif end == "stall":
        handler.hold_until_disconnect(entry)
    elif chunked:
        handler.wfile.write(b"0\r\n\r\n")
    handler.close_connection = True


@route("POST", "/__ollama")
def control_ollama(handler, body, entry):
    with OLLAMA_LOCK:
        OLLAMA_SCRIPT.clear()
        OLLAMA_SCRIPT.update(body if isinstance(body, dict) else {})
    handler.send(200, {"ok": True})


@route("GET", "/api/version")
def api_version(handler, body, entry):
    answer = ollama_answer("version")
    if answer is None:
        handler.send(200, {"version": VERSION})
        return
    send_scripted(handler, answer, entry)


@route("GET", "/api/tags")
def api_tags(handler, body, entry):
    answer = ollama_answer("tags")
    if answer is None:
        models = STATE.models or []
        handler.send(200, {"models": [{"name": tag, "size": 1000} for tag in models]})
        return
    send_scripted(handler, answer, entry)


@route("POST", "/api/pull")
def api_pull(handler, body, entry):
    answer = ollama_answer("pull")
    if answer is None:
        lines = [
            json.dumps({"status": "pulling manifest"}),
            json.dumps({"status": "pulling layer", "digest": "sha256:0", "total": 100, "completed": 40}),
            json.dumps({"status": "pulling layer", "digest": "sha256:0", "total": 100, "completed": 100}),
            json.dumps({"status": "success"}),
            "",
        ]
        answer = {"kind": "ndjson", "lines": lines}
    send_scripted(handler, answer, entry)


def serve_as_ollama(args):
    """Runs as "ollama serve" does, on OLLAMA_HOST; its version names the program that was run,
    so a test can tell which installed copy answers."""
    global VERSION
    if args != ["serve"]:
        print("usage: ollama serve", file=sys.stderr)
        return 2
    host, port = os.environ.get("OLLAMA_HOST", "127.0.0.1:11434").rsplit(":", 1)
    VERSION = f"0.0.0-standin {os.path.realpath(sys.argv[0])}"
    serve(QuietServer((host, int(port)), Handler))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=11434, help="0 picks a free port")
    args = parser.parse_args()
    serve(QuietServer(("127.0.0.1", args.port), Handler))


if __name__ == "__main__":
    sys.exit(main())

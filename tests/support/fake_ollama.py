#!/usr/bin/python3
"""Stands in for the `ollama` executable in start tests.

FAKE_OLLAMA_MODE picks the behaviour: "serve" (answers /api/version on OLLAMA_HOST after
FAKE_OLLAMA_DELAY seconds), "exit" (ends at once with FAKE_OLLAMA_CODE), "signal" (kills itself
with FAKE_OLLAMA_SIGNAL), "never" (runs without listening). When FAKE_OLLAMA_RECORD is set, the
pid, the arguments, OLLAMA_HOST and every open descriptor above 2 are written there first.
"""
import http.server
import json
import os
import signal
import sys
import time

mode = os.environ.get("FAKE_OLLAMA_MODE", "serve")
record = os.environ.get("FAKE_OLLAMA_RECORD")
if record:
    fds = []
    for fd in range(3, 1024):
        try:
            os.fstat(fd)
            fds.append(fd)
        except OSError:
            pass
    with open(record, "w") as out:
        json.dump({"pid": os.getpid(), "argv": sys.argv[1:], "host": os.environ.get("OLLAMA_HOST"), "fds": fds}, out)

if mode == "exit":
    sys.exit(int(os.environ.get("FAKE_OLLAMA_CODE", "1")))
if mode == "signal":
    os.kill(os.getpid(), int(os.environ.get("FAKE_OLLAMA_SIGNAL", "9")))
    time.sleep(5)
if mode == "never":
    while True:
        time.sleep(1)

time.sleep(float(os.environ.get("FAKE_OLLAMA_DELAY", "0")))
host, port = os.environ["OLLAMA_HOST"].rsplit(":", 1)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"version": "0.0-fake"}).encode() if self.path == "/api/version" else b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.HTTPServer((host, int(port)), Handler).serve_forever()

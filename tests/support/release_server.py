#!/usr/bin/python3
"""A loopback HTTPS stand-in for the publishers' download hosts, for end-to-end tests.

It serves the files under ROOT/<host>/<path>, the host taken from the request's Host header
(without its port), so one server answers for github.com, api.github.com and the rest (an API
answer is a file whose body is JSON); the app under test reaches it through libcurl "connect to"
rules and trusts the authority that `make_authority` wrote. A request with "Range: bytes=N-"
gets the rest of the file (206), as a resumed download asks. It listens on 127.0.0.1 only; the
chosen port is the first line it prints.

  GET /__requests   every request so far: [{"method", "host", "path", "range"}]

A file whose path begins with a --slow PREFIX is sent at the given pace, so a download lasts long
enough to be seen in progress. A request whose path begins with a --redirect PREFIX is sent on to
the same path on another host (302, with a query as a signed address would have), as the release
downloads send their files on to an asset host; the files are then under ROOT/<that host>.

Use as a module for `make_authority(folder, hosts)`, or run:
  release_server.py --root ROOT --cert CERT --key KEY [--port 0] [--slow PREFIX=BYTES_PER_SECOND ...]
                    [--redirect PREFIX=HOST ...]
"""

import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from pathlib import Path
from urllib.parse import unquote, urlsplit

from stand_in_http import QuietServer, serve

REQUESTS = []
LOCK = threading.Lock()


def make_authority(folder, hosts):
    """Writes a throw-away certificate authority and a server certificate for `hosts` into
    `folder`; returns the paths (authority, certificate, key)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca_cert = folder / "ca.key", folder / "ca.pem"
    key, request, cert = folder / "server.key", folder / "server.csr", folder / "server.pem"
    extensions = folder / "server.ext"

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tuvo test authority",
            "-keyout", str(ca_key), "-out", str(ca_cert))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={hosts[0]}", "-keyout", str(key),
            "-out", str(request))
    extensions.write_text("subjectAltName=" + ",".join(f"DNS:{host}" for host in hosts) + "\n"
                          "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", str(request), "-CA", str(ca_cert), "-CAkey", str(ca_key), "-CAcreateserial",
            "-days", "2", "-extfile", str(extensions), "-out", str(cert))
    return ca_cert, cert, key


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = Path(".")
    slow = {}  # path prefix: bytes per second
    redirects = {}  # path prefix: the host that serves it

    def log_message(self, *args):
        pass

    def send_json(self, status, value):
        body = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = unquote(urlsplit(self.path).path)
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        if path == "/__requests":
            with LOCK:
                self.send_json(200, list(REQUESTS))
            return
        with LOCK:
            REQUESTS.append({"method": "GET", "host": host, "path": path, "range": self.headers.get("Range")})
        target = next((to for prefix, to in self.redirects.items() if path.startswith(prefix)), None)
        if target is not None and target != host:
            self.send_response(302)
            self.send_header("Location", f"https://{target}{urlsplit(self.path).path}?token=stand-in")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        base = (self.root / host).resolve()
        file = (base / path.lstrip("/")).resolve()
        if not str(file).startswith(str(base) + os.sep) or not file.is_file():
            self.send_json(404, {"message": "Not Found"})
            return
        data = file.read_bytes()
        start = 0
        wanted = self.headers.get("Range") or ""
        if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
            start = int(wanted[6:-1])
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(206 if start else 200)
        # API answers are files too (".../releases/latest"): a body that opens like JSON is JSON.
        content_type = "application/json" if data[:1] in (b"{", b"[") else "application/octet-stream"
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data) - start))
        if start:
            self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        self.end_headers()
        self.send_body(path, data[start:])

    def send_body(self, path, body):
        pace = next((rate for prefix, rate in self.slow.items() if path.startswith(prefix)), None)
        if pace is None:
            self.wfile.write(body)
            return
        piece = max(1, pace // 20)
        for offset in range(0, len(body), piece):
            self.wfile.write(body[offset : offset + piece])
            self.wfile.flush()
            time.sleep(piece / pace)


class Server(QuietServer):
    quiet_errors = QuietServer.quiet_errors + (ssl.SSLError,)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--slow", action="append", default=[], metavar="PREFIX=BYTES_PER_SECOND")
    parser.add_argument("--redirect", action="append", default=[], metavar="PREFIX=HOST")
    args = parser.parse_args()
    Handler.root = Path(args.root).resolve()
    for rule in args.slow:
        prefix, rate = rule.rsplit("=", 1)
        Handler.slow[prefix] = int(rate)
    for rule in args.redirect:
        prefix, host = rule.rsplit("=", 1)
        Handler.redirects[prefix] = host
    server = Server(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    serve(server)


if __name__ == "__main__":
    sys.exit(main())

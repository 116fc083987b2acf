"""The update checker in the real executable under Xvfb, from the mascot to the settings page:

- with the releases API and the release downloads on a loopback HTTPS stand-in, "Check for
  updates" finds 0.2.0, "Download and install" downloads and verifies its package, and "Install
  now" hands it to xdg-open (a stand-in on PATH) and the app quits with code 0 some 800 ms later;
- with the desktop's proxy setting pointing at a loopback stand-in that refuses, the check ends in
  its "could not reach" error.

Screenshots of the real window are kept. Nothing leaves the machine."""

import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from pathlib import Path

import harness

SOURCE = harness.SOURCE
SUPPORT = harness.SUPPORT
ARTIFACTS = harness.ARTIFACTS
sys.path.insert(0, str(SUPPORT))
import release_server  # noqa: E402

ERROR_RED = "#b3261e"
RELEASE = "quessa-studio/Tuvo/releases/download/v0.2.0"

# Where the chat page draws its buttons, in page pixels from the window's top-left corner, as
# Chromium draws the same page at the same size: the gear in the chat header, then the update
# checker's buttons with the settings scrolled to their end, where the Updates group sits above
# the Reset group whatever the groups above hold.
SETTINGS_BUTTON = (353, 47)
CHECK_BUTTON = (214, 399)
DOWNLOAD_BUTTON = (102, 437)  # an available update without notes
INSTALL_BUTTON = (75, 437)


class RefusingProxy:
    """An HTTP proxy on loopback that records each CONNECT and refuses it."""

    def __init__(self):
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(5)
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(data.split(b"\r\n", 1)[0].decode(errors="replace"))
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def stop(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def count_colour(png, colour, box):
    """Pixels close to `colour` inside box (x, y, w, h) of the screenshot."""
    x, y, w, h = box
    out = subprocess.run(
        ["convert", str(png), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-fuzz", "12%", "-fill", "black",
         "+opaque", colour, "-fill", "white", "-opaque", colour, "-format", "%[fx:mean*w*h]", "info:"],
        capture_output=True, text=True, check=True).stdout
    return float(out)


class UpdateCheckerTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="tuvo-updates-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()

    def start(self, extra_env):
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display, extra_env=extra_env)
        self.addCleanup(self.app.stop)

    def click(self, window, offset):
        x, y, _, _ = harness.window_geometry(self.display, window)
        harness.x11(self.display, "xdotool", "mousemove", str(x + offset[0]), str(y + offset[1]), "click", "1")

    def to_the_end(self, window):
        """Scrolls the settings to their end with the mouse wheel."""
        x, y, w, h = harness.window_geometry(self.display, window)
        harness.x11(self.display, "xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                    "click", "--repeat", "40", "--delay", "15", "5")
        harness.wait_for_still(self.display, window, what="the settings to scroll to their end")

    def press_button(self, window, offset):
        self.to_the_end(window)
        self.click(window, offset)

    def open_settings(self):
        """Clicks the mascot to open the chat panel, then its settings; answers the chat window."""
        self.app.wait_for_line(r"page loaded in chat: tuvo://localhost/index.html")
        self.app.wait_for_line(r"first-run setup state: found")
        mascot = harness.wait_until(lambda: harness.visible_windows(self.display), 10)[0]
        mx, my, mw, mh = harness.window_geometry(self.display, mascot)
        harness.x11(self.display, "xdotool", "mousemove", str(mx + mw // 2), str(my + mh // 2), "click", "1")
        windows = harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2 and
                                     harness.visible_windows(self.display), 10)
        self.assertTrue(windows, "a click on the mascot opens the chat panel")
        chat = next(w for w in windows if harness.window_geometry(self.display, w)[2:] == (420, 560))
        harness.wait_for_still(self.display, chat, what="the chat panel's entrance")
        before = harness.picture(self.display, chat)
        self.click(chat, SETTINGS_BUTTON)
        harness.wait_for_change(self.display, chat, before, what="the settings to open")
        return chat

    def served(self, releases, ca, path):
        """Whether the releases stand-in has answered a request for `path`."""
        context = ssl.create_default_context(cafile=str(ca))
        context.check_hostname = False
        url = f"https://127.0.0.1:{releases.port}/__requests"
        with urllib.request.urlopen(url, timeout=5, context=context) as answer:
            return any(entry["path"] == path for entry in json.load(answer))

    def test_check_download_and_install(self):
        package = os.urandom(3_000_000)
        root = self.work / "www"
        (root / "github.com" / RELEASE).mkdir(parents=True)
        (root / "github.com" / RELEASE / "tuvo_0.2.0_amd64.deb").write_bytes(package)
        api = root / "api.github.com/repos/quessa-studio/Tuvo/releases"
        api.mkdir(parents=True)
        (api / "latest").write_text(json.dumps({
            "tag_name": "v0.2.0",
            "html_url": "https://github.com/quessa-studio/Tuvo/releases/tag/v0.2.0",
            "draft": False,
            "prerelease": False,
            "body": None,
            "assets": [{
                "name": "tuvo_0.2.0_amd64.deb",
                "size": len(package),
                "browser_download_url": f"https://github.com/{RELEASE}/tuvo_0.2.0_amd64.deb",
                "digest": "sha256:" + hashlib.sha256(package).hexdigest(),
            }],
        }))
        ca, cert, key = release_server.make_authority(self.work / "tls", ["github.com", "api.github.com"])
        releases = harness.StandIn(SUPPORT / "release_server.py", "--root", root, "--cert", cert, "--key", key)
        self.addCleanup(releases.stop)
        # xdg-open records what it was given, the bytes' digest and when, as the desktop's
        # software installer would take the package over.
        opener_dir = self.work / "bin"
        opener_dir.mkdir()
        record = self.work / "opened.txt"
        (opener_dir / "xdg-open").write_text(
            "#!/bin/sh\n"
            f"printf '%s %s %s' \"$1\" \"$(sha256sum < \"$1\" | cut -d' ' -f1)\" \"$(date +%s.%N)\" > '{record}.tmp'\n"
            f"mv '{record}.tmp' '{record}'\n")
        (opener_dir / "xdg-open").chmod(0o755)
        rule = f"127.0.0.1:{releases.port}"
        self.start({
            "TUVO_E2E_CONNECT_TO": f"api.github.com:443:{rule},github.com:443:{rule}",
            "TUVO_E2E_CA_FILE": str(ca),
            "PATH": f"{opener_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
        })
        chat = self.open_settings()

        self.press_button(chat, CHECK_BUTTON)
        harness.wait_until(lambda: self.served(releases, ca, "/repos/quessa-studio/Tuvo/releases/latest"), 15,
                           "the update check to ask for the latest release")
        harness.wait_for_still(self.display, chat, what="the found update to be shown", changes=3)
        self.to_the_end(chat)
        harness.screenshot(self.display, ARTIFACTS / "updates-available.png")
        self.press_button(chat, DOWNLOAD_BUTTON)
        installer = self.home.data_dir / "updates/tuvo-update.deb"
        self.assertTrue(harness.wait_until(installer.exists, 30), "\n".join(self.app.lines[-30:]))
        self.to_the_end(chat)
        harness.screenshot(self.display, ARTIFACTS / "updates-ready.png")
        self.assertEqual(installer.read_bytes(), package)

        self.press_button(chat, INSTALL_BUTTON)
        self.assertTrue(harness.wait_until(record.exists, 10), "\n".join(self.app.lines[-30:]))
        self.app.proc.wait(10)
        ended = time.time()
        path, digest, opened_at = record.read_text().split(" ")
        self.assertEqual(path, str(installer))
        self.assertEqual(digest, hashlib.sha256(package).hexdigest())
        self.assertEqual(self.app.proc.returncode, 0)
        self.assertGreaterEqual(ended - float(opened_at), 0.75)
        self.app.wait_for_line(r"update installer opened; quitting so it can replace Tuvo")

    def test_check_for_updates_without_a_way_out_shows_the_error(self):
        proxy = RefusingProxy()
        self.addCleanup(proxy.stop)
        address = f"http://127.0.0.1:{proxy.port}"
        self.start({"https_proxy": address, "HTTPS_PROXY": address, "no_proxy": ""})
        chat = self.open_settings()
        self.press_button(chat, CHECK_BUTTON)
        harness.wait_until(lambda: proxy.requests, 15, "the update check to ask the proxy")
        shot = ARTIFACTS / "updates-check-error.png"
        box = harness.window_geometry(self.display, chat)

        def error_drawn():
            self.to_the_end(chat)
            harness.screenshot(self.display, shot)
            return count_colour(shot, ERROR_RED, box) > 150

        harness.wait_until(error_drawn, 20)
        self.assertEqual(proxy.requests[:1], ["CONNECT api.github.com:443 HTTP/1.1"])
        self.assertGreater(count_colour(shot, ERROR_RED, box), 150, "the error line is drawn in the error colour")


if __name__ == "__main__":
    harness.main()

"""The update checker in the real executable under Xvfb: from the mascot to the settings page,
"Check for updates" asks the releases API through the desktop's proxy setting, which points at a
loopback stand-in that refuses, so the check ends in its "could not reach" error; a screenshot of
the real window is kept. Nothing leaves the machine."""

import socket
import subprocess
import threading
import time
import unittest
from pathlib import Path

import harness

SOURCE = Path(__file__).resolve().parents[2]
ARTIFACTS = SOURCE / "artifacts" / "e2e"
ERROR_RED = "#b3261e"

# Where the chat page draws its buttons, in page pixels from the window's top-left corner, as
# the browser test draws the same page at the same size (artifacts/screenshots/updates-idle.png).
SETTINGS_BUTTON = (352, 47)
CHECK_BUTTON = (216, 114)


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
        self.desktop = harness.Desktop(compositor=True)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        self.proxy = RefusingProxy()
        address = f"http://127.0.0.1:{self.proxy.port}"
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display,
                                extra_env={"https_proxy": address, "HTTPS_PROXY": address, "no_proxy": ""})

    def tearDown(self):
        self.app.stop()
        self.proxy.stop()
        self.desktop.close()

    def click(self, window, offset):
        x, y, _, _ = harness.window_geometry(self.display, window)
        harness.x11(self.display, "xdotool", "mousemove", str(x + offset[0]), str(y + offset[1]), "click", "1")

    def test_check_for_updates_without_a_way_out_shows_the_error(self):
        self.app.wait_for_line(r"page loaded in chat: tuvo://localhost/index.html")
        self.app.wait_for_line(r"first-run setup state: found")
        mascot = harness.wait_until(lambda: harness.visible_windows(self.display), 10)[0]
        mx, my, mw, mh = harness.window_geometry(self.display, mascot)
        harness.x11(self.display, "xdotool", "mousemove", str(mx + mw // 2), str(my + mh // 2), "click", "1")
        windows = harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2 and
                                     harness.visible_windows(self.display), 10)
        self.assertTrue(windows, "a click on the mascot opens the chat panel")
        chat = next(w for w in windows if harness.window_geometry(self.display, w)[2:] == (420, 560))
        time.sleep(0.8)
        self.click(chat, SETTINGS_BUTTON)
        time.sleep(0.8)
        self.click(chat, CHECK_BUTTON)
        harness.wait_until(lambda: self.proxy.requests, 15)
        time.sleep(1.0)

        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        shot = ARTIFACTS / "updates-check-error.png"
        harness.x11(self.display, "import", "-window", "root", str(shot))
        self.assertEqual(self.proxy.requests[:1], ["CONNECT api.github.com:443 HTTP/1.1"])
        box = harness.window_geometry(self.display, chat)
        self.assertGreater(count_colour(shot, ERROR_RED, box), 150, "the error line is drawn in the error colour")


if __name__ == "__main__":
    harness.main()

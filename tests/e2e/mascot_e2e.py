"""The real mascot window under a compositor against the page's own drawing of the same state
(Chromium with a fake host): after the display state changes, the window shows the new state
alone, with nothing left of the frames before it."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy

import harness

SOURCE = harness.SOURCE
ARTIFACTS = harness.ARTIFACTS
SIZE = 184
# Engines lay text out a pixel or two apart: each pixel may match one up to this far away.
SHIFT = 3
# Past this difference of a channel a pixel has no match; past this share of such pixels the
# window shows something the page does not (measured: under 0.6% when the two agree, about 20%
# when an earlier bubble shows through the asleep one).
TOLERANCE = 12
MOST_UNMATCHED = 0.01


def save_rgb(pixels, png):
    data = numpy.clip(pixels, 0, 255).astype(numpy.uint8).tobytes()
    subprocess.run(["convert", "-size", f"{pixels.shape[1]}x{pixels.shape[0]}", "-depth", "8", "rgb:-", str(png)],
                   input=data, check=True)


def unmatched(a, b):
    """The pixels of `a` that differ by more than TOLERANCE from every pixel of `b` within SHIFT."""
    best = numpy.full(a.shape[:2], numpy.inf)
    padded = numpy.pad(b, ((SHIFT, SHIFT), (SHIFT, SHIFT), (0, 0)), mode="edge")
    for dy in range(-SHIFT, SHIFT + 1):
        for dx in range(-SHIFT, SHIFT + 1):
            moved = padded[SHIFT + dy:SHIFT + dy + a.shape[0], SHIFT + dx:SHIFT + dx + a.shape[1]]
            best = numpy.minimum(best, numpy.abs(a - moved).max(axis=2))
    return int((best > TOLERANCE).sum())


def page_drawings(folder):
    """The page's drawings of every display state, as the browser tests make them: Chromium, a
    fake host, no motion, a transparent background."""
    npx = shutil.which("npx")
    if npx is None:
        raise unittest.SkipTest("npx is not on PATH")
    env = dict(os.environ, TUVO_SCREENSHOTS_DIR=str(folder))
    done = subprocess.run([npx, "vitest", "run", "--config", "vitest.browser.config.ts",
                           "tests/browser/views.browser.test.ts", "-t", "the mascot in Chromium draws"],
                          cwd=SOURCE / "web", env=env, capture_output=True, text=True, timeout=180)
    if done.returncode != 0:
        raise AssertionError("the page's drawings failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])


class MascotPixelsTest(unittest.TestCase):
    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.drawings = Path(tempfile.mkdtemp(prefix="tuvo-mascot-"))
        self.addCleanup(shutil.rmtree, self.drawings, ignore_errors=True)
        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        # Still, so that the window and the page can be caught in the same frame.
        (self.home.data_dir / "settings.json").write_text(
            '{"settings": {"summon": {"mode": "chord"}, "appearance": {"animations": false}}}')
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(self.app.stop)

    def mascot_still(self, what):
        harness.wait_for_still(self.display, self.mascot, what=f"the mascot to hold still {what}")

    def mascot_changed(self, before, what):
        harness.wait_for_change(self.display, self.mascot, before, what=f"the mascot to be drawn anew {what}")

    def capture(self, name):
        """The mascot window's pixels as the screen shows them, and the background around it."""
        x, y, width, height = harness.window_geometry(self.display, self.mascot)
        self.assertEqual((width, height), (SIZE, SIZE))
        shot = self.drawings / f"{name}-screen.png"
        harness.screenshot(self.display, shot)
        screen = harness.rgba(shot)[:, :, :3]
        return screen[y:y + SIZE, x:x + SIZE], screen[y - 4, x + 4]

    def compare(self, state, window, background):
        drawn = harness.rgba(self.drawings / f"mascot-{state}.png")
        alpha = drawn[:, :, 3:4] / 255.0
        page = drawn[:, :, :3] * alpha + background * (1 - alpha)
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        save_rgb(window, ARTIFACTS / f"mascot-{state}-window.png")
        save_rgb(page, ARTIFACTS / f"mascot-{state}-page.png")
        limit = MOST_UNMATCHED * SIZE * SIZE
        extra, missing = unmatched(window, page), unmatched(page, window)
        self.assertLessEqual(extra, limit, f"{state}: {extra} pixels of the window are not on the page")
        self.assertLessEqual(missing, limit, f"{state}: {missing} pixels of the page are not in the window")

    def test_each_state_shows_alone_as_the_page_draws_it(self):
        self.app.wait_for_line(r"page loaded in mascot")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 15)
        self.assertEqual(len(windows), 1, "only the mascot is shown")
        self.mascot = windows[0]
        page_drawings(self.drawings)
        self.mascot_still("after its page loaded")

        # Asleep, then idle over it, then asleep again over idle: each change redraws the bubble.
        before = harness.picture(self.display, self.mascot)
        harness.press(self.display, "ctrl+shift+y")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 15),
                        "the chord did not open the chat panel\n" + "\n".join(self.app.lines[-30:]))
        self.mascot_changed(before, "once the chat panel opened")
        idle = self.capture("idle")
        before = harness.picture(self.display, self.mascot)
        harness.press(self.display, "Escape")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 1, 15),
                        "Escape did not hide the chat panel\n" + "\n".join(self.app.lines[-30:]))
        self.mascot_changed(before, "once the chat panel was hidden")
        asleep = self.capture("asleep")
        self.compare("idle", *idle)
        self.compare("asleep", *asleep)


if __name__ == "__main__":
    harness.main()

"""The real windows on a desktop without a compositor (openbox alone, a coloured desktop): the
transparent windows are cut to what their page draws, so the desktop shows around the mascot and
around the chat panel's card instead of black, through every pose of the mascot's endless
animations and on its first still paint alike. A compositor started later takes the cut off (it
blends the clear pixels itself); once it stops, the cut comes back."""

import json
import sys
import time
import unittest

import harness

DESKTOP = "#3a6ea5"
DESKTOP_RGB = (0x3A, 0x6E, 0xA5)
# A channel this far off still counts as the same colour.
CLOSE = 8
# Darker than anything the page draws (its darkest ink is #2b2220): what a clear pixel left
# inside the cut shows.
DARK = 24
# While a pose changes, the frame on the screen and its cut may differ by a thin seam for a
# moment (measured: at most 17 pixels of the mascot's window, over 16 runs); a cut that lags
# the waving hand shows 60 to 100, a patch left unpainted 800.
FRAME_WORTH = 30
# The mascot's longest endless animation (bob-wave, 5 s) runs through all its poses in this
# time: screenshots over it meet each of them.
CYCLE_S = 5.2


def near(pixel, rgb):
    return all(abs(float(c) - v) <= CLOSE for c, v in zip(pixel, rgb))


def dark(pixels):
    """How many of the pixels are near black."""
    return int((pixels.max(axis=-1) < DARK).sum())


def shaped(display, window):
    """Whether the X server holds a bounding shape for the window (it is cut)."""
    out = harness.x11(display, "xwininfo", "-shape", "-id", window).stdout
    if "shape extents" not in out and "No window shape defined" not in out:
        raise AssertionError("xwininfo did not describe the shape:\n" + out)
    return "No window shape defined" not in out


def outside(width, height, inset):
    """Points near each corner of a window."""
    return [(inset, inset), (width - 1 - inset, inset), (inset, height - 1 - inset),
            (width - 1 - inset, height - 1 - inset)]


def mascot_check(pixels, _desktop):
    height, width = pixels.shape[:2]
    problems = [f"mascot corner {p} is {pixels[p[1], p[0]]}, not the desktop"
                for p in outside(width, height, 2) if not near(pixels[p[1], p[0]], DESKTOP_RGB)]
    # The figure stands at the bottom centre, 96 pixels tall.
    centre = pixels[height - 48, width // 2]
    if near(centre, DESKTOP_RGB) or dark(centre):
        problems.append(f"the mascot's centre is {centre}, not the figure")
    return problems


def chat_check(pixels, _desktop):
    height, width = pixels.shape[:2]
    # The card sits 8 pixels inside the window, with rounded corners and a faint shadow.
    frame = outside(width, height, 2) + [(3, height // 2), (width - 4, height // 2), (width // 2, 3),
                                         (width // 2, height - 4)]
    problems = [f"chat frame {p} is {pixels[p[1], p[0]]}, not the desktop"
                for p in frame if not near(pixels[p[1], p[0]], DESKTOP_RGB)]
    centre = pixels[height // 2, width // 2]
    if near(centre, DESKTOP_RGB) or dark(centre):
        problems.append(f"the chat panel's centre is {centre}, not its card")
    return problems


def corners_check(pixels, desktop):
    """Under a compositor, which paints the desktop its own way: the corners show it."""
    height, width = pixels.shape[:2]
    return [f"corner {p} is {pixels[p[1], p[0]]}, not the desktop {desktop}"
            for p in outside(width, height, 2) if not near(pixels[p[1], p[0]], desktop)]


class ShapeTest(unittest.TestCase):
    """With the mascot's animations on (the default)."""

    animations = True

    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = harness.Desktop(window_manager=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        done = harness.x11(self.display, "xsetroot", "-solid", DESKTOP)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.home.complete_setup()
        # The chord opens the chat panel.
        settings = {"summon": {"mode": "chord"}}
        if not self.animations:
            settings["appearance"] = {"animations": False}
        (self.home.data_dir / "settings.json").write_text(json.dumps({"settings": settings}))
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(self.app.stop)
        self.tag = "shape" if self.animations else "shape-still"

    def log(self):
        return "\n".join(self.app.lines[-30:])

    def screen(self, name):
        """A screenshot into artifacts/e2e/ as (its pixels, the desktop's colour as the screen
        shows it far from the windows)."""
        path = harness.ARTIFACTS / f"{self.tag}-{name}.png"
        harness.screenshot(self.display, path)
        pixels = harness.rgba(path)[:, :, :3]
        return pixels, tuple(float(c) for c in pixels[10, 10])

    def part(self, pixels, window):
        x, y, width, height = harness.window_geometry(self.display, window)
        return pixels[y:y + height, x:x + width]

    def screen_until(self, name, checks, timeout=20):
        """Screenshots the desktop until every window passes its check (window id -> function
        of its pixels and of the desktop's colour, answering what is wrong); fails with the
        last problems at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            pixels, desktop = self.screen(name)
            problems = [p for window, check in checks.items() for p in check(self.part(pixels, window), desktop)]
            if not problems or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        self.assertEqual(problems, [], f"{name}\n{self.log()}")

    def darkest(self, name):
        """The most near-black pixels of the mascot's window in screenshots taken one after the
        other for a whole animation cycle (time passes on purpose: every pose is to be seen);
        the screenshot with the most is kept."""
        worst = -1
        latest, kept = (harness.ARTIFACTS / f"{self.tag}-{name}{suffix}.png" for suffix in ("-latest", ""))
        end = time.monotonic() + CYCLE_S
        while time.monotonic() < end:
            pixels, _ = self.screen(f"{name}-latest")
            count = dark(self.part(pixels, self.mascot))
            if count > worst:
                worst = count
                latest.replace(kept)
        latest.unlink(missing_ok=True)
        return worst

    def test_windows_take_the_shape_of_what_their_page_draws_until_a_compositor_runs(self):
        self.app.wait_for_line(r"page loaded in mascot")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 15)
        self.assertEqual(len(windows), 1, "only the mascot is shown")
        self.mascot = mascot = windows[0]
        harness.wait_until(lambda: shaped(self.display, mascot), 15, "the mascot to be cut")
        self.screen_until("mascot", {mascot: mascot_check})
        black = {"fresh start": self.darkest("mascot")}

        harness.press(self.display, "ctrl+shift+y")
        shown = harness.wait_until(lambda: [w for w in harness.visible_windows(self.display) if w != mascot], 15)
        self.assertTrue(shown, "the chord did not open the chat panel\n" + self.log())
        chat = shown[0]
        harness.wait_until(lambda: shaped(self.display, chat), 15, "the chat panel to be cut")
        self.screen_until("chat", {mascot: mascot_check, chat: chat_check})
        black["summoned"] = self.darkest("summoned")

        # A compositor blends the clear pixels: the windows are whole again, the desktop still
        # shows through them.
        compositor = harness.Compositor(self.display)
        self.addCleanup(compositor.stop)
        harness.wait_until(lambda: not shaped(self.display, mascot) and not shaped(self.display, chat), 15,
                           "the cut to go under a compositor")
        self.screen_until("composited", {mascot: corners_check, chat: corners_check})
        composited = self.darkest("composited")

        compositor.stop()
        harness.wait_until(lambda: shaped(self.display, mascot) and shaped(self.display, chat), 15,
                           "the cut to come back when the compositor stopped")
        self.screen_until("after-compositor", {mascot: mascot_check, chat: chat_check})
        black["after the compositor"] = self.darkest("after-compositor")

        print(f"near-black pixels of the mascot: {black}, under a compositor {composited}", file=sys.stderr)
        # Under the compositor the near-black pixels are the mascot's own drawing.
        too_dark = {when: count for when, count in black.items() if count > composited + FRAME_WORTH}
        self.assertEqual(too_dark, {}, f"near-black pixels of the mascot: {black}, under a compositor "
                                       f"{composited} (screenshots in {harness.ARTIFACTS}/{self.tag}-*.png)")


class StillShapeTest(ShapeTest):
    """With the mascot's animations off: its first paint is also its last."""

    animations = False


if __name__ == "__main__":
    harness.main()

"""The real windows on a desktop without a compositor (openbox alone, a coloured desktop): the
transparent windows are cut to what their page draws, so the desktop shows around the mascot and
around the chat panel's card instead of black squares. A compositor started later takes the cut
off (it blends the clear pixels itself); once it stops, the cut comes back."""

import time
import unittest

import harness

DESKTOP = "#3a6ea5"
DESKTOP_RGB = (0x3A, 0x6E, 0xA5)
# A channel this far off still counts as the same colour.
CLOSE = 8
# Near-black pixels the mascot's own drawing may have (its dark outline); a black square is
# most of the window.
MOST_BLACK = 0.03


def near(pixel, rgb):
    return all(abs(float(c) - v) <= CLOSE for c, v in zip(pixel, rgb))


def black(pixel):
    return max(float(c) for c in pixel) < 24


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


class ShapeTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop(window_manager=True)
        self.display, self.home = self.desktop.display, self.desktop.home
        done = harness.x11(self.display, "xsetroot", "-solid", DESKTOP)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.home.complete_setup()
        # The chord opens the chat panel; the figure keeps its endless animations.
        (self.home.data_dir / "settings.json").write_text('{"settings": {"summon": {"mode": "chord"}}}')
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.compositor = None

    def tearDown(self):
        self.app.stop()
        if self.compositor:
            self.compositor.stop()
        self.desktop.close()

    def log(self):
        return "\n".join(self.app.lines[-30:])

    def screen_until(self, name, checks, timeout=20):
        """Screenshots the desktop into artifacts/e2e/NAME until every window passes its check
        (window id -> function of its pixels and of the desktop's colour as the screen shows it
        far from the windows, answering what is wrong); fails with the last problems at the
        deadline."""
        deadline = time.monotonic() + timeout
        while True:
            path = harness.ARTIFACTS / name
            harness.screenshot(self.display, path)
            screen = harness.rgba(path)[:, :, :3]
            desktop = tuple(float(c) for c in screen[10, 10])
            problems = []
            for window, check in checks.items():
                x, y, width, height = harness.window_geometry(self.display, window)
                problems += check(screen[y:y + height, x:x + width], desktop)
            if not problems or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        self.assertEqual(problems, [], f"{name}\n{self.log()}")

    @staticmethod
    def mascot_check(pixels, _desktop):
        height, width = pixels.shape[:2]
        problems = [f"mascot corner {p} is {pixels[p[1], p[0]]}, not the desktop"
                    for p in outside(width, height, 2) if not near(pixels[p[1], p[0]], DESKTOP_RGB)]
        # The figure stands at the bottom centre, 96 pixels tall.
        centre = pixels[height - 48, width // 2]
        if near(centre, DESKTOP_RGB) or black(centre):
            problems.append(f"the mascot's centre is {centre}, not the figure")
        dark = float((pixels.max(axis=2) < 24).mean())
        if dark > MOST_BLACK:
            problems.append(f"{dark:.1%} of the mascot window is black")
        return problems

    @staticmethod
    def chat_check(pixels, _desktop):
        height, width = pixels.shape[:2]
        # The card sits 8 pixels inside the window, with rounded corners and a faint shadow.
        frame = outside(width, height, 2) + [(3, height // 2), (width - 4, height // 2), (width // 2, 3),
                                             (width // 2, height - 4)]
        problems = [f"chat frame {p} is {pixels[p[1], p[0]]}, not the desktop"
                    for p in frame if not near(pixels[p[1], p[0]], DESKTOP_RGB)]
        centre = pixels[height // 2, width // 2]
        if near(centre, DESKTOP_RGB) or black(centre):
            problems.append(f"the chat panel's centre is {centre}, not its card")
        return problems

    @staticmethod
    def corners_check(pixels, desktop):
        """Under a compositor, which paints the desktop its own way: the corners show it."""
        height, width = pixels.shape[:2]
        return [f"corner {p} is {pixels[p[1], p[0]]}, not the desktop {desktop}"
                for p in outside(width, height, 2) if not near(pixels[p[1], p[0]], desktop)]

    def test_windows_take_the_shape_of_their_page_until_a_compositor_runs(self):
        self.app.wait_for_line(r"page loaded in mascot")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 15)
        self.assertEqual(len(windows), 1, "only the mascot is shown")
        mascot = windows[0]
        self.assertTrue(harness.wait_until(lambda: shaped(self.display, mascot), 15), "the mascot is not cut")
        self.screen_until("shape-mascot.png", {mascot: self.mascot_check})

        harness.press(self.display, "ctrl+shift+y")
        shown = harness.wait_until(lambda: [w for w in harness.visible_windows(self.display) if w != mascot], 15)
        self.assertTrue(shown, "the chord did not open the chat panel\n" + self.log())
        chat = shown[0]
        self.assertTrue(harness.wait_until(lambda: shaped(self.display, chat), 15), "the chat panel is not cut")
        self.screen_until("shape-chat.png", {mascot: self.mascot_check, chat: self.chat_check})

        # A compositor blends the clear pixels: the windows are whole again, the desktop still
        # shows through them.
        self.compositor = harness.Compositor(self.display)
        self.assertTrue(harness.wait_until(
            lambda: not shaped(self.display, mascot) and not shaped(self.display, chat), 15),
            "the cut stayed under a compositor")
        self.screen_until("shape-composited.png", {mascot: self.corners_check, chat: self.corners_check})

        self.compositor.stop()
        self.compositor = None
        self.assertTrue(harness.wait_until(
            lambda: shaped(self.display, mascot) and shaped(self.display, chat), 15),
            "the cut did not come back when the compositor stopped")
        self.screen_until("shape-after-compositor.png", {mascot: self.mascot_check, chat: self.chat_check})


if __name__ == "__main__":
    harness.main()

"""The real tuvo executable under Xvfb: start-up, window placement, the stored mascot
position, a second start handing over to the first, a clean exit, an end with the X server, a
start while another program holds Y, Hold-Y with the default settings, and the tray icon in an
XEmbed system tray."""

import os
import shutil
import subprocess
import time
import unittest

import harness


class AppStartTest(unittest.TestCase):
    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = harness.Desktop()
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        if not self._testMethodName.endswith("_without_setup"):
            self.home.complete_setup()
        if self._testMethodName.endswith("_with_fifo_stores"):
            for name in ("settings.json", "vocabulary.json"):
                os.mkfifo(self.home.data_dir / name, 0o600)
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(self.app.stop)

    def test_start_places_the_mascot_and_hides_the_chat(self):
        match = self.app.wait_for_line(r"windows created; mascot at \((-?\d+), (-?\d+)\)")
        x, y = int(match.group(1)), int(match.group(2))
        self.assertEqual((x, y), (1920 - 184 - 24, (1080 - 184) // 2))
        self.app.wait_for_line(r"page loaded in mascot: tuvo://localhost/index.html")
        self.app.wait_for_line(r"page loaded in chat: tuvo://localhost/index.html")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 10)
        self.assertEqual(len(windows), 1, "only the mascot is shown")
        gx, gy, gw, gh = harness.window_geometry(self.display, windows[0])
        self.assertEqual((gx, gy, gw, gh), (x, y, 184, 184))
        time.sleep(0.5)  # a position stored at start-up would be written by now
        self.assertFalse((self.home.data_dir / "window-state.json").exists(),
                         "nothing is stored at start-up")

    def test_windows_carry_the_hand_icon(self):
        self.app.wait_for_line(r"windows created")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 10)
        # xprop draws a 32 x 32 icon as text: the window switcher gets the same pixels.
        out = harness.x11(self.display, "xprop", "-id", windows[0], "_NET_WM_ICON").stdout
        self.assertIn("Icon (32 x 32):", out)

    def test_first_start_opens_the_chat_without_setup(self):
        self.app.wait_for_line(r"windows created")
        windows = harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2 and
                                     harness.visible_windows(self.display), 20)
        self.assertTrue(windows, "the chat panel opens for the first-run setup")

    def test_a_moved_mascot_is_remembered(self):
        self.app.wait_for_line(r"windows created")
        windows = harness.wait_until(lambda: harness.visible_windows(self.display), 10)
        harness.x11(self.display, "xdotool", "windowmove", windows[0], "300", "200")
        path = self.home.data_dir / "window-state.json"
        stored = harness.wait_until(lambda: (harness.read_json(path) or {}).get("mascot_position"), 5)
        self.assertEqual(stored, {"x": 300, "y": 200})

    def test_a_second_start_hands_over_and_exits(self):
        self.app.wait_for_line(r"windows created")
        env = self.home.env(self.display)
        second = subprocess.run([harness.TUVO, "--summon"], env=env, capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertNotIn("windows created", second.stdout)
        self.app.wait_for_line(r"a second Tuvo was started; bringing the first one forward")

    def test_start_and_exit_with_fifo_stores(self):
        # FIFOs where the settings and the word list are stored are not waited on.
        self.app.wait_for_line(r"cannot read .*settings.json: it is a FIFO, not a regular file")
        self.app.wait_for_line(r"windows created")
        self.assertEqual(self.app.stop(), 0, "\n".join(self.app.lines[-30:]))

    def test_sigterm_exits_cleanly(self):
        self.app.wait_for_line(r"windows created")
        self.assertEqual(self.app.stop(), 0, "\n".join(self.app.lines[-30:]))

    def test_the_app_takes_its_last_steps_when_its_x_server_ends(self):
        # A logout ends the X server under the app: it ends its own way (stores written, the
        # model server it started stopped) instead of being cut off where it stands.
        self.app.wait_for_line(r"windows created")
        self.display.__exit__(None, None, None)
        self.app.wait_for_line(r"the X display has gone; the app ends with it")
        self.assertTrue(harness.wait_until(lambda: self.app.proc.poll() is not None, 10), "the app outlived its display")
        self.assertEqual(self.app.proc.returncode, 1)


class BusyYTest(unittest.TestCase):
    """Another program holds the Y grab for the whole start: the windows come up all the same,
    and once the hook has given up, the chord stands in; an exit meanwhile does not wait for it."""

    def setUp(self):
        self.desktop = harness.Desktop()
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        grab = harness.KeyGrab(self.display, "y")
        self.addCleanup(grab.stop)

    def test_an_exit_during_the_start_ends_its_tries(self):
        app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(app.stop)
        app.wait_for_line(r"keyboard permissions: accessibility=true")
        app.wait_for_line(r"windows created")
        self.assertEqual(app.stop(), 0, "\n".join(app.lines[-40:]))
        asked = next(i for i, line in enumerate(app.lines) if "a signal asked the app to end" in line)
        late = [line for line in app.lines[asked:] if "chord" in line]
        self.assertEqual(late, [], "the exit waited for the summon keys' tries\n" + "\n".join(app.lines[-40:]))

    def test_the_windows_come_up_while_another_program_holds_y(self):
        app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(app.stop)
        self.assertTrue(harness.wait_until(lambda: harness.visible_windows(self.display), 30),
                        "the mascot did not come up\n" + "\n".join(app.lines[-40:]))
        app.wait_for_line(r"windows created")
        app.wait_for_line(r"long-press hook unavailable \(another program holds the Y key\); using the chord fallback")
        app.wait_for_line(r"summon chord registered")
        harness.press(self.display, "ctrl+shift+y")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 15),
                        "the chord fallback did not open the chat panel\n" + "\n".join(app.lines[-40:]))


class HoldYTest(harness.AppOnDesktop):
    """Default settings: the summon key is Hold-Y, and it works without a fallback notice."""

    def log(self):
        return "\n".join(self.app.lines[-40:])

    def test_holding_y_opens_the_chat(self):
        self.app.wait_for_line(r"page loaded in chat")
        self.app.wait_for_line(r"keyboard permissions: accessibility=true, input monitoring=true")
        # The pages have started: they asked for the setup state and let Hold-Y run.
        self.app.wait_for_line(r"hold-Y resumed")
        harness.wait_for_still(self.display, harness.visible_windows(self.display)[0], what="the mascot to be drawn")
        for unwanted in ("long-press hook unavailable", "chord fallback", "Hold-Y is unavailable",
                         "summon chord registered"):
            self.assertFalse(any(unwanted in line for line in self.app.lines), f"{unwanted!r} in\n{self.log()}")
        self.assertEqual(len(harness.visible_windows(self.display)), 1, "only the mascot is shown")

        # A tap is typing, not a summon.
        harness.x11(self.display, "xdotool", "key", "y")
        time.sleep(1)  # a tap taken for a summon would have shown by now
        self.assertEqual(len(harness.visible_windows(self.display)), 1, "a tap of Y does not summon")

        harness.x11(self.display, "xdotool", "keydown", "y", "sleep", "0.5", "keyup", "y")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 15),
                        "holding Y did not open the chat panel\n" + self.log())
        self.app.wait_for_line(r"summon fired \(long press\)")
        harness.wait_for_chat_still(self.display, "the chat panel's entrance")
        self.screenshot("hold-y-chat.png")
        fired = [line for line in self.app.lines if "summon fired" in line]
        self.assertEqual(len(fired), 1, self.log())
        self.assertFalse(any("Hold-Y is unavailable" in line for line in self.app.lines), self.log())


class XEmbedTrayTest(unittest.TestCase):
    """A desktop with an XEmbed system tray and no StatusNotifier host (openbox and tint2): the
    tray icon sits in the tray, opens its menu on either button, its choices reach the app, and
    GTK reports nothing amiss on the way."""

    def setUp(self):
        if shutil.which("tint2") is None:
            self.fail("tint2 is not installed (scripts/setup installs it)")
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = harness.Desktop(window_manager=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        panel = subprocess.Popen(harness.dies_with_test(["tint2"]), env=self.home.env(self.display),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(harness.stop_process, panel)
        harness.wait_until(lambda: self.windows("--classname", "tint2"), 20, "tint2 to show its panel")
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(self.app.stop)

    def log(self):
        return "\n".join(self.app.lines[-40:])

    def windows(self, *search):
        return harness.x11(self.display, "xdotool", "search", "--onlyvisible", *search).stdout.split()

    def tray_icon(self):
        """The app's icon in the tray: its one small window."""
        small = [w for w in harness.visible_windows(self.display) if harness.window_geometry(self.display, w)[2] <= 64]
        return small[0] if len(small) == 1 else None

    def panels(self):
        return [w for w in harness.visible_windows(self.display) if w != self.icon]

    def open_menu(self, button):
        """Clicks the tray icon; answers the menu's geometry once it shows."""
        before = set(self.windows("--class", "Tuvo"))
        x, y, width, height = harness.window_geometry(self.display, self.icon)
        harness.x11(self.display, "xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click",
                    str(button))
        menu = harness.wait_until(lambda: [w for w in self.windows("--class", "Tuvo") if w not in before], 10)
        self.assertTrue(menu, f"button {button} on the tray icon opened no menu\n{self.log()}")
        return harness.window_geometry(self.display, menu[0])

    def test_the_tray_menu_toggles_the_chat_without_gtk_criticals(self):
        self.app.wait_for_line(r"page loaded in chat")
        self.icon = harness.wait_until(self.tray_icon, 20)
        self.assertTrue(self.icon, "the tray icon did not show in the tray\n" + self.log())
        self.assertTrue(harness.wait_until(lambda: len(self.panels()) == 1, 10), "only the mascot is shown")

        # A primary click and the keys choose "Show / Hide" (the first entry).
        self.open_menu(1)
        harness.press(self.display, "Down", "Return")
        self.assertTrue(harness.wait_until(lambda: len(self.panels()) == 2, 15),
                        "Show / Hide did not open the chat panel\n" + self.log())

        # A secondary click and the mouse on the first entry hide it again.
        x, y, width, height = self.open_menu(3)
        harness.x11(self.display, "xdotool", "mousemove", str(x + width // 2), str(y + height // 8), "click", "1")
        self.assertTrue(harness.wait_until(lambda: len(self.panels()) == 1, 15),
                        "Show / Hide did not hide the chat panel\n" + self.log())

        criticals = [line for line in self.app.lines if "-CRITICAL" in line]
        self.assertEqual(criticals, [], self.log())


if __name__ == "__main__":
    harness.main()

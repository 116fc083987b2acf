"""The real tuvo executable's background listener under Xvfb: it opens the closed app with
"--summon" on the summon chord, leaves the keys to the app while it runs, takes them back when
the app quits, and a second listener ends at once; holding Y opens the closed app too, also
after the listener's program file was replaced, while a listener whose program was removed lets
go of Y and ends; a listener ends with its X server, so the next session's listener takes over;
the app registers the listener once and, quitting with none running, starts exactly one; the
listener stays a small process: no child, no web engine, no GTK, no thread per core."""

import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import harness

SOURCE = harness.SOURCE
ARTIFACTS = harness.ARTIFACTS
ENTRY = ".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop"
# What windows need, and what a process that only listens never maps: GTK and GDK, the web engine
# and its JavaScript engine, the graphics stack, and tuvo's window system module.
WINDOW_LIBRARIES = re.compile(r"/(libgtk-3|libgdk-3|libwebkit2gtk|libjavascriptcoregtk|libEGL|libGL|libgbm"
                              r"|libtuvo-gtk)[^/]*\.so|/dri/")
# The main thread, the listener's loop, the Hold-Y hook's two threads, the chord's grab thread, and
# one short thread per opening of the app.
MOST_THREADS = 6


class ListenerTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()

    def start(self, *args):
        proc = harness.Tuvo(harness.TUVO, self.home, self.display, args=args)
        self.addCleanup(proc.stop)
        return proc

    def chord_mode(self, chord="CommandOrControl+Shift+Y"):
        (self.home.data_dir / "settings.json").write_text(
            json.dumps({"settings": {"summon": {"mode": "chord", "chord": chord}}}))

    def key(self, *keys):
        harness.press(self.display, *keys)

    def summoned_apps(self):
        return [pid for pid, argv in harness.tuvo_processes(self.home).items() if argv[1:] == ["--summon"]]

    def count(self, proc, text):
        return sum(1 for line in proc.lines if text in line)

    def wait_for_opened_app(self, listener, screenshot):
        """The listener opens the closed app with "--summon", its chat panel comes up and the
        listener rests; answers the opened app's pid."""
        listener.wait_for_line(r"summon while Tuvo is closed; opening Tuvo")
        opened = harness.wait_until(self.summoned_apps, 20)
        self.assertEqual(len(opened), 1, harness.tuvo_processes(self.home))
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 30),
                        "the opened app did not summon its chat panel")
        listener.wait_for_line(r"Tuvo is running; summon listener resting")
        harness.wait_for_chat_still(self.display, "the opened app's chat panel to be drawn")
        harness.screenshot(self.display, ARTIFACTS / screenshot)
        return opened

    def session(self):
        """A new X server (with its window manager) for the same home, as a new login brings;
        answers its display. Ending the display ends the session, as a logout does."""
        display = harness.XDisplay().__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        window_manager = harness.WindowManager(display, self.home)
        self.addCleanup(window_manager.stop)
        return display

    def summon_mode(self, mode):
        (self.home.data_dir / "settings.json").write_text(json.dumps({"settings": {"summon": {"mode": mode}}}))

    def register_listener(self, program=None):
        """Runs the app (of `program`, else the one under test) once so it registers its
        listener, then ends both: later starts of the app find the registration unchanged and
        leave a running listener alone."""
        app = harness.Tuvo(str(program or harness.TUVO), self.home, self.display)
        self.addCleanup(app.stop)
        harness.wait_for_registration(app, self.home)
        self.assertEqual(app.stop(), 0)
        harness.stop_tuvo_processes(self.home)
        self.assertFalse(harness.listeners(self.home))

    def test_the_chord_opens_the_closed_app_and_the_keys_change_hands(self):
        self.chord_mode()
        self.register_listener()
        listener = self.start("--summon-listener")
        listener.wait_for_line(r"summon listener started")
        listener.wait_for_line(r"\[app_lib::listener::run\] summon listener: listening for the shortcut")

        second = subprocess.run([harness.TUVO, "--summon-listener"], env=self.home.env(self.display),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("summon listener already running; this copy exits", second.stdout)
        self.assertEqual(list(harness.listeners(self.home)), [listener.proc.pid], "the first keeps running")

        # Closed app: the chord opens it with "--summon", and the chat panel comes up.
        self.key("ctrl+shift+y")
        opened = self.wait_for_opened_app(listener, "listener-opened-app.png")

        # Quitting the opened app: the listener binds again; no second listener is started.
        os.kill(opened[0], signal.SIGTERM)
        quit_at = time.monotonic()
        self.assertTrue(harness.wait_until(lambda: not self.summoned_apps(), 15))
        self.assertTrue(harness.wait_until(
            lambda: self.count(listener, "summon listener: listening for the shortcut") == 2, 5))
        print(f"keys back with the listener {time.monotonic() - quit_at:.2f} s after asking the app to quit")
        self.assertEqual(list(harness.listeners(self.home)), [listener.proc.pid])

        # The app started by hand owns the keys while it runs; the listener holds no grab.
        app = self.start()
        app.wait_for_line(r"summon chord registered")
        app.wait_for_line(r"page loaded in mascot")
        self.assertTrue(harness.wait_until(
            lambda: self.count(listener, "Tuvo is running; summon listener resting") == 2, 5))
        self.key("ctrl+shift+y")
        app.wait_for_line(r"summon fired \(chord\)")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 15))
        time.sleep(0.5)  # a listener that took the chord too would have said so by now
        self.assertEqual(self.count(listener, "summon while Tuvo is closed"), 1, "the app took the chord itself")

        # Quit through the app's own command: the listener opens it again on the next chord.
        self.assertEqual(app.stop(), 0)
        self.assertTrue(harness.wait_until(
            lambda: self.count(listener, "summon listener: listening for the shortcut") == 3, 5))
        self.key("ctrl+shift+y")
        self.assertTrue(harness.wait_until(lambda: self.count(listener, "summon while Tuvo is closed") == 2, 10),
                        "the summon right after the app quit was held back")
        self.assertEqual(len(harness.wait_until(self.summoned_apps, 20)), 1)

    def test_holding_y_opens_the_closed_app_and_a_tap_still_types(self):
        self.register_listener()
        listener = self.start("--summon-listener")
        listener.wait_for_line(r"summon listener: Accessibility granted: true")
        listener.wait_for_line(r"summon listener: listening for Hold-Y")
        self.assertFalse(any("Hold-Y unavailable" in line for line in listener.lines), "\n".join(listener.lines))

        harness.x11(self.display, "xdotool", "key", "y")
        time.sleep(1)  # a tap taken for a summon would have shown by now
        self.assertEqual(self.count(listener, "summon while Tuvo is closed"), 0, "a tap of Y does not summon")

        harness.x11(self.display, "xdotool", "keydown", "y", "sleep", "0.5", "keyup", "y")
        self.wait_for_opened_app(listener, "listener-hold-y-opened-app.png")
        self.assertEqual(self.count(listener, "summon while Tuvo is closed"), 1)

    def assert_small(self, listener, binding):
        pid = listener.proc.pid
        self.assertEqual(harness.child_processes(pid), [], f"{binding}: the listener started a child process")
        window_files = sorted(f for f in harness.mapped_files(pid) if WINDOW_LIBRARIES.search(f))
        self.assertEqual(window_files, [], f"{binding}: the listener maps what windows need")
        threads = harness.thread_names(pid)
        self.assertLessEqual(len(threads), MOST_THREADS, f"{binding}: threads {threads}")

    def test_the_listener_maps_no_web_engine_or_gtk_and_starts_no_child(self):
        listener = self.start("--summon-listener")
        listener.wait_for_line(r"summon listener: listening for Hold-Y")
        self.assert_small(listener, "Hold-Y")

        self.chord_mode()
        listener.wait_for_line(r"summon listener: listening for the shortcut")
        self.assert_small(listener, "chord")
        self.assertIn("tuvo-key-hook", harness.thread_names(listener.proc.pid), "the hook's threads are kept")

    def test_after_its_program_is_replaced_holding_y_opens_the_program_installed_now(self):
        # A program of its own, replaced in place while the listener runs, as a package upgrade
        # does it. The build's run path is absolute, so the copy finds the speech engine too.
        program = self.home.root / "bin" / "tuvo"
        program.parent.mkdir()
        shutil.copy2(harness.TUVO, program)
        self.register_listener(program)
        listener = harness.Tuvo(str(program), self.home, self.display, args=("--summon-listener",))
        self.addCleanup(listener.stop)
        listener.wait_for_line(r"summon listener: listening for Hold-Y")

        shutil.copy2(harness.TUVO, program.with_name("tuvo.new"))
        os.replace(program.with_name("tuvo.new"), program)
        self.assertEqual(os.readlink(f"/proc/{listener.proc.pid}/exe"), f"{program} (deleted)")

        harness.hold(self.display, "y", 0.5)
        opened = self.wait_for_opened_app(listener, "listener-replaced-program-opened-app.png")
        self.assertEqual(os.readlink(f"/proc/{opened[0]}/exe"), str(program), "the program installed now")
        self.assertFalse(any("cannot open Tuvo" in line or "cannot find Tuvo" in line for line in listener.lines))

        # The opened app finds the registration unchanged and its listener's program gone: that
        # listener makes way for one of the program installed now.
        self.assertTrue(harness.wait_until(lambda: listener.proc.poll() is not None, 30),
                        "the listener of the replaced program still runs")
        fresh = harness.wait_until(lambda: list(harness.listeners(self.home)), 15)
        self.assertEqual(len(fresh), 1, harness.tuvo_processes(self.home))
        self.assertEqual(os.readlink(f"/proc/{fresh[0]}/exe"), str(program))

    def test_after_its_program_is_removed_the_listener_lets_go_of_y_and_ends(self):
        program = self.home.root / "bin" / "tuvo"
        program.parent.mkdir()
        shutil.copy2(harness.TUVO, program)
        listener = harness.Tuvo(str(program), self.home, self.display, args=("--summon-listener",))
        self.addCleanup(listener.stop)
        listener.wait_for_line(r"summon listener: listening for Hold-Y")

        program.unlink()  # as removing the package does
        harness.hold(self.display, "y", 1.5)
        self.assertTrue(harness.wait_until(lambda: listener.proc.poll() is not None, 10),
                        "the listener of a removed program still runs:\n" + "\n".join(listener.lines[-10:]))
        self.assertEqual(listener.proc.returncode, 0)
        listener.wait_for_line(r"summon listener: Tuvo was removed; the listener ends")
        self.assertFalse(harness.listeners(self.home))
        grab = harness.KeyGrab(self.display, "y")  # fails while anyone still holds Y
        grab.stop()

    def test_a_listener_ends_with_its_x_server_so_the_next_session_summons_with_hold_y(self):
        # Logging out ends the session's X server while the user's processes may stay; the same
        # home logs in again on a new one. Whether the chord or Hold-Y is bound, the listener ends.
        self.register_listener()
        for mode, listening in (("chord", "listening for the shortcut"), ("longpress-y", "listening for Hold-Y")):
            self.summon_mode(mode)
            ended = self.session()
            listener = harness.Tuvo(harness.TUVO, self.home, ended, args=("--summon-listener",))
            self.addCleanup(listener.stop)
            listener.wait_for_line(rf"summon listener: {listening}")
            ended.__exit__(None, None, None)
            self.assertTrue(harness.wait_until(lambda: listener.proc.poll() is not None, 10),
                            f"{mode}: the listener outlived its X server:\n" + "\n".join(listener.lines[-10:]))
            self.assertEqual(listener.proc.returncode, 1, mode)
            self.assertFalse(harness.listeners(self.home), mode)

        # One started for the ended display (a late autostart, an app's exit handover) takes no lock.
        stale = subprocess.run([harness.TUVO, "--summon-listener"], env=self.home.env(ended), capture_output=True,
                               text=True, timeout=30)
        self.assertEqual(stale.returncode, 1, stale.stdout + stale.stderr)
        self.assertIn("cannot open the X display", stale.stderr)

        display = self.session()
        listener = harness.Tuvo(harness.TUVO, self.home, display, args=("--summon-listener",))
        self.addCleanup(listener.stop)
        listener.wait_for_line(r"summon listener: listening for Hold-Y")
        harness.hold(display, "y", 1.5)
        listener.wait_for_line(r"summon while Tuvo is closed; opening Tuvo")
        self.assertEqual(len(harness.wait_until(self.summoned_apps, 20)), 1)
        listener.wait_for_line(r"Tuvo is running; summon listener resting", 30)

        # This session ends too, and with it the app it opened: nothing of this home's Tuvo stays.
        display.__exit__(None, None, None)
        harness.wait_until(lambda: not harness.tuvo_processes(self.home), 20,
                           lambda: f"the session's Tuvo to end; left running: {harness.tuvo_processes(self.home)}")

    def test_the_app_registers_one_listener_and_quitting_starts_one_when_none_runs(self):
        app = self.start()
        harness.wait_for_registration(app, self.home)
        entry = self.home.root / ENTRY
        self.assertEqual(entry.read_text().count("\nExec="), 1)
        self.assertIn(f"\nExec={harness.TUVO} --summon-listener\n", entry.read_text())
        self.assertIn(f"\nTryExec={harness.TUVO}\n", entry.read_text(), "the session skips it once it is gone")
        first = harness.wait_until(lambda: list(harness.listeners(self.home)), 10)
        self.assertEqual(len(first), 1)
        written = entry.stat()

        # A second run finds the entry unchanged and the listener running.
        self.assertEqual(app.stop(), 0)
        time.sleep(0.5)  # a listener ended by the exit would be gone by now
        self.assertEqual(list(harness.listeners(self.home)), first, "the exit left the running listener alone")
        app = self.start()
        harness.wait_for_registration(app, self.home)
        again = entry.stat()
        self.assertEqual((again.st_ino, again.st_mtime_ns), (written.st_ino, written.st_mtime_ns),
                         "the unchanged entry was not written again")
        self.assertEqual(list(harness.listeners(self.home)), first)

        # With no listener running, quitting starts one, and only one.
        os.kill(first[0], signal.SIGTERM)
        self.assertTrue(harness.wait_until(lambda: not harness.listeners(self.home), 10))
        self.assertEqual(app.stop(), 0)
        started = harness.wait_until(lambda: list(harness.listeners(self.home)), 10)
        self.assertEqual(len(started), 1, "quitting started a listener")
        self.assertNotEqual(started, first)
        time.sleep(2.0)  # a second listener started late would run by now
        self.assertEqual(list(harness.listeners(self.home)), started, "still exactly one")
        lock = self.home.data_dir / "summon-listener.lock"
        self.assertEqual(lock.read_text(), f"{started[0]}\n", "it wrote its pid into its lock")
        log = self.home.data_dir / "logs" / "summon-listener.log"
        harness.wait_until(lambda: log.exists() and "listening for Hold-Y" in log.read_text(), 10,
                           lambda: f"the listener to log to its own file:\n{harness.listener_log(self.home)}")


if __name__ == "__main__":
    harness.main()

"""The settings in the real executable: open them from the chat panel, switch the summon mode
to a keyboard shortcut, record a new shortcut with XTest keys and save. settings.json holds
it, the new shortcut summons Tuvo (and Escape puts it away again), and the old summon keys no
longer do. A change saved right before the session ends (a SIGTERM to Tuvo's whole process
group, the web engine's helpers with it) is kept, and the next start follows it. Screenshots of
the real window are kept beside the page's Chromium screenshots."""

import subprocess
import time

import harness


class SettingsTest(harness.AppOnDesktop):
    def key(self, *keys):
        harness.press(self.display, *keys, delay_ms=80)

    def windows_shown(self, count, timeout=15):
        return harness.wait_until(lambda: len(harness.visible_windows(self.display)) == count, timeout)

    def log_count(self, text):
        return sum(text in line for line in self.app.lines)

    def settled(self, what, focused=False):
        """Waits until the chat panel holds still after `what`."""
        harness.wait_for_chat_still(self.display, f"{what} (the chat panel to hold still)", focused=focused)

    def open_settings_and_choose_a_shortcut(self):
        """Summons the chat panel, opens its settings and picks "A keyboard shortcut" as the
        summon mode; the focus is left on the summon mode."""
        self.app.wait_for_line(r"page loaded in chat")
        self.app.wait_for_line(r"page loaded in mascot")
        # A second start summons the first, whatever key summons it.
        subprocess.run([harness.TUVO, "--summon"], env=self.home.env(self.display), capture_output=True, timeout=30)
        self.assertTrue(self.windows_shown(2), "the chat panel did not open\n" + "\n".join(self.app.lines[-30:]))
        self.settled("the chat panel's entrance", focused=True)

        # The gear is the first control of the chat layout.
        self.key("Tab", "Return")
        self.app.wait_for_line(r"hold-Y paused for Settings", timeout=10)
        self.settled("the settings to open")
        self.screenshot("settings-open.png")

        # Back arrow, then the summon mode: the arrow key picks "A keyboard shortcut".
        self.key("Tab", "Tab", "Down")
        self.settled("the shortcut recorder to follow the summon mode")

    def test_record_a_new_chord_and_summon_with_it(self):
        self.open_settings_and_choose_a_shortcut()
        # The recorder's Change button follows the mode; recording releases the chords.
        self.key("Tab", "Return")
        self.settled("the shortcut recorder to start recording")
        self.screenshot("settings-recording.png")
        self.key("ctrl+alt+k")
        self.settled("the recorder to show the new shortcut")

        # Microphone, language model, the three boxes of General, then Save.
        self.key("Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return")
        settings_path = self.home.data_dir / "settings.json"
        summon = harness.wait_until(
            lambda: ((harness.read_json(settings_path) or {}).get("settings") or {}).get("summon"), 10)
        self.settled("the saved settings to be shown")
        self.screenshot("settings-saved.png")
        self.assertEqual(summon, {"chord": "CommandOrControl+Alt+K", "mode": "chord", "threshold_ms": 400},
                         "\n".join(self.app.lines[-30:]))

        # Escape hides the panel; the new chord summons Tuvo, and Escape hides it again.
        self.key("Escape")
        self.assertTrue(self.windows_shown(1), "Escape did not hide the chat panel")
        fired = self.log_count("summon fired")
        self.key("ctrl+alt+k")
        self.assertTrue(self.windows_shown(2), "the new chord did not summon Tuvo\n" + "\n".join(self.app.lines[-30:]))
        self.assertEqual(self.log_count("summon fired (chord)"), 1)
        self.settled("the chat panel's entrance", focused=True)
        self.screenshot("settings-summoned-by-new-chord.png")
        self.key("Escape")
        self.assertTrue(self.windows_shown(1, timeout=5), "Escape did not hide the panel the new chord summoned")

        # The old ways no longer summon Tuvo: neither holding Y nor the old chord.
        harness.hold(self.display, "y", 0.8)
        self.key("ctrl+shift+y")
        time.sleep(2)  # a summon by an old key would have shown by now
        self.assertEqual(len(harness.visible_windows(self.display)), 1, "an old summon key still summons Tuvo")
        self.assertEqual(self.log_count("summon fired"), fired + 1, "\n".join(self.app.lines[-30:]))

    def test_a_change_saved_right_before_the_session_ends_is_kept(self):
        self.open_settings_and_choose_a_shortcut()
        registered = self.log_count("summon chord registered")
        # The recorder's Change button, microphone, language model, the three boxes of General,
        # then Save.
        self.key("Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return")
        # The session ends as soon as the save has put the chord in place; it writes the file next.
        harness.wait_until(lambda: self.log_count("summon chord registered") > registered, 10,
                           lambda: "the save to put the chord in place\n" + "\n".join(self.app.lines[-30:]))
        self.assertEqual(self.app.end_session(), 0, "\n".join(self.app.lines[-30:]))

        stored = harness.read_json(self.home.data_dir / "settings.json") or {}
        self.assertEqual((stored.get("settings") or {}).get("summon"),
                         {"chord": "CommandOrControl+Shift+Y", "mode": "chord", "threshold_ms": 400})
        again = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(again.stop)
        again.wait_for_line(r"settings loaded: summon mode Chord")
        again.wait_for_line(r"summon chord registered")

    def test_about_page_loads_the_licence_list(self):
        self.app.wait_for_line(r"page loaded in chat")
        self.app.wait_for_line(r"page loaded in mascot")
        subprocess.run([harness.TUVO, "--summon"], env=self.home.env(self.display), capture_output=True, timeout=30)
        self.assertTrue(self.windows_shown(2), "the chat panel did not open")
        self.settled("the chat panel's entrance", focused=True)
        # The About button follows the gear; then the search field and a search.
        self.key("Tab", "Tab", "Return")
        self.settled("the About page to load the licence list")
        self.screenshot("about.png")
        self.key("Tab", "Tab")
        harness.x11(self.display, "xdotool", "type", "--delay", "60", "webkit")
        self.settled("the licence list to show what the search found")
        self.key("Tab", "Return")
        self.settled("the licence found to open")
        self.screenshot("about-searched-open.png")
        self.assertTrue(self.app.proc.poll() is None, "tuvo ended")


if __name__ == "__main__":
    harness.main()

"""The chat panel hears the first key after every summon, in the real executable, on a bare X
display and under a window manager: Escape right after a summon hides the panel, and Y right
after a summon starts a recording, however often the panel was hidden and summoned before."""

import subprocess
import time

import harness

SOURCE = harness.SOURCE


class SummonKeysTest(harness.AppOnDesktop):
    def app_env(self):
        subprocess.run(["/usr/bin/python3", str(SOURCE / "tests/support/speech_models/make_speech_models.py"),
                        str(self.home.data_dir / "models"), "--text", "hello again"], check=True,
                       stdout=subprocess.DEVNULL)
        wav = self.home.root / "speech.wav"
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", str(wav), "synth", "0.7", "sine", "440",
                        "vol", "0.3", ":", "synth", "5", "sine", "440", "vol", "0"], check=True)
        return {"TUVO_AUDIO_FILE": str(wav)}

    def log(self):
        return "\n".join(self.app.lines[-40:])

    def log_count(self, text):
        return sum(text in line for line in self.app.lines)

    def start(self):
        self.app.wait_for_line(r"page loaded in chat")
        self.app.wait_for_line(r"page loaded in mascot")
        self.mascot = harness.wait_until(lambda: harness.visible_windows(self.display), 10)[0]
        # The pages have started: they asked for the setup state and let Hold-Y run.
        self.app.wait_for_line(r"hold-Y resumed")
        harness.wait_for_still(self.display, self.mascot, what="the mascot to be drawn")

    def summon(self):
        problem = harness.summon_by_holding_y(self.display, self.app, self.mascot)
        self.assertIsNone(problem, f"{problem}\n{self.log()}")

    def panel_hidden(self, timeout=5):
        return harness.wait_until(lambda: harness.visible_windows(self.display) == [self.mascot], timeout)

    def test_escape_right_after_each_summon_hides_the_panel(self):
        self.start()
        for summons in range(1, 4):
            self.summon()
            harness.press(self.display, "Escape")
            self.assertTrue(self.panel_hidden(), f"one Escape did not hide the panel after summon {summons}\n"
                            + self.log())

    def test_y_right_after_a_later_summon_starts_a_recording(self):
        self.start()
        self.summon()
        harness.press(self.display, "Escape")
        self.assertTrue(self.panel_hidden(), "Escape did not hide the panel\n" + self.log())

        self.summon()
        harness.press(self.display, "y")
        self.assertTrue(harness.wait_until(lambda: self.log_count("recording from a test file") == 1, 10),
                        "the first Y after the second summon did not start a recording\n" + self.log())
        time.sleep(1.5)  # on purpose: the shot shows the recording under way, not its first frame
        self.screenshot(f"summoned-again-recording{'-openbox' if self.window_manager else ''}.png")
        # Escape stops the recording and leaves the panel open; the next one hides it.
        harness.press(self.display, "Escape")
        self.app.wait_for_line(r"speech recognition ended", timeout=15)
        time.sleep(1)  # a panel hidden by that Escape would be gone by now
        self.assertEqual(len(harness.visible_windows(self.display)), 2, "Escape during a recording hid the panel\n"
                         + self.log())
        harness.press(self.display, "Escape")
        self.assertTrue(self.panel_hidden(), "Escape did not hide the panel after the recording\n" + self.log())


class SummonKeysUnderOpenboxTest(SummonKeysTest):
    window_manager = True


if __name__ == "__main__":
    harness.main()

"""The main road in the real executable with its default settings: summon by holding Y, record a
WAV file as the microphone with the generated speech models, stop, and get a prompt from the
stand-in model server; the savings are stored and a screenshot of the screen is kept. Escape
puts the panel away, and the next summon's first Y starts the next session."""

import json
import subprocess
import time
import unittest
import urllib.request

import harness

SOURCE = harness.SOURCE
ARTIFACTS = harness.ARTIFACTS
FINAL_TEXT = "move the friday demo to tuesday"


def write_speech_wav(path):
    """Three loud tone bursts the streaming test model hears as words, then silence."""
    parts = []
    for _ in range(3):
        parts += ["synth", "0.7", "sine", "440", "vol", "0.3", ":", "synth", "0.5", "sine", "440", "vol", "0", ":"]
    parts += ["synth", "2.5", "sine", "440", "vol", "0"]
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", str(path), *parts], check=True)


class ModelServer(harness.StandIn):
    def __init__(self, port=11434):
        super().__init__(SOURCE / "tests/support/model_server.py", "--port", port)

    def requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/__requests", timeout=5) as answer:
            return json.load(answer)


class MainRoadTest(unittest.TestCase):
    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        models = self.home.data_dir / "models"
        subprocess.run(["/usr/bin/python3", str(SOURCE / "tests/support/speech_models/make_speech_models.py"),
                        str(models), "--text", FINAL_TEXT], check=True)
        self.wav = self.home.root / "speech.wav"
        write_speech_wav(self.wav)
        self.server = ModelServer()
        self.addCleanup(self.server.stop)
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display, extra_env={"TUVO_AUDIO_FILE": str(self.wav)})
        self.addCleanup(self.app.stop)

    def screenshot(self, name):
        harness.screenshot(self.display, ARTIFACTS / name)

    def key(self, *keys):
        harness.press(self.display, *keys)

    def test_speak_and_get_a_prompt(self):
        self.app.wait_for_line(r"windows created")
        self.mascot = harness.wait_until(lambda: harness.visible_windows(self.display), 10)[0]
        # The mascot page warms the language model once it runs.
        self.assertTrue(harness.wait_until(
            lambda: any(r["path"] == "/api/generate" for r in self.server.requests()), 30),
            "the mascot page did not warm the model\n" + "\n".join(self.app.lines[-30:]))

        self.summon()
        self.key("y")
        self.app.wait_for_line(r"stt|recogni|audio", timeout=15)
        time.sleep(4.5)  # the WAV plays in real time: this long, and its words are recorded
        self.screenshot("recording.png")
        self.key("y")

        savings = self.wait_for_prompts(1)
        harness.wait_for_chat_still(self.display, "the prompt to be revealed")
        self.screenshot("main-road.png")
        self.assertTrue(savings, "no savings were recorded\n" + self.log())
        self.assertEqual(savings["prompts"], 1)

        chats = [r["body"] for r in self.server.requests() if r["path"] == "/api/chat"]
        self.assertGreaterEqual(len(chats), 2, "the cleanup and the analysis both ran")
        cleanup_text = json.dumps(chats[0])
        self.assertIn(FINAL_TEXT, cleanup_text, "the final pass's text went to the cleanup")

        # Escape puts the panel away; the next summon's first Y starts the next session.
        self.key("Escape")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 1, 5),
                        "Escape did not hide the panel after the prompt\n" + self.log())
        recordings = sum("recording from a test file" in line for line in self.app.lines)
        self.summon()
        self.key("y")
        self.assertTrue(harness.wait_until(
            lambda: sum("recording from a test file" in line for line in self.app.lines) == recordings + 1, 10),
            "the first Y after the next summon did not start a recording\n" + self.log())
        time.sleep(4.5)  # the WAV plays in real time: this long, and its words are recorded
        self.key("y")
        savings = self.wait_for_prompts(2)
        self.assertEqual((savings or {}).get("prompts"), 2, "the second session made no prompt\n" + self.log())

    def log(self):
        return "\n".join(self.app.lines[-40:])

    def summon(self):
        problem = harness.summon_by_holding_y(self.display, self.app, self.mascot)
        self.assertIsNone(problem, f"{problem}\n{self.log()}")

    def wait_for_prompts(self, count):
        """The stored savings once they count this many prompts (None after 90 s)."""
        path = self.home.data_dir / "savings.json"

        def savings():
            found = (harness.read_json(path) or {}).get("savings") or {}
            return found if found.get("prompts", 0) >= count else None

        return harness.wait_until(savings, 90)


if __name__ == "__main__":
    harness.main()

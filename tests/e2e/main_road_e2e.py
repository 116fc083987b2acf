"""The main road in the real executable with its default settings: summon by holding Y, record a
WAV file as the microphone with the generated speech models, stop, and get a prompt from the
stand-in model server; the savings are stored and a screenshot of the screen is kept."""

import json
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path

import harness

SOURCE = Path(__file__).resolve().parents[2]
ARTIFACTS = SOURCE / "artifacts" / "e2e"
FINAL_TEXT = "move the friday demo to tuesday"


def write_speech_wav(path):
    """Three loud tone bursts the streaming test model hears as words, then silence."""
    parts = []
    for _ in range(3):
        parts += ["synth", "0.7", "sine", "440", "vol", "0.3", ":", "synth", "0.5", "sine", "440", "vol", "0", ":"]
    parts += ["synth", "2.5", "sine", "440", "vol", "0"]
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", str(path), *parts], check=True)


class ModelServer:
    def __init__(self, port=11434):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(SOURCE / "tests/support/model_server.py"), "--port", str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().strip())

    def requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/__requests", timeout=5) as answer:
            return json.load(answer)

    def stop(self):
        harness.stop_process(self.proc)


class MainRoadTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop(compositor=True)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        models = self.home.data_dir / "models"
        subprocess.run(["/usr/bin/python3", str(SOURCE / "tests/support/speech_models/make_speech_models.py"),
                        str(models), "--text", FINAL_TEXT], check=True)
        self.wav = self.home.root / "speech.wav"
        write_speech_wav(self.wav)
        self.server = ModelServer()
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display, extra_env={"TUVO_AUDIO_FILE": str(self.wav)})

    def tearDown(self):
        self.app.stop()
        self.server.stop()
        self.desktop.close()

    def screenshot(self, name):
        harness.screenshot(self.display, ARTIFACTS / name)

    def key(self, *keys):
        harness.press(self.display, *keys)

    def test_speak_and_get_a_prompt(self):
        self.app.wait_for_line(r"windows created")
        # The mascot page warms the language model once it runs.
        self.assertTrue(harness.wait_until(
            lambda: any(r["path"] == "/api/generate" for r in self.server.requests()), 30),
            "the mascot page did not warm the model\n" + "\n".join(self.app.lines[-30:]))

        harness.x11(self.display, "xdotool", "keydown", "y", "sleep", "0.5", "keyup", "y")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 15),
                        "holding Y did not open the chat panel\n" + "\n".join(self.app.lines[-30:]))
        self.app.wait_for_line(r"summon fired \(long press\)")
        time.sleep(0.5)

        self.key("y")
        self.app.wait_for_line(r"stt|recogni|audio", timeout=15)
        time.sleep(4.5)
        self.screenshot("recording.png")
        self.key("y")

        savings_path = self.home.data_dir / "savings.json"
        savings = harness.wait_until(lambda: (harness.read_json(savings_path) or {}).get("savings"), 90)
        time.sleep(2)  # the prompt is revealed step by step
        self.screenshot("main-road.png")
        self.assertTrue(savings, "no savings were recorded\n" + "\n".join(self.app.lines[-40:]))
        self.assertEqual(savings["prompts"], 1)

        chats = [r["body"] for r in self.server.requests() if r["path"] == "/api/chat"]
        self.assertGreaterEqual(len(chats), 2, "the cleanup and the analysis both ran")
        cleanup_text = json.dumps(chats[0])
        self.assertIn(FINAL_TEXT, cleanup_text, "the final pass's text went to the cleanup")


if __name__ == "__main__":
    harness.main()

"""The first-run setup in the real executable: a fresh home without setup.json opens the wizard
in the chat window; keys through XTest agree and continue; the language engine is found running
(the stand-in model server), the language model is pulled from it, and both speech models are
downloaded over HTTPS from a loopback stand-in for the publisher's release downloads (the
generated test models, packed as the catalogue's archives), checked, unpacked and installed.
The wizard then waits on the microphone step. Screenshots of the real window at three points are
kept."""

import hashlib
import json
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

import harness

SOURCE = Path(__file__).resolve().parents[2]
SUPPORT = SOURCE / "tests/support"
ARTIFACTS = SOURCE / "artifacts" / "e2e"
sys.path.insert(0, str(SUPPORT))
import release_server  # noqa: E402

STREAM_ID = "stt-stream-zipformer-en-2023-06-26"
FINAL_ID = "stt-final-whisper-base-en"
LLM_TAG = "standin:tiny"
# What the installed accuracy model will always hear, for the main road after the setup.
FINAL_TEXT = "move the friday demo to tuesday"
RELEASES = "k2-fsa/sherpa-onnx/releases/download/asr-models"
ARCHIVES = {
    STREAM_ID: "sherpa-onnx-streaming-zipformer-en-2023-06-26",
    FINAL_ID: "sherpa-onnx-whisper-base.en",
}
STEPS = ("welcome", "ollama", "llm", "stt", "microphone", "summon")


def folder_bytes(folder):
    return sum(path.stat().st_size for path in folder.rglob("*") if path.is_file())


def pack_models(work, root):
    """Generates the two speech models and packs each as the catalogue's .tar.bz2 under the
    stand-in's github.com folder; returns the catalogue's entries for them."""
    generated = work / "generated"
    subprocess.run(["/usr/bin/python3", str(SUPPORT / "speech_models/make_speech_models.py"), str(generated),
                    "--stream-id", STREAM_ID, "--whisper-id", FINAL_ID, "--text", FINAL_TEXT],
                   check=True, capture_output=True)
    downloads = root / "github.com" / RELEASES
    downloads.mkdir(parents=True)
    entries = []
    for model_id, kind in ((STREAM_ID, "stt-stream"), (FINAL_ID, "stt-final")):
        folder = generated / model_id
        (folder / ".complete").unlink(missing_ok=True)
        archive = downloads / f"{ARCHIVES[model_id]}.tar.bz2"
        with tarfile.open(archive, "w:bz2") as tar:
            tar.add(folder, arcname=ARCHIVES[model_id])
        data = archive.read_bytes()
        entries.append({
            "id": model_id,
            "kind": kind,
            "url": f"https://github.com/{RELEASES}/{archive.name}",
            "sha256": hashlib.sha256(data).hexdigest(),
            "size_bytes": len(data),
            "installed_bytes": folder_bytes(folder),
            "license_id": "test-model",
            "min_ram_gb": 0,
            "notes": "Generated for the end-to-end test.",
        })
    return entries


def write_catalogue(path, speech_models):
    catalogue = {
        "version": 1,
        "models": speech_models + [{
            "id": "llm-standin-tiny",
            "kind": "llm",
            "size_bytes": 1_000_000,
            "license_id": "test-model",
            "min_ram_gb": 0,
            "ollama_tag": LLM_TAG,
            "notes": "Served by the stand-in model server.",
        }],
        "llm_tiers": [{
            "id": "low",
            "min_ram_gb": 0,
            "min_vram_gb": None,
            "llm_model_id": "llm-standin-tiny",
            "stt_final_model_id": FINAL_ID,
            "stt_stream_model_id": STREAM_ID,
        }],
    }
    path.write_text(json.dumps(catalogue, indent=2))


class SetupWizardTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="tuvo-setup-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        root = self.work / "www"
        catalogue = self.work / "models.json"
        write_catalogue(catalogue, pack_models(self.work, root))
        ca, cert, key = release_server.make_authority(self.work / "tls", ["github.com", "api.github.com"])
        self.ca = ca
        self.releases = harness.StandIn(SUPPORT / "release_server.py", "--root", root, "--cert", cert, "--key", key)
        self.addCleanup(self.releases.stop)
        self.model_server = harness.StandIn(SUPPORT / "model_server.py", "--port", "11434")
        self.addCleanup(self.model_server.stop)

        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display, extra_env={
            "TUVO_E2E_CATALOGUE": str(catalogue),
            "TUVO_E2E_CONNECT_TO": f"github.com:443:127.0.0.1:{self.releases.port}",
            "TUVO_E2E_CA_FILE": str(ca),
        })
        self.addCleanup(self.app.stop)

    def setup_state(self):
        return harness.read_json(self.home.data_dir / "setup.json") or {}

    def released_paths(self):
        url = f"https://127.0.0.1:{self.releases.port}/__requests"
        context = ssl.create_default_context(cafile=str(self.ca))
        context.check_hostname = False
        with urllib.request.urlopen(url, timeout=5, context=context) as answer:
            return [entry["path"] for entry in json.load(answer)]

    def model_server_paths(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.model_server.port}/__requests", timeout=5) as answer:
            return [entry["path"] for entry in json.load(answer)]

    def test_a_fresh_home_is_set_up_up_to_the_microphone(self):
        self.app.wait_for_line(r"windows created")
        self.assertFalse((self.home.data_dir / "setup.json").exists())
        # An incomplete setup opens the chat window with the wizard.
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 20),
                        "the setup did not open the chat window\n" + "\n".join(self.app.lines[-30:]))
        time.sleep(1.5)
        harness.screenshot(self.display, ARTIFACTS / "setup-welcome.png")

        # The licences button, then the consent box (checked with space), then Continue.
        harness.press(self.display, "Tab", "Tab", "space")
        time.sleep(0.5)
        harness.screenshot(self.display, ARTIFACTS / "setup-agreed.png")
        self.assertFalse((self.home.data_dir / "setup.json").exists(), "checking the box alone saves nothing")
        harness.press(self.display, "Tab", "Return")
        state = harness.wait_until(lambda: self.setup_state().get("steps", {}).get("stt") == "done", 90)
        time.sleep(1)
        harness.screenshot(self.display, ARTIFACTS / "setup-microphone.png")
        self.assertTrue(state, "the speech models were not installed\n" + "\n".join(self.app.lines[-40:]))

        steps = self.setup_state()["steps"]
        self.assertEqual([steps[step] for step in STEPS], ["done", "done", "done", "done", "pending", "pending"])
        self.assertTrue(self.setup_state()["consent"])
        for model_id, archive in ARCHIVES.items():
            folder = self.home.data_dir / "models" / model_id
            self.assertTrue((folder / ".complete").exists(), model_id)
            self.assertTrue((folder / archive).is_dir(), model_id)
            self.assertFalse((self.home.data_dir / "models" / f"{model_id}.extracting").exists())
        self.assertEqual(sorted(path for path in self.released_paths() if path.endswith(".tar.bz2")),
                         sorted(f"/{RELEASES}/{name}.tar.bz2" for name in ARCHIVES.values()))
        self.assertIn("/api/pull", self.model_server_paths())
        # The wizard waits on the microphone step: nothing was asked by itself.
        time.sleep(1)
        self.assertEqual(self.setup_state()["steps"]["microphone"], "pending")


if __name__ == "__main__":
    harness.main()

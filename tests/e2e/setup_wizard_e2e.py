"""The first run in the real executable, from a fresh home without setup.json and without a
model server, to a working Tuvo:

- the wizard opens in the chat window; keys through XTest agree and continue;
- the language engine is missing: its latest release is looked up through a loopback stand-in
  for the releases API, the publisher's archive for this processor (a stand-in server program
  that speaks the model server's API) is downloaded over HTTPS against the listed digest,
  unpacked, installed as ~/.local/bin/ollama with ~/.local/lib/ollama/, and started;
- the language model is pulled from that started server, and both speech models are
  downloaded over HTTPS (the generated test models, packed as the catalogue's archives),
  checked, unpacked and installed;
- "Allow microphone" ends its step (no permission to ask here), the summon step continues, and
  "Start using Tuvo" ends the setup: setup.json is complete, the autostart entry is written and
  one background listener runs;
- then, in the same run, the main road: hold Y, speak the WAV, get the prompt.

Screenshots of the real window on the welcome, mid-download with the progress bar, on the
microphone, summon and last steps, while recording and with the prompt; no page call in the run
names a missing command."""

import hashlib
import io
import json
import os
import platform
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

SOURCE = harness.SOURCE
SUPPORT = harness.SUPPORT
ARTIFACTS = harness.ARTIFACTS
sys.path.insert(0, str(SUPPORT))
import process_table  # noqa: E402
import release_server  # noqa: E402
from main_road_e2e import write_speech_wav  # noqa: E402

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

OLLAMA_TAG = "v0.9.9"
OLLAMA_DOWNLOADS = f"ollama/ollama/releases/download/{OLLAMA_TAG}"
OLLAMA_ARCH = "arm64" if platform.machine() in ("aarch64", "arm64") else "amd64"
# The release downloads send their files on to this host, as the publisher's do.
ASSET_HOST = "release-assets.githubusercontent.com"
# The engine's libraries: big enough, at the stand-in's pace, to be seen downloading.
LIBRARY_BYTES = 3_000_000
DOWNLOAD_PACE = 1_000_000
AUTOSTART = ".config/autostart"
APP_ENTRY = f"{AUTOSTART}/com.quessasoftware.tuvo.desktop"
LISTENER_ENTRY = f"{AUTOSTART}/com.quessasoftware.tuvo.summon-listener.desktop"

# The stand-in for the engine's own program: "serve" runs the model-server stand-in.
STAND_IN_OLLAMA = f"""#!/usr/bin/python3
import sys
sys.path.insert(0, {str(SUPPORT)!r})
import model_server
sys.exit(model_server.serve_as_ollama(sys.argv[1:]))
"""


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


def engine_tar(library):
    """The publisher's archive layout: bin/ollama and lib/ollama/, as an uncompressed tar."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        def add(name, data=None, mode=0o644):
            info = tarfile.TarInfo(name)
            info.mtime = int(time.time())
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            else:
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
        add("bin")
        add("bin/ollama", STAND_IN_OLLAMA.encode(), 0o755)
        add("lib")
        add("lib/ollama")
        add("lib/ollama/libggml-standin.so", library)
    return out.getvalue()


def publish_engine(work, root, library):
    """The engine's latest release on the stand-in: its API answer with both archives (the
    installer takes the .tar.zst) at their release download addresses, the files themselves on
    the asset host those send them on to."""
    downloads = root / ASSET_HOST / OLLAMA_DOWNLOADS
    downloads.mkdir(parents=True)
    tar = engine_tar(library)
    plain = work / "ollama.tar"
    plain.write_bytes(tar)
    zst = downloads / f"ollama-linux-{OLLAMA_ARCH}.tar.zst"
    subprocess.run(["zstd", "-q", "-f", str(plain), "-o", str(zst)], check=True)
    tgz = downloads / f"ollama-linux-{OLLAMA_ARCH}.tgz"
    with tarfile.open(tgz, "w:gz") as out, tarfile.open(plain) as source:
        for member in source.getmembers():
            out.addfile(member, source.extractfile(member) if member.isfile() else None)

    def asset(path):
        data = path.read_bytes()
        return {
            "name": path.name,
            "size": len(data),
            "browser_download_url": f"https://github.com/{OLLAMA_DOWNLOADS}/{path.name}",
            "digest": "sha256:" + hashlib.sha256(data).hexdigest(),
        }

    api = root / "api.github.com/repos/ollama/ollama/releases"
    api.mkdir(parents=True)
    (api / "latest").write_text(json.dumps({
        "tag_name": OLLAMA_TAG,
        "html_url": f"https://github.com/ollama/ollama/releases/tag/{OLLAMA_TAG}",
        "draft": False,
        "prerelease": False,
        "body": "A stand-in release.",
        "assets": [asset(tgz), asset(zst)],
    }))
    return zst


def command_lines(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[:-1]
    except OSError:
        return []


def processes_running(program):
    """{pid: parent pid} of the processes running the script `program`."""
    return {pid: parent for pid, parent in process_table.parents().items()
            if str(program).encode() in command_lines(pid)[1:2]}


def end_processes(pids):
    for pid in pids:
        try:
            os.kill(pid, 9)
        except OSError:
            pass


class SetupWizardTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="tuvo-setup-e2e-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        root = self.work / "www"
        catalogue = self.work / "models.json"
        write_catalogue(catalogue, pack_models(self.work, root))
        self.library = os.urandom(LIBRARY_BYTES)
        self.engine_archive = publish_engine(self.work, root, self.library)
        ca, cert, key = release_server.make_authority(self.work / "tls", ["github.com", "api.github.com", ASSET_HOST])
        self.ca = ca
        self.releases = harness.StandIn(SUPPORT / "release_server.py", "--root", root, "--cert", cert, "--key", key,
                                        "--slow", f"/{OLLAMA_DOWNLOADS}/={DOWNLOAD_PACE}",
                                        "--redirect", f"/{OLLAMA_DOWNLOADS}/={ASSET_HOST}")
        self.addCleanup(self.releases.stop)

        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.installed_server = self.home.root / ".local/bin/ollama"
        # Whatever happens, no installed stand-in server outlives the test.
        self.addCleanup(lambda: end_processes(processes_running(self.installed_server)))
        self.wav = self.work / "speech.wav"
        write_speech_wav(self.wav)
        hosts = ("api.github.com", "github.com", ASSET_HOST)
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display, extra_env={
            "TUVO_E2E_CATALOGUE": str(catalogue),
            "TUVO_E2E_CONNECT_TO": ",".join(f"{host}:443:127.0.0.1:{self.releases.port}" for host in hosts),
            "TUVO_E2E_CA_FILE": str(ca),
            "TUVO_AUDIO_FILE": str(self.wav),
        })
        self.addCleanup(self.app.stop)

    def log(self, lines=40):
        return "\n".join(self.app.lines[-lines:])

    def steps(self):
        return (harness.read_json(self.home.data_dir / "setup.json") or {}).get("steps", {})

    def wait_for_step(self, step, timeout):
        done = harness.wait_until(lambda: self.steps().get(step) == "done", timeout)
        self.assertTrue(done, f"the {step} step did not end: {self.steps()}\n{self.log()}")

    def shot(self, name):
        harness.screenshot(self.display, ARTIFACTS / name)

    def key(self, *keys):
        harness.press(self.display, *keys)

    def released(self):
        url = f"https://127.0.0.1:{self.releases.port}/__requests"
        context = ssl.create_default_context(cafile=str(self.ca))
        context.check_hostname = False
        with urllib.request.urlopen(url, timeout=5, context=context) as answer:
            return [(entry["host"], entry["path"]) for entry in json.load(answer)]

    def model_server(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:11434{path}", timeout=5) as answer:
            return json.load(answer)

    def test_a_fresh_home_is_set_up_and_then_the_main_road_works(self):
        self.app.wait_for_line(r"windows created")
        self.assertFalse((self.home.data_dir / "setup.json").exists())
        # An incomplete setup opens the chat window with the wizard.
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 2, 20),
                        "the setup did not open the chat window\n" + self.log(30))
        chat = harness.wait_for_chat_still(self.display, "the welcome to be drawn", focused=True)
        self.shot("setup-welcome.png")

        # The licences button, then the consent box (checked with space), then Continue.
        welcome = harness.picture(self.display, chat)
        self.key("Tab", "Tab", "space")
        harness.wait_for_change(self.display, chat, welcome, what="the consent box to be checked")
        self.assertFalse((self.home.data_dir / "setup.json").exists(), "checking the box alone saves nothing")
        self.key("Tab", "Return")

        # The language engine is missing: its archive downloads, seen here halfway.
        # The installer names its archive by the release's digest.
        digest = hashlib.sha256(self.engine_archive.read_bytes()).hexdigest()
        partial = self.home.data_dir / f"downloads/ollama-installer/ollama-{digest}.tar.zst.part"
        size = self.engine_archive.stat().st_size
        halfway = harness.wait_until(lambda: partial.exists() and partial.stat().st_size > size // 3, 30)
        self.assertTrue(halfway, "the engine's archive did not start downloading\n" + self.log())
        # The progress moves on, so the picture never holds still: it has left the welcome.
        harness.wait_until(lambda: (harness.changed_pixels(welcome, harness.picture(self.display, chat)) or 0) > 5000,
                           10, "the engine step to be drawn")
        self.shot("setup-engine-download.png")
        self.assertTrue(partial.exists() and partial.stat().st_size < size, "the shot shows the download unfinished")

        self.wait_for_step("ollama", 60)
        self.assertEqual(self.steps()["welcome"], "done")
        installed_library = self.home.root / ".local/lib/ollama/libggml-standin.so"
        self.assertTrue(os.access(self.installed_server, os.X_OK), "the server was installed under ~/.local/bin")
        self.assertEqual(installed_library.read_bytes(), self.library, "its libraries under ~/.local/lib/ollama")
        self.assertEqual(sorted(os.listdir(self.home.data_dir / "downloads/ollama-installer")), [],
                         "the archive and the unpacked files are gone")
        # The one server that answers was started by the app from the installed program.
        version = self.model_server("/api/version")["version"]
        self.assertEqual(version, f"0.0.0-standin {self.installed_server}")
        servers = processes_running(self.installed_server)
        self.assertEqual(list(servers.values()), [self.app.proc.pid], servers)
        engine_files = {(host, path) for host, path in self.released() if path.startswith(f"/{OLLAMA_DOWNLOADS}/")}
        archive_path = f"/{OLLAMA_DOWNLOADS}/{self.engine_archive.name}"
        self.assertEqual(engine_files, {("github.com", archive_path), (ASSET_HOST, archive_path)},
                         "only the preferred archive was downloaded, from where its release address led")
        self.assertIn(("api.github.com", "/repos/ollama/ollama/releases/latest"), self.released())

        # The language model is pulled from the started server; the speech models follow.
        self.wait_for_step("stt", 90)
        pulls = [r["body"] for r in self.model_server("/__requests") if r["path"] == "/api/pull"]
        self.assertEqual([pull.get("model") or pull.get("name") for pull in pulls], [LLM_TAG])
        for model_id, archive in ARCHIVES.items():
            folder = self.home.data_dir / "models" / model_id
            self.assertTrue((folder / ".complete").exists(), model_id)
            self.assertTrue((folder / archive).is_dir(), model_id)
            self.assertFalse((self.home.data_dir / "models" / f"{model_id}.extracting").exists())
        self.assertEqual(sorted(path for _, path in self.released() if path.endswith(".tar.bz2")),
                         sorted(f"/{RELEASES}/{name}.tar.bz2" for name in ARCHIVES.values()))
        # The wizard waits on the microphone step: nothing was asked by itself.
        harness.wait_for_chat_still(self.display, "the microphone step to be drawn")
        time.sleep(1)  # a microphone step that ended by itself would show by now
        self.assertEqual(self.steps()["microphone"], "pending")
        self.shot("setup-microphone.png")

        # "Allow microphone": there is no permission to ask here, which ends the step.
        self.key("Tab", "Return")
        self.wait_for_step("microphone", 15)
        harness.wait_for_chat_still(self.display, "the summon step to be drawn")
        self.shot("setup-summon.png")
        # The summon step: Continue.
        self.key("Tab", "Return")
        self.wait_for_step("summon", 15)
        harness.wait_for_chat_still(self.display, "the last step to be drawn")
        self.shot("setup-done.png")

        # "Start using Tuvo", after the login box.
        self.key("Tab", "Tab", "Return")
        harness.wait_for_registration(self.app, self.home)
        state = harness.read_json(self.home.data_dir / "setup.json")
        self.assertEqual(state["steps"], {step: "done" for step in STEPS})
        self.assertTrue(state["consent"])
        program = os.path.realpath(harness.TUVO)
        self.assertIn(f"\nExec={program}\n", (self.home.root / APP_ENTRY).read_text(), "Tuvo starts at login")
        self.assertIn(f"\nExec={program} --summon-listener\n", (self.home.root / LISTENER_ENTRY).read_text())
        self.assertEqual(len(harness.wait_until(lambda: harness.listeners(self.home), 10)), 1)
        time.sleep(1)  # a second listener started late would run by now
        self.assertEqual(len(harness.listeners(self.home)), 1, "exactly one listener runs")

        # The main road: the panel goes away, holding Y brings it back, Y records the WAV, Y again
        # makes the prompt with the installed server.
        self.key("Escape")
        self.assertTrue(harness.wait_until(lambda: len(harness.visible_windows(self.display)) == 1, 10),
                        "Escape did not close the chat panel\n" + self.log(30))
        problem = harness.summon_by_holding_y(self.display, self.app, harness.visible_windows(self.display)[0])
        self.assertIsNone(problem, f"{problem}\n{self.log()}")
        self.key("y")
        self.app.wait_for_line(r"recording from a test file", timeout=15)
        time.sleep(4.5)  # the WAV plays in real time: this long, and its words are recorded
        self.shot("setup-then-recording.png")
        self.key("y")
        savings = harness.wait_until(
            lambda: (harness.read_json(self.home.data_dir / "savings.json") or {}).get("savings"), 90)
        harness.wait_for_chat_still(self.display, "the prompt to be revealed")
        self.shot("setup-then-prompt.png")
        self.assertEqual((savings or {}).get("prompts"), 1, "no prompt was made\n" + self.log())
        chats = [r["body"] for r in self.model_server("/__requests") if r["path"] == "/api/chat"]
        self.assertGreaterEqual(len(chats), 2, "the cleanup and the analysis both ran")
        self.assertIn(FINAL_TEXT, json.dumps(chats[0]), "the final pass's text went to the cleanup")
        self.assertEqual({chat.get("model") for chat in chats}, {LLM_TAG})

        # Nothing the page asked for was missing.
        everything = self.app.lines + harness.listener_log(self.home).splitlines()
        self.assertEqual([line for line in everything if "Command " in line and " not found" in line], [])


if __name__ == "__main__":
    harness.main()

"""The Debian package: its contents, lintian's verdict, and its tuvo started from a folder the
package was unpacked into, with the source and build trees hidden, under Xvfb."""

import argparse
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness

SOURCE = harness.SOURCE
ARTIFACTS = harness.ARTIFACTS
DEB = None  # from --deb
ID = "com.quessasoftware.tuvo"


def png_size(path):
    data = Path(path).read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", data[16:24])


def run_path(binary):
    out = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "RUNPATH" in line or "RPATH" in line]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="tuvo-deb-"))
        subprocess.run(["dpkg-deb", "-x", str(DEB), str(cls.root)], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_package_holds_the_program_and_its_desktop_files(self):
        info = subprocess.run(["dpkg-deb", "-f", str(DEB)], capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: tuvo\n", info)
        self.assertIn("Version: 0.1.1\n", info)
        self.assertIn(" Tuvo: speak unfiltered thoughts, get a clean prompt. Local-first.\n", info)
        depends = next(line for line in info.splitlines() if line.startswith("Depends:"))
        for generated in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libpoppler-cpp0v5", "libc6", "xdg-utils", "libcurl4",
                          "libpulse0", "libsndfile1", "libsoxr0", "libssl3", "libarchive13", "libzip4",
                          "libayatana-appindicator3-1", "libxcb-xinput0"):
            self.assertIn(generated, depends)

        usr = self.root / "usr"
        for program in ("bin/tuvo", "bin/tuvo-pdf-text"):
            self.assertTrue(os.access(usr / program, os.X_OK), program)
        for lib in ("libtuvo-gtk.so", "libsherpa-onnx-c-api.so", "libonnxruntime.so"):
            self.assertTrue((usr / "lib/tuvo" / lib).is_file(), lib)
        self.assertEqual(run_path(usr / "bin/tuvo"), ["$ORIGIN/../lib/tuvo"])
        self.assertEqual(run_path(usr / "bin/tuvo-pdf-text"), [])

        entry = (usr / f"share/applications/{ID}.desktop").read_text()
        for line in ("Type=Application", "Name=Tuvo", "Exec=tuvo", f"Icon={ID}", "Terminal=false"):
            self.assertIn(line + "\n", entry)
        for size in (32, 128, 256):
            icon = usr / f"share/icons/hicolor/{size}x{size}/apps/{ID}.png"
            self.assertEqual(png_size(icon), (size, size))
        changelog = gzip.decompress((usr / "share/doc/tuvo/changelog.gz").read_bytes()).decode()
        self.assertTrue(changelog.startswith("tuvo (0.1.1) "), changelog)
        self.assertTrue((usr / "share/doc/tuvo/copyright").is_file())

    def test_lintian_finds_no_errors(self):
        result = subprocess.run(["lintian", "--allow-root", str(DEB)], capture_output=True, text=True, timeout=240)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        print("\nlintian:\n" + "\n".join(tags), file=sys.stderr)
        self.assertEqual([t for t in tags if t.startswith("E:")], [])
        self.assertNotIn("error", result.stderr.lower())

    def test_the_unpacked_tuvo_starts_without_the_source_tree(self):
        desktop = harness.Desktop()
        try:
            desktop.home.complete_setup()
            tuvo = self.root / "usr/bin/tuvo"
            # A private mount namespace in which the source and build trees are empty folders.
            hide = f"mount -t tmpfs -o size=1m tuvo-hidden '{SOURCE}' && cd / && exec '{tuvo}'"
            app = harness.Tuvo("/usr/bin/unshare", desktop.home, desktop.display, args=["-m", "--", "sh", "-c", hide])
            try:
                app.wait_for_line(r"page loaded in mascot: tuvo://localhost/index.html", timeout=30)
                app.wait_for_line(r"page loaded in chat: tuvo://localhost/index.html", timeout=30)
                windows = harness.wait_until(lambda: harness.visible_windows(desktop.display), 10)
                self.assertTrue(windows)
                harness.screenshot(desktop.display, ARTIFACTS / "package-start.png")
                self.assertFalse(any("error while loading shared libraries" in line for line in app.lines))
            finally:
                self.assertEqual(app.stop(), 0, "\n".join(app.lines[-30:]))
        finally:
            desktop.close()

    def test_the_unpacked_speech_engine_loads_from_tuvos_run_path(self):
        # tuvo opens the engine when the first model loads, from the folder its run path names;
        # the engine finds its runtime beside itself. Checked with the source tree hidden.
        engine = self.root / "usr/lib/tuvo/libsherpa-onnx-c-api.so"
        load = (f"import ctypes; lib = ctypes.CDLL('{engine}'); lib.SherpaOnnxGetVersionStr.restype = ctypes.c_char_p;"
                " print(lib.SherpaOnnxGetVersionStr().decode())")
        hide = f"mount -t tmpfs -o size=1m tuvo-hidden '{SOURCE}' && cd / && exec /usr/bin/python3 -c \"{load}\""
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        result = subprocess.run(["/usr/bin/unshare", "-m", "--", "sh", "-c", hide], capture_output=True, text=True,
                                timeout=60, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "1.13.8")

    def test_the_unpacked_pdf_helper_runs(self):
        helper = self.root / "usr/bin/tuvo-pdf-text"
        result = subprocess.run([str(helper), "/nonexistent.pdf"], capture_output=True, text=True, timeout=30,
                                env={"PATH": "/usr/bin:/bin"})
        self.assertNotIn("error while loading shared libraries", result.stderr)
        self.assertNotEqual(result.returncode, 127)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    args, rest = parser.parse_known_args()
    DEB = Path(args.deb)
    harness.enter_private_network()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""tuvo opens the window system module of its own build and refuses any other with a clear
message and exit code 1, before it makes anything of the module: tuvo as the package installs
it (`cmake --install` into a scratch folder), its module left in place, removed, or replaced by
a stand-in. No display is given, so the module of tuvo's build shows that it was opened by
failing for want of one."""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

BUILD = CMAKE = None  # from --build, --cmake
STAND_INS = {}  # kind -> stand-in module, from --stand-in KIND=PATH

MODULE = "lib/tuvo/libtuvo-gtk.so"
FAILED = "error while running the application: the window system "
TUVO_BUILD = r"tuvo build [0-9a-f]{12}\)"


class ModuleDoorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="tuvo-module-door-"))
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(cls.root / "usr")], check=True,
                       stdout=subprocess.DEVNULL)
        cls.module = cls.root / "usr" / MODULE
        cls.this_build = cls.root / "this-build.so"
        shutil.copy2(cls.module, cls.this_build)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def start_tuvo_on(self, module):
        """Starts the installed tuvo in its app mode with `module` (None: none) in its module's
        place, and answers its exit code and standard error."""
        self.module.unlink(missing_ok=True)
        if module is not None:
            shutil.copy2(module, self.module)
        home = harness.Home()
        self.addCleanup(home.cleanup)
        env = home.env_without_display()
        for name in ("DISPLAY", "LD_LIBRARY_PATH"):
            env.pop(name, None)
        result = subprocess.run([str(self.root / "usr/bin/tuvo")], env=env, cwd="/", capture_output=True,
                                text=True, timeout=60)
        return result.returncode, result.stderr

    def test_only_the_module_of_tuvos_build_is_opened(self):
        refused = re.escape(FAILED + "could not be loaded: ")
        module = re.escape(str(self.module))
        cases = [
            ("the module of tuvo's build", self.this_build,
             re.escape(FAILED + "could not start: cannot open the X display ''")),
            ("no module", None,
             refused + re.escape("libtuvo-gtk.so: cannot open shared object file: No such file or directory")),
            ("a module of another build", STAND_INS["other_build"],
             refused + module + r" is from another build of Tuvo \(module build 0123456789ab, " + TUVO_BUILD),
            ("a module from before builds were identified", STAND_INS["older_build"],
             refused + module + r" is from another build of Tuvo \(module build unknown, " + TUVO_BUILD),
            ("a library without the entry point", STAND_INS["no_entry"],
             refused + module + " lacks tuvo_gtk_module_open"),
        ]
        for name, replacement, message in cases:
            with self.subTest(name):
                code, stderr = self.start_tuvo_on(replacement)
                self.assertRegex(stderr.strip(), "^" + message + "$")
                self.assertEqual(code, 1, stderr)


if __name__ == "__main__":
    harness.enter_private_network()
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--stand-in", action="append", default=[])
    args, rest = parser.parse_known_args()
    BUILD, CMAKE = args.build, args.cmake
    STAND_INS = dict(entry.split("=", 1) for entry in args.stand_in)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""The wrapper the end-to-end tests run in: a test gets the model server's port even while
something on this machine listens there, its exit status comes through, and what it leaves
running is named, ended and fails it."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

from harness import running

WRAPPER = Path(__file__).resolve().parents[1] / "support/private_network.py"
PORT = 11434


def run(script, env=None, timeout=60):
    env = {k: v for k, v in (env or os.environ).items() if k != "TUVO_PRIVATE_NETWORK"}
    return subprocess.run([sys.executable, str(WRAPPER), sys.executable, "-c", textwrap.dedent(script)],
                          capture_output=True, text=True, timeout=timeout, env=env)


def run_beside_a_listener(script, env=None):
    """Runs `script` in the wrapper while another program listens on the port: in a namespace of
    the wrapper's own, so that this test itself takes no port of the machine's."""
    outer = run(f"""
        import json, os, socket, subprocess, sys
        listener = socket.socket()
        listener.bind(("127.0.0.1", {PORT}))
        listener.listen(1)
        env = dict(os.environ, **{env or {}!r})
        env.pop("TUVO_PRIVATE_NETWORK")
        done = subprocess.run([sys.executable, {str(WRAPPER)!r}, sys.executable, "-c", {textwrap.dedent(script)!r}],
                              capture_output=True, text=True, env=env)
        print(json.dumps([done.returncode, done.stdout, done.stderr]))
    """)
    if outer.returncode != 0:
        raise AssertionError(outer.stderr)
    return subprocess.CompletedProcess([], *json.loads(outer.stdout))


class PrivateNetworkTest(unittest.TestCase):
    def test_the_port_is_free_inside_whatever_listens_here(self):
        done = run_beside_a_listener("""
            import socket
            server = socket.socket()
            server.bind(("127.0.0.1", 11434))
            server.listen(1)
            client = socket.create_connection(("127.0.0.1", 11434), timeout=5)
            print("bound and reached")
        """)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), "bound and reached")

    def test_without_a_namespace_a_busy_port_fails_at_once_naming_it(self):
        refusing = Path(tempfile.mkdtemp(prefix="tuvo-no-unshare-"))
        self.addCleanup(shutil.rmtree, refusing, ignore_errors=True)
        (refusing / "unshare").write_text("#!/bin/sh\necho 'unshare: refused here' >&2\nexit 1\n")
        (refusing / "unshare").chmod(0o755)
        done = run_beside_a_listener("print('ran')", env={"PATH": f"{refusing}:{os.environ['PATH']}"})
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "", "the test did not run")
        self.assertIn("127.0.0.1:11434 is in use", done.stderr)
        self.assertIn("unshare: refused here", done.stderr)

    def test_the_exit_status_comes_through(self):
        for code in (0, 3):
            with self.subTest(code=code):
                self.assertEqual(run(f"raise SystemExit({code})").returncode, code)
        self.assertEqual(run("import os, signal; os.kill(os.getpid(), signal.SIGKILL)").returncode, 128 + 9)

    def test_what_a_test_leaves_running_is_named_ended_and_fails_it(self):
        done = run("""
            import subprocess
            # One child left behind, and one in a session of its own, as a daemon would be.
            print(subprocess.Popen(["sleep", "301"]).pid)
            print(subprocess.Popen(["setsid", "sleep", "302"]).pid)
        """)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("the test left these processes running", done.stderr)
        self.assertIn("sleep 301", done.stderr)
        self.assertIn("sleep 302", done.stderr)
        for pid in done.stdout.split():
            self.assertFalse(running(int(pid)), f"{pid} still runs")

    def test_a_test_that_ends_its_children_passes(self):
        done = run("""
            import subprocess
            child = subprocess.Popen(["sleep", "303"])
            child.terminate()
            child.wait()
        """)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""What the end-to-end tests lean on in the harness itself: stopping an app asks the app alone to
end, and leaves the helper processes in its process group (the web engine's) for the app to end."""

import sys
import unittest

import harness

# A stand-in app with one helper in its process group. The helper holds SIGTERM back, so that
# it can tell whether it was sent one; asked to end, the app has the helper report and exits.
HELPER = """
import signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
def report(*_):
    sent = signal.SIGTERM in signal.sigpending()
    print("helper was sent SIGTERM" if sent else "helper was left alone", flush=True)
    sys.exit(0)
signal.signal(signal.SIGUSR1, report)
print("helper ready", flush=True)
while True:
    signal.pause()
"""

APP = f"""
import signal, subprocess, sys
def end(*_):
    helper.send_signal(signal.SIGUSR1)
    sys.exit(helper.wait())
signal.signal(signal.SIGTERM, end)
helper = subprocess.Popen([sys.executable, "-c", {HELPER!r}])
while True:
    signal.pause()
"""


# A stand-in app that ends at once and leaves its helper running.
LEAVING_APP = """
import os, signal, subprocess, sys
helper = subprocess.Popen([sys.executable, "-c", "import signal; signal.signal(signal.SIGTERM, signal.SIG_IGN); signal.pause()"])
print(f"helper {helper.pid}", flush=True)
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
while True:
    signal.pause()
"""


class StopTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop()
        self.addCleanup(self.desktop.close)

    def test_stop_signals_the_app_and_not_its_helpers(self):
        # A web engine's helper that a signal ends while the engine still waits for it to start
        # makes the engine end the app with SIGTRAP.
        app = harness.Tuvo(sys.executable, self.desktop.home, self.desktop.display, args=("-c", APP))
        self.addCleanup(app.stop)
        app.wait_for_line(r"helper ready")
        self.assertEqual(app.stop(), 0, "\n".join(app.lines))
        self.assertIn("helper was left alone", app.lines)

    def test_a_helper_the_app_left_behind_ends_with_it(self):
        app = harness.Tuvo(sys.executable, self.desktop.home, self.desktop.display, args=("-c", LEAVING_APP))
        self.addCleanup(app.stop)
        helper = int(app.wait_for_line(r"helper (\d+)").group(1))
        self.assertEqual(app.stop(), 0, "\n".join(app.lines))
        self.assertTrue(harness.wait_until(lambda: not harness.running(helper), 5, "the helper to end"))


if __name__ == "__main__":
    harness.enter_private_network()
    unittest.main(verbosity=2)

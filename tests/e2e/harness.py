"""Runs the real tuvo executable under a private Xvfb display for end-to-end tests.

Everything a run writes goes to a scratch home folder; every process started here is
stopped and reaped again.
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

# The tuvo executable under test, from --tuvo (see main).
TUVO = None


def wait_until(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def stop_process(proc, timeout=5):
    """Asks a child to end, kills it when it does not, and reaps it."""
    if proc is None:
        return None
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


class StandIn:
    """A stand-in server script started as a child that prints its port first."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", *map(str, args)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().strip())

    def stop(self):
        stop_process(self.proc)


class XDisplay:
    """A private Xvfb server on the first free display number from 90 on."""

    def __init__(self, width=1920, height=1080):
        self.width = width
        self.height = height
        self.number = None
        self.proc = None

    def __enter__(self):
        for number in range(90, 190):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}") or proc.poll() is not None, 10) \
                    and proc.poll() is None:
                self.number, self.proc = number, proc
                return self
            proc.kill()
            proc.wait()
        raise RuntimeError("no free X display for Xvfb")

    def __exit__(self, *exc):
        stop_process(self.proc)

    @property
    def name(self):
        return f":{self.number}"


class Compositor:
    """A compositing manager, so the transparent windows blend as on a desktop."""

    def __init__(self, display):
        self.proc = None
        if shutil.which("xcompmgr"):
            self.proc = subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=display.name),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        stop_process(self.proc)


class Home:
    """A scratch home folder with the XDG folders inside it."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="tuvo-e2e-"))
        self.runtime = self.root / "run"
        self.runtime.mkdir(mode=0o700)

    @property
    def data_dir(self):
        return self.root / ".local/share/com.quessasoftware.tuvo"

    bus_address = None

    def env_without_display(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({"HOME": str(self.root), "XDG_RUNTIME_DIR": str(self.runtime)})
        return env

    def env(self, display):
        env = self.env_without_display()
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update({
            "HOME": str(self.root),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DISPLAY": display.name,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "PULSE_SERVER": "unix:/nonexistent",
        })
        return env

    def complete_setup(self):
        """Stores a finished first-run setup, so the app starts without its wizard."""
        self.data_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
        steps = {step: "done" for step in ("welcome", "ollama", "llm", "stt", "microphone", "summon")}
        (self.data_dir / "setup.json").write_text(
            json.dumps({"version": 1, "consent": True, "steps": steps, "repair": False}))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SessionBus:
    """A private D-Bus session bus, so nothing autolaunches daemons that outlive the test."""

    def __init__(self, home):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=home.env_without_display())
        self.address = self.proc.stdout.readline().strip()

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


class Tuvo:
    """One tuvo process with its output gathered line by line."""

    def __init__(self, exe, home, display, args=(), extra_env=None):
        env = home.env(display)
        env.update(extra_env or {})
        self.lines = []
        self._new = queue.Queue()
        self.proc = subprocess.Popen(
            [exe, *args], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            self._new.put(line)

    def wait_for_line(self, pattern, timeout=20):
        regex = re.compile(pattern)
        for line in list(self.lines):
            match = regex.search(line)
            if match:
                return match
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self._new.get(timeout=0.1)
            except queue.Empty:
                if self.proc.poll() is not None and self._new.empty():
                    break
                continue
            match = regex.search(line)
            if match:
                return match
        raise AssertionError(f"no line matching {pattern!r} in:\n" + "\n".join(self.lines[-40:]))

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._reader.join(5)
        if not self._reader.is_alive():
            self.proc.stdout.close()
        return self.proc.returncode


def tuvo_processes(home):
    """The tuvo processes running with this scratch home, as {pid: argv}: the apps and
    listeners a test started, and the ones they started themselves (whichever tuvo program,
    the one under test, a seamed one or a packaged one)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.path.basename(os.path.realpath(f"/proc/{entry}/exe")).startswith("tuvo"):
                continue
            environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
            argv = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")[:-1]
        except OSError:
            continue
        if f"HOME={home.root}".encode() in environ:
            found[int(entry)] = [a.decode(errors="replace") for a in argv]
    return found


def listener_log(home):
    """What the background listener wrote to its own log file, for failure messages."""
    log = home.data_dir / "logs" / "summon-listener.log"
    try:
        return log.read_text(errors="replace")
    except OSError:
        return "(no listener log)"


def wait_for_registration(app, home, timeout=30):
    """Waits until the app has registered and started its background listener."""
    try:
        app.wait_for_line(r"summon listener registered", timeout)
    except AssertionError as error:
        raise AssertionError(f"{error}\nlistener processes: {listeners(home)}\nlistener log:\n{listener_log(home)}")


def listeners(home):
    return {pid: argv for pid, argv in tuvo_processes(home).items() if "--summon-listener" in argv}


def stop_tuvo_processes(home, timeout=5):
    """Ends what is left of a home's tuvo processes (those outside the test's own children)."""
    for pid in tuvo_processes(home):
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    if not wait_until(lambda: not tuvo_processes(home), timeout):
        for pid in tuvo_processes(home):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        wait_until(lambda: not tuvo_processes(home), timeout)


def x11(display, *cmd):
    env = dict(os.environ, DISPLAY=display.name)
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=10)


def press(display, *keys, delay_ms=60):
    """Presses keys through XTest, as a user would."""
    return x11(display, "xdotool", "key", "--delay", str(delay_ms), *keys)


def hold(display, key, seconds):
    """Holds a key down through XTest for that long, then lets it go."""
    return x11(display, "xdotool", "keydown", key, "sleep", str(seconds), "keyup", key)


def focused_window(display):
    return x11(display, "xdotool", "getwindowfocus").stdout.strip()


def summon_by_holding_y(display, app, mascot):
    """Holds Y until the chat panel is shown and has the keyboard; answers what went wrong, or
    None. `mascot` is the mascot's window, `app` the running Tuvo."""
    def fired():
        return sum("summon fired (long press)" in line for line in app.lines)

    before = fired()
    hold(display, "y", 0.5)
    shown = wait_until(lambda: [w for w in visible_windows(display) if w != mascot], 15)
    if not shown:
        return "holding Y did not open the chat panel"
    if not wait_until(lambda: fired() == before + 1, 5):
        return "the chat panel opened, but not by one long press"
    if not wait_until(lambda: focused_window(display) == shown[0], 10):
        return "the chat panel did not get the keyboard"
    return None


def screenshot(display, path):
    """The whole screen into a PNG file."""
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    return x11(display, "import", "-window", "root", str(path))


def rgba(png):
    """A PNG file's pixels as a height x width x 4 array of floats."""
    import numpy  # only the tests that read pixels need it

    raw = subprocess.run(["convert", str(png), "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    image = numpy.frombuffer(raw, numpy.uint8)
    info = subprocess.run(["identify", "-format", "%w %h", str(png)], capture_output=True, text=True, check=True)
    width, height = (int(v) for v in info.stdout.split())
    return image.reshape(height, width, 4).astype(numpy.float64)


def visible_windows(display, name="Tuvo"):
    out = x11(display, "xdotool", "search", "--onlyvisible", "--name", f"^{name}$")
    return [w for w in out.stdout.split()]


def window_geometry(display, window):
    out = x11(display, "xwininfo", "-id", window).stdout
    x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
    y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
    w = int(re.search(r"Width:\s+(\d+)", out).group(1))
    h = int(re.search(r"Height:\s+(\d+)", out).group(1))
    return x, y, w, h


def read_json(path):
    try:
        return json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return None


class WindowManager:
    """Openbox, so windows are placed, stacked and focused as a desktop does it (focus through
    _NET_ACTIVE_WINDOW rather than straight from the app)."""

    def __init__(self, display, home):
        self.log = home.root / "openbox.log"
        # A loaded machine can make openbox slow to name itself; one that ended early gets a
        # second start.
        def named():  # it is ready once it names itself on the root window
            return "window id" in x11(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout

        for _ in range(2):
            with open(self.log, "ab") as log:
                self.proc = subprocess.Popen(["openbox", "--sm-disable"],
                                             env=dict(home.env_without_display(), DISPLAY=display.name),
                                             stdout=log, stderr=log)
            wait_until(lambda: self.proc.poll() is not None or named(), 30)
            if self.proc.poll() is None and named():
                return
            self.stop()
        raise RuntimeError("openbox did not start:\n" + self.log.read_text(errors="replace")[-2000:])

    def stop(self):
        stop_process(self.proc)


class Desktop:
    """What one test's app runs on: a private display (with a window manager and a compositor
    when asked), a session bus and a scratch home."""

    def __init__(self, compositor=False, window_manager=False):
        self.display = XDisplay().__enter__()
        self.home = Home()
        self.bus = SessionBus(self.home)
        self.home.bus_address = self.bus.address
        self.window_manager = WindowManager(self.display, self.home) if window_manager else None
        self.compositor = Compositor(self.display) if compositor else None

    def close(self):
        stop_tuvo_processes(self.home)
        self.bus.stop()
        if self.compositor:
            self.compositor.stop()
        if self.window_manager:
            self.window_manager.stop()
        self.display.__exit__(None, None, None)
        self.home.cleanup()


SOURCE = Path(__file__).resolve().parents[2]
SUPPORT = SOURCE / "tests/support"
ARTIFACTS = SOURCE / "artifacts" / "e2e"


class AppOnDesktop(unittest.TestCase):
    """Each test's own app on its own desktop (with a compositor), the first-run setup done."""

    window_manager = False  # whether the desktop runs openbox

    def setUp(self):
        self.desktop = Desktop(compositor=True, window_manager=self.window_manager)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        self.app = Tuvo(TUVO, self.home, self.display, extra_env=self.app_env())

    def app_env(self):
        """More environment for the app, asked once the scratch home exists."""
        return {}

    def tearDown(self):
        self.app.stop()
        self.desktop.close()

    def screenshot(self, name):
        """The whole screen as artifacts/e2e/NAME."""
        screenshot(self.display, ARTIFACTS / name)


def main():
    """Runs the calling script's tests against the executable given with --tuvo."""
    global TUVO
    parser = argparse.ArgumentParser()
    parser.add_argument("--tuvo", required=True)
    args, rest = parser.parse_known_args()
    TUVO = args.tuvo
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)

"""Runs the real tuvo executable under a private Xvfb display for end-to-end tests.

Everything a run writes goes to a scratch home folder; every process started here is
stopped and reaped again, also when a test fails half way through its set-up.

How a test uses it:

- main() runs the calling script's tests inside a network namespace of its own
  (tests/support/private_network.py), so the stand-in model server on 127.0.0.1:11434 meets
  nothing that listens on this machine, and whatever the run leaves running fails it.
- Waiting: never a fixed sleep for something to appear or happen. Wait for the state with a
  deadline: wait_until(predicate, timeout, what) (fails naming `what` when given),
  Tuvo.wait_for_line(pattern), wait_for_still(display, window) for a picture that has stopped
  changing (a page laid out, an entrance or a scroll done), open_context_menu(display, window)
  or wait_for_popup(display, before) for a context menu. A fixed sleep stays only where time must pass on purpose (to show that
  something does not happen, or a key held for a while), and a comment says so.
- Every process a test starts is stopped by a cleanup registered as it is started:
  `self.desktop = harness.Desktop(...); self.addCleanup(self.desktop.close)`, and likewise for
  Tuvo(...).stop and StandIn(...).stop (AppOnDesktop does this for its own).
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

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
# The tests and the benchmarks ask these of processes through the harness.
from process_table import child_processes, running  # noqa: E402,F401

# The tuvo executable under test, from --tuvo (see main).
TUVO = None


def wait_until(predicate, timeout, what=None, interval=0.05):
    """Calls predicate until it answers something true, and answers that; after `timeout`
    seconds answers its last (false) answer, or, when `what` is given, fails naming what it
    waited for (`what` may be a function, asked only then, to add the app's log, say)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            if what is None:
                return value
            raise AssertionError(f"waited {timeout} s for {what() if callable(what) else what}")
        time.sleep(interval)


def dies_with_test(argv):
    """argv, so that its process is ended when this test process ends, however it ends (a
    killed test runs no cleanup)."""
    if shutil.which("setpriv"):
        return ["setpriv", "--pdeathsig", "TERM", "--", *map(str, argv)]
    return [str(arg) for arg in argv]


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
        with tempfile.TemporaryFile("w+") as errors:
            self.proc = subprocess.Popen(dies_with_test(["/usr/bin/python3", *args]), stdout=subprocess.PIPE,
                                         stderr=errors, text=True)
            line = self.proc.stdout.readline().strip()
            if not line.isdigit():
                self.stop()
                errors.seek(0)
                raise RuntimeError(f"the stand-in {Path(str(args[0])).name} did not start (a port it asked for "
                                   f"may be in use):\n{errors.read()[-2000:]}")
        self.port = int(line)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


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
                dies_with_test(["Xvfb", f":{number}", "-screen", "0", f"{self.width}x{self.height}x24",
                                "-nolisten", "tcp"]),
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
            self.proc = subprocess.Popen(dies_with_test(["xcompmgr"]), env=dict(os.environ, DISPLAY=display.name),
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
            dies_with_test(["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"]),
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
            dies_with_test([exe, *args]), env=env, stdout=subprocess.PIPE,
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
        """Asks the app to end with SIGTERM and answers its exit status; kills its whole process
        group when it has not ended after `timeout` seconds. The signal goes to the app alone: the
        web engine's helper processes are the app's to end, and a helper that a signal ends while
        the engine still waits for it to start makes the engine end the app with SIGTRAP."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        try:
            # A helper still starting when the app ended has no app left to end it.
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._reader.join(5)
        if not self._reader.is_alive():
            self.proc.stdout.close()
        return self.proc.returncode

    def end_session(self, timeout=10):
        """Signals the app's whole process group with SIGTERM, the web engine's helpers with it, as
        a session end does, and answers the app's exit status; fails when the app has not ended
        after `timeout` seconds (a session end kills it soon after)."""
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the app did not end within {timeout} s of the session's end:\n" +
                                 "\n".join(self.lines[-40:]))
        return self.stop()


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


def thread_names(pid):
    names = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass
    return sorted(names)


def mapped_files(pid):
    """The files mapped into the process (its libraries among them)."""
    files = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(None, 5)
        if len(fields) == 6 and fields[5].startswith("/"):
            files.add(fields[5])
    return files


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
    """Ends what is left of a home's tuvo processes (those outside the test's own children).
    The apps go first: an app that ends starts a listener when none runs, so listeners are ended
    once no app is left to start another."""
    def signal_all(pids, sig):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass

    def apps():
        return [pid for pid, argv in tuvo_processes(home).items() if "--summon-listener" not in argv]

    for group in (apps, lambda: list(tuvo_processes(home))):
        signal_all(group(), signal.SIGTERM)
        if not wait_until(lambda: not group(), timeout):
            signal_all(group(), signal.SIGKILL)
            wait_until(lambda: not group(), timeout)


def x11(display, *cmd):
    env = dict(os.environ, DISPLAY=display.name)
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=10)


def press(display, *keys, delay_ms=60):
    """Presses keys through XTest, as a user would."""
    return x11(display, "xdotool", "key", "--delay", str(delay_ms), *keys)


def hold(display, key, seconds):
    """Holds a key down through XTest for that long, then lets it go."""
    return x11(display, "xdotool", "keydown", key, "sleep", str(seconds), "keyup", key)


class KeyGrab:
    """Another X client holding a passive grab of `key`, until stopped."""

    def __init__(self, display, key):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(SUPPORT / "x11_key_grab.py"), key],
                                     env=dict(os.environ, DISPLAY=display.name), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "grabbed":
            self.stop()
            raise RuntimeError(f"another client could not grab {key!r}")

    def stop(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        stop_process(self.proc)
        self.proc.stdout.close()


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


def picture(display, window="root"):
    """The window's pixels as RGB bytes, or None when it cannot be captured (not mapped)."""
    try:
        out = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"],
                             env=dict(os.environ, DISPLAY=display.name), capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None
    return out.stdout if out.returncode == 0 and out.stdout else None


def changed_pixels(before, after):
    import numpy
    if before is None or after is None or len(before) != len(after):
        return None
    a = numpy.frombuffer(before, numpy.uint8).reshape(-1, 3)
    b = numpy.frombuffer(after, numpy.uint8).reshape(-1, 3)
    return int((a != b).any(axis=1).sum())


def wait_for_still(display, window="root", timeout=20, what=None, changes=2, blink_pixels=600):
    """Waits until the picture of `window` (the whole screen unless named) holds still: in
    `changes` captures in a row after the first, no more pixels change than a blinking text
    caret does. So a page has been laid out and drawn, and an entrance, a scroll or a reveal
    has ended. Fails naming `what` after `timeout` seconds."""
    state = {"last": picture(display, window), "still": 0}

    def still():
        now = picture(display, window)
        changed = changed_pixels(state["last"], now)
        state["last"] = now
        state["still"] = state["still"] + 1 if changed is not None and changed <= blink_pixels else 0
        return state["still"] >= changes

    return wait_until(still, timeout, what or f"the picture of window {window} to hold still", interval=0.1)


def wait_for_change(display, window, before, timeout=20, what=None, blink_pixels=600):
    """Waits until the picture of `window` differs from `before` (a picture() taken before the
    key or click) by more than a blinking caret, and then holds still (see wait_for_still)."""
    what = what or f"the picture of window {window} to change"
    wait_until(lambda: (changed_pixels(before, picture(display, window)) or 0) > blink_pixels, timeout, what,
               interval=0.1)
    return wait_for_still(display, window, timeout, what, blink_pixels=blink_pixels)


def popups(display):
    """The mapped override-redirect windows on the screen (menus, tooltips), as ids."""
    tree = x11(display, "xwininfo", "-root", "-children").stdout
    found = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        info = x11(display, "xwininfo", "-id", window).stdout
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.append(window)
    return found


def wait_for_popup(display, before, timeout=15, what="a menu to open"):
    """Waits until a popup window that was not in `before` (popups() taken before the click)
    is mapped and drawn; answers its id."""
    def shown():
        new = [w for w in popups(display) if w not in before]
        return new[0] if new else None

    window = wait_until(shown, timeout, what)
    wait_for_still(display, window, timeout, what)
    return window


MASCOT_SIZE = (184, 184)


def chat_window(display):
    """The shown chat panel's window id, or None: the shown Tuvo window that is not the mascot."""
    for window in visible_windows(display):
        try:
            if window_geometry(display, window)[2:] != MASCOT_SIZE:
                return window
        except AttributeError:  # gone between the search and the look at it
            pass
    return None


def wait_for_chat_still(display, what="the chat panel to be drawn and hold still", timeout=20, focused=False):
    """Waits until the chat panel is shown (and has the keyboard, when `focused`) and its
    picture holds still (see wait_for_still); answers its window id."""
    window = wait_until(lambda: chat_window(display), timeout, "the chat panel to be shown")
    if focused:
        wait_until(lambda: focused_window(display) == window, timeout, "the chat panel to get the keyboard")
    wait_for_still(display, window, timeout, what)
    return window


def open_context_menu(display, window, what="the context menu to open", timeout=15):
    """Right-clicks the middle of `window` once and waits for its menu (see wait_for_popup);
    answers the menu's window id."""
    x, y, w, h = window_geometry(display, window)
    wait_for_still(display, window, what=lambda: f"{what() if callable(what) else what} (the window to hold still)")
    x11(display, "xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
    before = popups(display)
    x11(display, "xdotool", "click", "3")
    return wait_for_popup(display, before, timeout, what)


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
                self.proc = subprocess.Popen(dies_with_test(["openbox", "--sm-disable"]),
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
        self.display = self.home = self.bus = self.window_manager = self.compositor = None
        try:
            self.display = XDisplay().__enter__()
            self.home = Home()
            self.bus = SessionBus(self.home)
            self.home.bus_address = self.bus.address
            self.window_manager = WindowManager(self.display, self.home) if window_manager else None
            self.compositor = Compositor(self.display) if compositor else None
        except BaseException:
            self.close()  # what did start stops again
            raise

    def close(self):
        """Stops all of it; safe to call again, and on a desktop that started only in part."""
        if self.home:
            stop_tuvo_processes(self.home)
        for part in (self.bus, self.compositor, self.window_manager):
            if part:
                part.stop()
        if self.display:
            self.display.__exit__(None, None, None)
        if self.home:
            self.home.cleanup()
        self.display = self.home = self.bus = self.window_manager = self.compositor = None


SOURCE = Path(__file__).resolve().parents[2]
SUPPORT = SOURCE / "tests/support"
ARTIFACTS = SOURCE / "artifacts" / "e2e"


class AppOnDesktop(unittest.TestCase):
    """Each test's own app on its own desktop (with a compositor), the first-run setup done."""

    window_manager = False  # whether the desktop runs openbox

    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = Desktop(compositor=True, window_manager=self.window_manager)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        self.home.complete_setup()
        self.app = Tuvo(TUVO, self.home, self.display, extra_env=self.app_env())
        self.addCleanup(self.app.stop)

    def app_env(self):
        """More environment for the app, asked once the scratch home exists."""
        return {}

    def screenshot(self, name):
        """The whole screen as artifacts/e2e/NAME."""
        screenshot(self.display, ARTIFACTS / name)


def enter_private_network():
    """Runs this script again inside a network namespace of its own (see the module's notes),
    unless it runs in one already."""
    if os.environ.get("TUVO_PRIVATE_NETWORK") != "1":
        sys.stdout.flush()
        os.execv(sys.executable, [sys.executable, str(SUPPORT / "private_network.py"), sys.executable,
                                  os.path.abspath(sys.argv[0]), *sys.argv[1:]])


def main():
    """Runs the calling script's tests against the executable given with --tuvo."""
    global TUVO
    enter_private_network()
    parser = argparse.ArgumentParser()
    parser.add_argument("--tuvo", required=True)
    args, rest = parser.parse_known_args()
    TUVO = args.tuvo
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)

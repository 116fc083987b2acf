#!/usr/bin/python3
"""Runs a test command in a network namespace of its own, with only loopback up, and ends
whatever the test leaves running.

    private_network.py COMMAND [ARG...]

The stand-in model server listens on the model server's own port (127.0.0.1:11434), and the app
talks to that port: in a namespace of its own a test neither meets what listens on this machine
nor disturbs it. Root gets a plain network namespace; anyone else one inside a user namespace.
Where no namespace can be made, the test runs here as long as the port is free, and fails at
once naming the port when it is not.

Inside, this program waits for the test as the reaper of everything the test started: what is
still running when the test has ended (a daemon that lost its parent, say) is named on stderr,
ended, and fails the test.

The X server and the session bus that a test needs must be started inside too (the harness
does): abstract unix sockets belong to the network namespace they were made in.
"""

import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import time

import process_table

PORTS = (11434,)
INSIDE = "TUVO_PRIVATE_NETWORK"
# What ended processes get before the ones still running are named and ended.
GRACE_SECONDS = 3.0

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def prctl(option, value):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f"prctl({option})")


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(sock, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(sock, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))


def busy_ports():
    busy = []
    for port in PORTS:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            sock.settimeout(1)
            if sock.connect_ex(("127.0.0.1", port)) == 0:
                busy.append(port)
    return busy


def unshare_command():
    if os.geteuid() == 0:
        return ["unshare", "--net"]
    return ["unshare", "--user", "--map-root-user", "--net"]


def namespace_refusal():
    """Why no network namespace can be made here, or None when one can."""
    try:
        probe = subprocess.run([*unshare_command(), "true"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if probe.returncode == 0 else (probe.stderr.strip() or f"exit status {probe.returncode}")


def descendants(roots):
    """`roots` and every process below them."""
    parents = process_table.parents()
    found, todo = set(), list(roots)
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.add(pid)
            todo.extend(child for child, parent in parents.items() if parent == pid)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return " ".join(part.decode(errors="replace") for part in cmdline.read().split(b"\0") if part)
    except OSError:
        return "?"


def reap():
    """Reaps the children that have ended; answers the ones still running."""
    running = set()
    for pid in set(process_table.child_processes()):
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            continue
        if done == 0:
            running.add(pid)
    return running


def end_leftovers():
    """Ends what the test left running; answers their command lines."""
    deadline = time.monotonic() + GRACE_SECONDS
    while reap() and time.monotonic() < deadline:
        time.sleep(0.05)
    left = descendants(reap())
    named = [f"{pid}: {command_line(pid)}" for pid in sorted(left)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in descendants(reap()):
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + 2
        while reap() and time.monotonic() < deadline:
            time.sleep(0.05)
    return named


def run_inside(command):
    """Runs the test as the reaper of all it starts, and answers the test's exit status."""
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    test = subprocess.Popen(command, preexec_fn=lambda: prctl(PR_SET_PDEATHSIG, signal.SIGKILL))
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, _: test.send_signal(number))
    status = test.wait()
    status = status if status >= 0 else 128 - status
    left = end_leftovers()
    if left:
        print("private_network: the test left these processes running:\n  " + "\n  ".join(left), file=sys.stderr)
        return status or 1
    return status


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    if os.environ.get(INSIDE) == "1":
        return run_inside(argv)
    if os.environ.get(INSIDE) == "entering":
        loopback_up()
        os.environ[INSIDE] = "1"
        return run_inside(argv)
    refusal = namespace_refusal()
    if refusal is None:
        os.environ[INSIDE] = "entering"
        os.execvp("unshare", [*unshare_command(), "--", sys.executable, os.path.abspath(__file__), *argv])
    busy = busy_ports()
    if busy:
        ports = ", ".join(f"127.0.0.1:{port}" for port in busy)
        print(f"private_network: {ports} is in use by another program, and no network namespace can be made "
              f"for the test ({refusal}): stop what listens there, or allow unprivileged user namespaces",
              file=sys.stderr)
        return 1
    os.environ[INSIDE] = "1"
    return run_inside(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Prints, in one run: start to both pages ready for tuvo against a bare WebKitGTK program
loading the same page (and their ratio), the round trip of 1,000 page-to-native calls, and the
resident memory of tuvo's process tree after start, and that of the background listener the
app starts beside it.

  app_bench.py --tuvo BUILD/tuvo --bare BUILD/bench/app/bare_webview --page BUILD/web/dist
               --invoke BUILD/bench/app/invoke_bench [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402


def is_listener(pid):
    try:
        return b"--summon-listener" in Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return False


def descendants(pid):
    """The process's children and theirs; the background listener is a program of its own."""
    children = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and not is_listener(int(entry.name)):
            children.append(int(entry.name))
    return children + [g for c in children for g in descendants(c)]


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def time_tuvo(exe, display):
    home = harness.Home()
    bus = harness.SessionBus(home)
    home.bus_address = bus.address
    home.complete_setup()
    try:
        start = time.monotonic()
        app = harness.Tuvo(exe, home, display)
        app.wait_for_line(r"page loaded in mascot", 30)
        app.wait_for_line(r"page loaded in chat", 30)
        elapsed = time.monotonic() - start
        time.sleep(1.0)
        tree = [app.proc.pid, *descendants(app.proc.pid)]
        listener = list(harness.listeners(home))
        memory = (sum(rss_kib(p) for p in tree), sum(pss_kib(p) for p in tree),
                  sum(rss_kib(p) for p in listener), sum(pss_kib(p) for p in listener))
        app.stop()
        return elapsed, memory
    finally:
        harness.stop_tuvo_processes(home)
        bus.stop()
        home.cleanup()


def time_bare(exe, page, display):
    home = harness.Home()
    bus = harness.SessionBus(home)
    home.bus_address = bus.address
    try:
        start = time.monotonic()
        proc = subprocess.Popen([exe, page, "2"], env=home.env(display), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline()
        elapsed = time.monotonic() - start
        proc.kill()
        proc.wait()
        if line.strip() != "loaded":
            raise RuntimeError("the bare program did not load the page")
        return elapsed
    finally:
        bus.stop()
        home.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tuvo", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    harness.TUVO = args.tuvo
    with harness.XDisplay() as display:
        tuvo_runs, bare_runs, memory = [], [], []
        for _ in range(args.runs):
            elapsed, mem = time_tuvo(args.tuvo, display)
            tuvo_runs.append(elapsed)
            memory.append(mem)
            bare_runs.append(time_bare(args.bare, args.page, display))
    tuvo_ms = statistics.median(tuvo_runs) * 1000
    bare_ms = statistics.median(bare_runs) * 1000
    rss = statistics.median(m[0] for m in memory) / 1024
    pss = statistics.median(m[1] for m in memory) / 1024
    print(f"start to both pages ready (median of {args.runs}): tuvo {tuvo_ms:.0f} ms, "
          f"bare WebKitGTK {bare_ms:.0f} ms, ratio {tuvo_ms / bare_ms:.2f}")
    print(f"memory of tuvo's process tree after start: RSS {rss:.0f} MiB, PSS {pss:.0f} MiB")
    listener_rss = statistics.median(m[2] for m in memory) / 1024
    listener_pss = statistics.median(m[3] for m in memory) / 1024
    print(f"memory of the background listener: RSS {listener_rss:.0f} MiB, PSS {listener_pss:.0f} MiB")
    sys.stdout.flush()
    subprocess.run([args.invoke, "1000"], check=True)


if __name__ == "__main__":
    main()

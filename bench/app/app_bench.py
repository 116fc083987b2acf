#!/usr/bin/python3
"""The application against its floor, in interleaved rounds: start to both pages ready, the
resident and proportional memory of each process tree, and the CPU each process uses over 10 s
of idling once started. Tuvo's figures count the background listener it starts beside it (a
program of its own, outside the app's tree) with its whole tree, and are also given for the
listener alone. "tuvo beside" is tuvo started while a listener already rests beside it, timed
against tuvo started alone.

The floor (floor_webview) is a bare two-view WebKitGTK program made like tuvo: the same renderer
setting, windows, shared web process and page, with a bridge stand-in that answers every command
with null. The older bare program (bare_webview: two plain windows,
no bridge) is kept as a second column. "tuvo still" is tuvo with the animations setting off.
Every round runs each program once, in an order that turns with the round; ratios are taken
within a round, pair by pair, and printed as min / median / max.

  app_bench.py --tuvo BUILD/tuvo --floor BUILD/bench/floor/floor_webview
               --bare BUILD/bench/app/bare_webview --page BUILD/web/dist [--rounds 11] [--idle 10]
"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
import harness  # noqa: E402
from proc_figures import cpu_seconds, pss_kib, ratios, spread, status_kib, whole_tree  # noqa: E402

SETTLE_S = 2.0


def is_listener(pid):
    try:
        return b"--summon-listener" in Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return False


def descendants(pid):
    """The process's children and theirs; the background listener is a program of its own."""
    children = [c for c in harness.child_processes(pid) if not is_listener(c)]
    return children + [g for c in children for g in descendants(c)]


def role(pid, main_pid):
    if pid == main_pid:
        return "main"
    try:
        name = Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "other"
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def measure_tree(main_pid, idle_s, listener=()):
    """Memory of the tree with the listener's whole tree (and of that alone) now, then each
    process's CPU over `idle_s` seconds, summed by role."""
    tree = [main_pid, *descendants(main_pid)]
    listener = [p for pid in listener for p in whole_tree(pid)]
    figures = {"rss_mib": sum(status_kib(p, "VmRSS") for p in tree + listener) / 1024,
               "pss_mib": sum(pss_kib(p) for p in tree + listener) / 1024,
               "listener_rss_mib": sum(status_kib(p, "VmRSS") for p in listener) / 1024,
               "listener_pss_mib": sum(pss_kib(p) for p in listener) / 1024,
               "listener_processes": len(listener),
               "listener_threads": sum(status_kib(p, "Threads") for p in listener)}
    before = {p: cpu_seconds(p) for p in tree}
    listener_before = {p: cpu_seconds(p) for p in listener}
    time.sleep(idle_s)
    figures["listener_cpu"] = sum((cpu_seconds(p) or 0) - (start or 0) for p, start in listener_before.items()) \
        / idle_s * 100
    cpu = {"main": 0.0, "web": 0.0, "network": 0.0, "other": 0.0}
    for pid, start in before.items():
        end = cpu_seconds(pid)
        if start is not None and end is not None:
            cpu[role(pid, main_pid)] += (end - start) / idle_s * 100
    figures.update({f"cpu_{name}": value for name, value in cpu.items()})
    figures["cpu_total"] = sum(cpu.values())
    return figures


class Scratch:
    """A home folder and session bus of its own for one program run."""

    def __init__(self):
        self.home = harness.Home()
        self.bus = harness.SessionBus(self.home)
        self.home.bus_address = self.bus.address

    def close(self):
        self.bus.stop()
        self.home.cleanup()


def run_tuvo(exe, display, idle_s, animations, beside_listener=False):
    scratch = Scratch()
    scratch.home.complete_setup()
    if not animations:
        (scratch.home.data_dir / "settings.json").write_text(
            json.dumps({"settings": {"appearance": {"animations": False}}}))
    app = None
    listener = None
    try:
        if beside_listener:
            listener = harness.Tuvo(exe, scratch.home, display, args=["--summon-listener"])
            listener.wait_for_line(r"summon listener: listening for Hold-Y", 30)
        start = time.monotonic()
        app = harness.Tuvo(exe, scratch.home, display)
        app.wait_for_line(r"page loaded in mascot", 30)
        app.wait_for_line(r"page loaded in chat", 30)
        figures = {"start_ms": (time.monotonic() - start) * 1000}
        time.sleep(SETTLE_S)
        figures.update(measure_tree(app.proc.pid, idle_s, list(harness.listeners(scratch.home))))
        return figures
    finally:
        if app is not None:
            app.stop()
        if listener is not None:
            listener.stop()
        harness.stop_tuvo_processes(scratch.home)
        scratch.close()


def run_plain(argv, display, idle_s):
    scratch = Scratch()
    proc = None
    try:
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=scratch.home.env(display), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        if proc.stdout.readline().strip() != "loaded":
            raise RuntimeError(f"{argv[0]} did not load the page")
        figures = {"start_ms": (time.monotonic() - start) * 1000}
        time.sleep(SETTLE_S)
        figures.update(measure_tree(proc.pid, idle_s))
        return figures
    finally:
        if proc is not None:
            harness.stop_process(proc)
        scratch.close()


FIGURES = [
    ("start to both pages ready", "start_ms", "ms", 0),
    ("process tree RSS", "rss_mib", "MiB", 0),
    ("process tree PSS", "pss_mib", "MiB", 0),
    ("idle CPU, whole tree", "cpu_total", "%", 1),
    ("idle CPU, main process", "cpu_main", "%", 1),
    ("idle CPU, web process", "cpu_web", "%", 1),
    ("idle CPU, network process", "cpu_network", "%", 1),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tuvo", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--page", required=True)
    # Start-up on a shared machine spreads by a third from run to run: eleven rounds keep the
    # median steady.
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU measured")
    args = parser.parse_args()

    harness.TUVO = args.tuvo
    programs = {
        "tuvo": lambda d: run_tuvo(args.tuvo, d, args.idle, True),
        "floor": lambda d: run_plain([args.floor, args.page], d, args.idle),
        "bare": lambda d: run_plain([args.bare, args.page, "2"], d, args.idle),
        "tuvo still": lambda d: run_tuvo(args.tuvo, d, args.idle, False),
        "tuvo beside": lambda d: run_tuvo(args.tuvo, d, args.idle, True, beside_listener=True),
    }
    names = list(programs)
    rounds = []
    with harness.XDisplay() as display:
        for number in range(args.rounds):
            order = names[number % len(names):] + names[:number % len(names)]
            result = {}
            for name in order:
                result[name] = programs[name](display)
            rounds.append(result)
            print(f"round {number + 1}: " + "; ".join(
                f"{name} {result[name]['start_ms']:.0f} ms, PSS {result[name]['pss_mib']:.0f} MiB, "
                f"idle {result[name]['cpu_total']:.1f}%" for name in names), flush=True)

    print(f"\n{len(rounds)} interleaved rounds; medians, and tuvo's ratio to each floor pair by pair "
          "(min / median / max)")
    print(f"{'figure':28} {'tuvo':>9} {'floor':>9} {'bare':>9} {'still':>9} {'beside':>9}   "
          f"{'tuvo/floor':20} {'tuvo/bare':20} beside/tuvo")
    for label, key, unit, decimals in FIGURES:
        medians = "".join(f" {statistics.median(r[n][key] for r in rounds):>9.{decimals}f}" for n in names)
        cells = [ratios(rounds, key, a, b) for a, b in (("tuvo", "floor"), ("tuvo", "bare"), ("tuvo beside", "tuvo"))]
        print(f"{label + ' (' + unit + ')':28}{medians}   " + " ".join(
            f"{spread(values) if values else '-':20}" for values in cells))
    print(f"(tuvo's memory counts the background listener's whole tree; idle CPU is in % of one core over "
          f"{args.idle:.0f} s, {SETTLE_S:.0f} s after both pages were ready; \"beside\" started while a "
          "listener already rested beside it)")
    listener = [f"{statistics.median(r['tuvo'][key] for r in rounds):.{decimals}f}"
                for key, decimals in (("listener_rss_mib", 1), ("listener_pss_mib", 1), ("listener_threads", 0),
                                      ("listener_processes", 0), ("listener_cpu", 1))]
    print(f"the background listener beside tuvo, its whole tree: RSS {listener[0]} MiB, PSS {listener[1]} MiB, "
          f"{listener[2]} threads in {listener[3]} processes, idle CPU {listener[4]}%")


if __name__ == "__main__":
    main()

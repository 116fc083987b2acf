#!/usr/bin/python3
"""The background listener against the floor of a program that waits for one key, in interleaved
rounds: the resident and proportional memory of each whole process tree (children included), its
threads and child processes, and its CPU over a few idle seconds.

The floor (grab_y) is a bare xcb program that grabs Y on the root window and sleeps in its event
loop; xbindkeys, where installed, binds Y the same way as a second column. The listener runs
twice per round: with Hold-Y (the default) and with the summon chord. Every round runs each program
once, in an order that turns with the round; ratios are taken within a round, pair by pair, and
printed as min / median / max.

  listener_bench.py --tuvo BUILD/tuvo --floor BUILD/bench/listener/grab_y [--rounds 7] [--idle 5]
"""

import argparse
import json
import os
import shutil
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


def libraries(pid):
    try:
        return len({f for f in harness.mapped_files(pid) if ".so" in os.path.basename(f)})
    except OSError:
        return 0


def measure(pid, idle_s):
    pids = whole_tree(pid)
    figures = {"rss_mib": sum(status_kib(p, "VmRSS") for p in pids) / 1024,
               "pss_mib": sum(pss_kib(p) for p in pids) / 1024,
               "threads": sum(status_kib(p, "Threads") for p in pids),
               "children": len(pids) - 1,
               "libraries": libraries(pid)}
    before = sum(cpu_seconds(p) or 0 for p in pids)
    time.sleep(idle_s)
    figures["cpu"] = (sum(cpu_seconds(p) or 0 for p in pids) - before) / idle_s * 100
    return figures


def run_listener(exe, display, idle_s, chord):
    home = harness.Home()
    if chord:
        home.data_dir.mkdir(parents=True, exist_ok=True)
        (home.data_dir / "settings.json").write_text(json.dumps({"settings": {"summon": {"mode": "chord"}}}))
    listener = None
    try:
        listener = harness.Tuvo(exe, home, display, args=["--summon-listener"])
        listener.wait_for_line(r"summon listener: listening for " + ("the shortcut" if chord else "Hold-Y"), 30)
        time.sleep(SETTLE_S)
        return measure(listener.proc.pid, idle_s)
    finally:
        if listener is not None:
            listener.stop()
        harness.stop_tuvo_processes(home)
        home.cleanup()


def run_plain(argv, display, idle_s, ready_line=None):
    home = harness.Home()
    proc = None
    try:
        proc = subprocess.Popen(argv, env=home.env(display), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, cwd=home.root)
        if ready_line is not None and proc.stdout.readline().strip() != ready_line:
            raise RuntimeError(f"{argv[0]} did not start")
        time.sleep(SETTLE_S)
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended with {proc.returncode}")
        return measure(proc.pid, idle_s)
    finally:
        if proc is not None:
            harness.stop_process(proc)
        home.cleanup()


def run_xbindkeys(exe, display, idle_s):
    home = harness.Home()
    try:
        config = home.root / "xbindkeys.rc"
        config.write_text('"true"\n  y\n')
        return run_plain([exe, "-n", "-f", str(config)], display, idle_s)
    finally:
        home.cleanup()


FIGURES = [
    ("process tree PSS", "pss_mib", "MiB", 2),
    ("process tree RSS", "rss_mib", "MiB", 2),
    ("threads", "threads", "", 0),
    ("child processes", "children", "", 0),
    ("libraries mapped", "libraries", "", 0),
    ("idle CPU", "cpu", "%", 2),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tuvo", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idle CPU measured")
    args = parser.parse_args()

    programs = {
        "listener": lambda d: run_listener(args.tuvo, d, args.idle, False),
        "chord": lambda d: run_listener(args.tuvo, d, args.idle, True),
        "grab_y": lambda d: run_plain([args.floor], d, args.idle, "grabbed"),
    }
    xbindkeys = shutil.which("xbindkeys")
    if xbindkeys:
        programs["xbindkeys"] = lambda d: run_xbindkeys(xbindkeys, d, args.idle)
    else:
        print("xbindkeys is not installed: its column is left out (scripts/setup installs it)")
    names = list(programs)
    floors = [n for n in names if n in ("grab_y", "xbindkeys")]
    rounds = []
    with harness.XDisplay() as display:
        # A desktop always has another client: without one, Xvfb starts over each time the last
        # client leaves, and a connection made meanwhile is refused.
        other_client = harness.Compositor(display)
        for number in range(args.rounds):
            order = names[number % len(names):] + names[:number % len(names)]
            result = {name: programs[name](display) for name in order}
            rounds.append(result)
            print(f"round {number + 1}: " + "; ".join(
                f"{name} PSS {result[name]['pss_mib']:.2f} MiB, RSS {result[name]['rss_mib']:.1f} MiB, "
                f"{result[name]['threads']} threads, {result[name]['children']} children" for name in names),
                flush=True)
        other_client.stop()

    print(f"\n{len(rounds)} interleaved rounds; medians, and the listener's ratio to each floor pair by pair "
          "(min / median / max); \"chord\" is the listener bound to the summon chord")
    header = "".join(f"{n:>11}" for n in names)
    pairs = [(a, b) for a in ("listener", "chord") for b in floors]
    print(f"{'figure':24}{header}   " + " ".join(f"{a + '/' + b:26}" for a, b in pairs))
    for label, key, unit, decimals in FIGURES:
        medians = "".join(f"{statistics.median(r[n][key] for r in rounds):>11.{decimals}f}" for n in names)
        cells = []
        for a, b in pairs:
            values = ratios(rounds, key, a, b)
            cells.append(f"{spread(values) if values else '-':26}")
        print(f"{label + (' (' + unit + ')' if unit else ''):24}{medians}   " + " ".join(cells))
    print(f"(idle CPU is in % of one core over {args.idle:.0f} s, {SETTLE_S:.0f} s after each program was ready)")


if __name__ == "__main__":
    main()

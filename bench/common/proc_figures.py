"""What the Python benchmarks read of a process from /proc, and how they print their ratios."""

import os
import statistics
from pathlib import Path

import harness

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def whole_tree(pid):
    """The process with its children and theirs."""
    return [pid, *[d for c in harness.child_processes(pid) for d in whole_tree(c)]]


def proc_field(pid, file, key):
    """The number after "KEY:" in /proc/PID/FILE; 0 once the process has gone."""
    try:
        for line in Path(f"/proc/{pid}/{file}").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def status_kib(pid, key):
    """A number of /proc/PID/status (kiB for sizes); 0 once the process has gone."""
    return proc_field(pid, "status", key)


def pss_kib(pid):
    return proc_field(pid, "smaps_rollup", "Pss")


def cpu_seconds(pid):
    """User and system CPU time so far; None once the process has gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICK
    except (OSError, IndexError):
        return None


def spread(values):
    values = sorted(values)
    return f"{values[0]:.2f} / {statistics.median(values):.2f} / {values[-1]:.2f}"


def ratios(rounds, key, a, b):
    """Program a's figure over program b's, within each round."""
    return [r[a][key] / r[b][key] for r in rounds if r[b][key] > 0]

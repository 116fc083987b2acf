"""What the tests read of processes from /proc: whether one runs, every process's parent, and
a process's children."""

import os
from pathlib import Path


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (the state first, then the parent's
    pid), or None once the process has gone."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def running(pid):
    """Whether the process runs (a zombie no longer does)."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def parents():
    """{pid: parent pid} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields and len(fields) > 1 and fields[1].isdigit():
                found[int(entry)] = int(fields[1])
    return found


def child_processes(pid="self"):
    """The process's children (those of every one of its threads)."""
    children = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            children += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return children

"""What a Tarnwick process leaves behind: the processes it started and the descriptors it holds.

Tarnwick runs in a session of its own (the bridge fixture starts it so), and the debug servers
and debuggees that LLDB starts for it stay in that session; a debuggee is also found by the
path of its executable, which each test copies to a place of its own.
"""

import os
import time
from pathlib import Path

from bounds import SETTLE_BOUND_S


class ProcessEntry:
    def __init__(self, pid: int):
        stat = Path(f"/proc/{pid}/stat").read_text()
        self.pid = pid
        self.name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        self.state = fields[0]
        self.ppid = int(fields[1])
        self.sid = int(fields[3])
        try:
            self.executable = os.readlink(f"/proc/{pid}/exe")
        except OSError:  # a zombie, or a process that just ended
            self.executable = ""

    def __repr__(self):
        return f"{self.pid} {self.name} state={self.state} ppid={self.ppid} sid={self.sid} exe={self.executable}"


def processes():
    entries = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                entries.append(ProcessEntry(int(name)))
            except (FileNotFoundError, ProcessLookupError):
                pass
    return entries


def started_by(bridge_pid: int, *executables: str):
    """Processes other than the bridge itself that belong to its session or are its children,
    and processes running one of the given executables."""
    return [entry for entry in processes() if entry.pid != bridge_pid and (
        entry.sid == bridge_pid or entry.ppid == bridge_pid or entry.executable in executables)]


def descendants(ancestor: int):
    """The pids of the processes that descend from `ancestor`, as /proc shows them now."""
    children = {}
    for entry in processes():
        children.setdefault(entry.ppid, []).append(entry.pid)
    found, parents = [], [ancestor]
    while parents:
        for child in children.get(parents.pop(), []):
            found.append(child)
            parents.append(child)
    return found


def running(*executables: str):
    return [entry for entry in processes() if entry.executable in executables]


def settled(probe, timeout=SETTLE_BOUND_S):
    """Polls `probe` until it returns an empty list or the time is up; returns its last result."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def descriptor_count(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))

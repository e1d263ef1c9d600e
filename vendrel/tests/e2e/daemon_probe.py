"""What a running daemon holds, read from /proc: open descriptors, connections in progress, resident
memory, children.

Releasing happens asynchronously inside the daemon (a closed connection is noticed, its tasks
stop, their descriptors close), so checks wait until a probe reaches the expected value and
report the last value seen when it does not.
"""

import asyncio
import contextlib
import os

from bounds import SETTLE_BOUND_S

SYN_SENT = "02"  # the state column of /proc/net/tcp


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise LookupError("no VmRSS")


def connecting_sockets(pid, port):
    """How many of the process's TCP sockets are still connecting (SYN sent) to `port`."""
    inodes = set()
    for descriptor in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):  # closed meanwhile
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    count = 0
    for table_path in ("/proc/net/tcp", "/proc/net/tcp6"):
        with contextlib.suppress(FileNotFoundError), open(table_path) as table:
            next(table)
            for line in table:
                fields = line.split()
                remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                if fields[3] == SYN_SENT and remote_port == port and fields[9] in inodes:
                    count += 1
    return count


def children(pid):
    """The processes whose parent is `pid`, zombies included, as {pid: command name}."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue  # ended meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        state, parent = text[text.rindex(")") + 2:].split()[:2]
        if int(parent) == pid:
            found[int(entry)] = f"{name} ({state})"
    return found


async def settled_when(probe, done, timeout=SETTLE_BOUND_S):
    """Waits until `done(probe())` holds; returns the last value seen."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    while not done(value := probe()) and loop.time() < deadline:
        await asyncio.sleep(0.05)
    return value


async def settled(probe, expected, timeout=SETTLE_BOUND_S):
    """Waits until `probe()` equals `expected`; returns the last value seen."""
    return await settled_when(probe, lambda value: value == expected, timeout)


async def settled_at_most(probe, level, timeout=SETTLE_BOUND_S):
    """Waits until `probe()` is at most `level`; returns the last value seen."""
    return await settled_when(probe, lambda value: value <= level, timeout)


async def steady(probe, samples=10, interval=0.05, timeout=SETTLE_BOUND_S):
    """The value of `probe()` once it has stayed the same for `samples` probes in a row (or the
    last value seen at the timeout): a level that a warm-up may have raised for good."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    value, same = probe(), 1
    while same < samples and loop.time() < deadline:
        await asyncio.sleep(interval)
        latest = probe()
        value, same = latest, same + 1 if latest == value else 1
    return value


def cpu_ticks(pid):
    """The processor time `pid` has used so far, user and system, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        text = stat.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


async def idle(pid, window=1.0, tolerance=0.3, timeout=SETTLE_BOUND_S):
    """Waits until `pid` uses less than `tolerance` of one processor over a `window` of seconds;
    returns whether it did before the timeout."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    allowed = tolerance * window * os.sysconf("SC_CLK_TCK")
    while loop.time() < deadline:
        before = cpu_ticks(pid)
        await asyncio.sleep(window)
        if cpu_ticks(pid) - before <= allowed:
            return True
    return False

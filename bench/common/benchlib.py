"""Helpers for benchmark suites written in Python: settings from bench/run, sample lines, timing.

A suite prints one JSON line per measured sample on standard output (see bench/README.md) and its
progress on standard error.
"""

import json
import os
import pathlib
import resource
import subprocess
import sys
import time

ROOT = pathlib.Path(os.environ.get("BENCH_ROOT", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ.get("BENCH_BUILD", ROOT / "build"))
BIN = BUILD / "bin"
BENCH_BIN = pathlib.Path(os.environ.get("BENCH_BIN", BUILD / "bench" / "bin"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
QUICK = os.environ.get("BENCH_QUICK") == "1"
TICKS = os.sysconf("SC_CLK_TCK")


def log(message):
    print(message, file=sys.stderr, flush=True)


def emit(suite, figure, unit, higher_is_better, side, reference_name, value, cores):
    print(json.dumps({"suite": suite, "figure": figure, "unit": unit, "higher_is_better": higher_is_better,
                      "side": side, "reference_name": reference_name, "value": value, "cores": cores}),
          flush=True)


def cpu_seconds(pid):
    """User plus system CPU time of a running process (all its threads), in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for {pid}")


class Busy:
    """Cores a running process kept busy between start and stop (CPU time over wall time)."""

    def __init__(self, pid):
        self.pid = pid
        self.wall = time.monotonic()
        self.cpu = cpu_seconds(pid)

    def cores(self):
        return (cpu_seconds(self.pid) - self.cpu) / (time.monotonic() - self.wall)


def timed(command, **kwargs):
    """Runs a command to its end; returns (wall seconds, cores it and its children kept busy)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, check=True, **kwargs)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds, cpu / seconds


def measure(command):
    """Runs a load generator and returns the JSON object of its result line."""
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])

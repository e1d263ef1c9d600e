"""One session taking on a process and letting it go, again and again: what LLDB starts for each
process (its threads, and the thread that waits for each debug server it launches) ends with it
and leaves nothing mapped behind."""

import os
import subprocess

import pytest

import protocol_pb2
from debug_session import Session, copy_debuggee
from leftovers import settled

CYCLES = 20
# The first cycles fill caches: LLDB's (modules), the allocator's and the C library's (thread stacks).
SETTLED_AFTER_CYCLE = 6
# A thread stack left by every cycle (a stack and its guard page) adds two mappings per cycle. The
# caches still grow a little later on, the more so the more threads of consecutive processes
# overlap on a busy machine (a few mappings seen): half of what such a leak would add is allowed.
MAPPING_TOLERANCE = CYCLES - SETTLED_AFTER_CYCLE
# Generous for an ASan build on two busy cores: the threads of a process end after its exit.
THREADS_SETTLE_SECONDS = 60


def mapping_count(pid: int) -> int:
    with open(f"/proc/{pid}/maps") as maps:
        return sum(1 for _ in maps)


def thread_count(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/task"))


def tracer_pid(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


def launch_and_kill(session, _sleeper):
    launched = session.launch()
    assert launched.common_response.is_valid, launched.common_response.error_message
    session.wait_for("process_running")
    assert session.simple("kill").common_response.is_valid
    session.wait_for("process_exited")


def attach_and_detach(session, sleeper):
    answer = session.call(attach=protocol_pb2.Attach_Req(pid=sleeper.pid))
    assert answer.common_response.is_valid, answer.common_response.error_message
    session.wait_for("process_running")
    assert session.simple("detach").common_response.is_valid
    # Readiness comes back once the detached state has been handled.
    session.wait_for("ready_for_command", lambda message: message.ready)
    assert settled(lambda: [tracer_pid(sleeper.pid)] if tracer_pid(sleeper.pid) else []) == []


@pytest.fixture
def sleeper(tmp_path):
    path = copy_debuggee("sleeper", tmp_path, "cycled_sleeper")
    process = subprocess.Popen([path], stdout=subprocess.DEVNULL)
    yield process
    process.kill()
    process.wait(timeout=10)


@pytest.mark.parametrize("cycle", [launch_and_kill, attach_and_detach], ids=["launch-kill", "attach-detach"])
def test_process_cycles_leave_no_thread_or_mapping_behind(bridge, sleeper, cycle):
    bridge.connect()
    session = Session(bridge)
    assert session.create_target(sleeper.args[0]).common_response.is_valid
    pid = bridge.process.pid

    def threads_beyond(level):
        count = thread_count(pid)
        return [count] if count > level else []

    for number in range(1, CYCLES + 1):
        cycle(session, sleeper)
        if number == SETTLED_AFTER_CYCLE:
            # Taken while threads of the last process may still be ending: a baseline too high
            # only makes the check below more lenient.
            baseline_threads = thread_count(pid)
            baseline_mappings = mapping_count(pid)

    assert settled(lambda: threads_beyond(baseline_threads), THREADS_SETTLE_SECONDS) == []
    def mappings_beyond(level):
        count = mapping_count(pid)
        return [count] if count > level else []

    assert settled(lambda: mappings_beyond(baseline_mappings + MAPPING_TOLERANCE)) == [], baseline_mappings

"""Attaching to a running process, suspending it, letting it go and killing it."""

import subprocess
import time
import uuid

import pytest

import protocol_pb2
from bounds import SETTLE_BOUND_S
from debug_session import Session, copy_debuggee


@pytest.fixture
def session(bridge):
    bridge.connect()
    return Session(bridge)


@pytest.fixture
def sleeper(tmp_path):
    """A running copy of the sleeper under a name no other process has."""
    name = "slp" + uuid.uuid4().hex[:10]
    path = copy_debuggee("sleeper", tmp_path, name)
    process = subprocess.Popen([path], stdout=subprocess.DEVNULL)
    yield name, path, process
    if process.poll() is None:
        process.kill()
    process.wait(timeout=SETTLE_BOUND_S)


def process_state(pid):
    """The one-letter scheduler state of a process ("S" sleeping, "t" traced and stopped...)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def tracer_pid(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


def wait_until(condition, timeout=SETTLE_BOUND_S):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.05)


def attach_by_pid(session, pid):
    return session.call(attach=protocol_pb2.Attach_Req(pid=pid))


def attach_by_name(session, name):
    return session.call(attach_by_name=protocol_pb2.AttachByName_Req(name=name, to_wait=False))


@pytest.mark.parametrize("attach", ["pid", "name"])
def test_attach_suspend_detach_lets_it_run_on(session, sleeper, attach):
    name, path, process = sleeper
    session.create_target(path)
    answer = attach_by_pid(session, process.pid) if attach == "pid" else attach_by_name(session, name)
    assert answer.common_response.is_valid, answer.common_response.error_message
    session.wait_for("process_running")  # attaching resumes the process at once

    assert session.simple("suspend").common_response.is_valid
    stopped = session.wait_for("process_interrupted")
    assert stopped.thread.tid == process.pid
    assert process_state(process.pid) == "t"

    assert session.simple("detach").common_response.is_valid
    wait_until(lambda: tracer_pid(process.pid) == 0)
    wait_until(lambda: process_state(process.pid) in "SR")
    assert process.poll() is None


def test_attach_then_kill_ends_the_process(session, sleeper):
    _, path, process = sleeper
    session.create_target(path)
    assert attach_by_pid(session, process.pid).common_response.is_valid
    session.wait_for("process_running")
    assert session.simple("kill").common_response.is_valid
    session.wait_for("process_exited")
    process.wait(timeout=SETTLE_BOUND_S)
    assert process.returncode == -9


def test_attach_to_missing_process_fails_with_lldb_text(session, sleeper):
    _, path, process = sleeper
    session.create_target(path)
    process.kill()
    process.wait(timeout=SETTLE_BOUND_S)
    answer = attach_by_pid(session, process.pid)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message


def test_attach_without_a_target_reports_what_the_process_does(session, sleeper):
    _, _, process = sleeper
    assert attach_by_pid(session, process.pid).common_response.is_valid
    session.wait_for("process_running")

    assert session.simple("suspend").common_response.is_valid
    assert session.wait_for("process_interrupted").thread.tid == process.pid
    added = session.call(add_breakpoint=protocol_pb2.AddBreakpoint_Req(symbol_pattern="tick"))
    assert added.common_response.is_valid, added.common_response.error_message
    assert session.simple("continue").common_response.is_valid
    session.wait_for("process_running")
    hit = session.wait_for("process_interrupted")
    assert hit.frame.function == "tick"

    assert session.simple("kill").common_response.is_valid
    session.wait_for("process_exited")
    process.wait(timeout=SETTLE_BOUND_S)

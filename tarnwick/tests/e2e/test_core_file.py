"""Loading a core file left by a crashing program."""

import resource
import subprocess

import pytest

import protocol_pb2
from bounds import SETTLE_BOUND_S
from debug_session import Session, debuggee

SIGSEGV = 11


@pytest.fixture
def session(bridge):
    bridge.connect()
    return Session(bridge)


def allow_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


@pytest.fixture
def core_file(tmp_path):
    """The core that the crasher leaves in its working directory."""
    crashed = subprocess.run([debuggee("crasher")], cwd=tmp_path, preexec_fn=allow_core_files,
                             timeout=SETTLE_BOUND_S)
    assert crashed.returncode == -SIGSEGV
    cores = sorted(tmp_path.glob("core*"))
    if not cores:
        pytest.skip("the system's core pattern leaves no core file in the working directory")
    return str(cores[0])


def load_core(session, path):
    return session.call(load_core=protocol_pb2.LoadCore_Req(core_dump_path=path))


def test_core_file_stop_names_the_signal(session, core_file):
    session.create_target(debuggee("crasher"))
    answer = load_core(session, core_file)
    assert answer.common_response.is_valid, answer.common_response.error_message
    stopped = session.wait_for("process_interrupted")
    reason = stopped.thread.stop_reason_info
    assert reason.stop_reason == 5  # signal
    assert reason.signal == SIGSEGV
    assert reason.signal_name == "SIGSEGV"
    assert stopped.frame.function == "crash"


def test_missing_core_file_is_a_failure(session, tmp_path):
    session.create_target(debuggee("crasher"))
    answer = load_core(session, str(tmp_path / "no-core"))
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message
    session.bridge.expect_silence()

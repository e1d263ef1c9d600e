"""Shell commands on the debugger's selected platform, the local host here."""

import pytest

import protocol_pb2
from debug_session import Session


@pytest.fixture
def session(bridge):
    bridge.connect()
    return Session(bridge)


def shell(session, command, **fields):
    return session.call(execute_shell_command=protocol_pb2.ExecuteShellCommand_Req(command=command, **fields))


@pytest.mark.parametrize("command, output, status, signal", [
    ("sh -c 'echo hello; exit 3'", "hello\n", 3, 0),
    ("true", "", 0, 0),
    ("sh -c 'kill -KILL $$'", "", -1, 9),
])
def test_output_and_status(session, command, output, status, signal):
    answer = shell(session, command, timeout_secs=30)
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert (answer.output, answer.status, answer.signal) == (output, status, signal)


def test_working_directory(session, tmp_path):
    answer = shell(session, "pwd", working_dir=str(tmp_path))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert answer.output == f"{tmp_path}\n"


def test_missing_working_directory(session, tmp_path):
    answer = shell(session, "pwd", working_dir=str(tmp_path / "missing"))
    assert not answer.common_response.is_valid
    assert "No such file or directory" in answer.common_response.error_message
    assert not answer.HasField("output")


def test_time_out(session):
    answer = shell(session, "sleep 30", timeout_secs=1)
    assert not answer.common_response.is_valid
    assert "timed out" in answer.common_response.error_message


def test_no_time_out_given_means_no_limit(session):
    answer = shell(session, "sh -c 'sleep 1; echo done'")
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert answer.output == "done\n"

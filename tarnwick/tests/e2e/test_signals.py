"""How the debugger treats a signal the debuggee receives."""

import pytest

import protocol_pb2
from console_session import ConsoleSession

SIGUSR1 = 10
STOP_REASON_SIGNAL = 5


@pytest.fixture
def session(bridge):
    bridge.connect()
    return ConsoleSession(bridge)


def handle_signal(session, name, stop, pass_, notify):
    return session.call(handle_signal=protocol_pb2.HandleSignal_Req(signal=name, stop=stop, notify=notify,
                                                                    **{"pass": pass_}))


def test_stop_on_signal_reports_its_name_and_number(session):
    session.start("signal", stop_at="main")
    assert handle_signal(session, "SIGUSR1", stop=True, pass_=True, notify=True).common_response.is_valid
    assert session.simple("continue").common_response.is_valid
    stop = session.wait_for("process_interrupted")
    reason = stop.thread.stop_reason_info
    assert reason.stop_reason == STOP_REASON_SIGNAL
    assert reason.signal == SIGUSR1
    assert reason.signal_name == "SIGUSR1"
    assert session.simple("continue").common_response.is_valid
    assert session.wait_for("process_exited").exit_code == 0
    assert "signals received: 1\n" in session.output()


@pytest.mark.parametrize("pass_, received", [(True, 1), (False, 0)])
def test_signal_without_stopping(session, pass_, received):
    session.start("signal", stop_at="main")
    assert handle_signal(session, "SIGUSR1", stop=False, pass_=pass_, notify=False).common_response.is_valid
    start = len(session.notifications)
    assert session.simple("continue").common_response.is_valid
    session.wait_for("process_exited")
    assert not session.since(start, ("process_interrupted",))
    assert f"signals received: {received}\n" in session.output()


def test_invalid_signal_name(session):
    session.start("signal", stop_at="main")
    answer = handle_signal(session, "SIGNOTHING", stop=True, pass_=True, notify=True)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "Invalid signal name"


def test_signal_without_process(session):
    answer = handle_signal(session, "SIGUSR1", stop=True, pass_=True, notify=True)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "process does not exist"

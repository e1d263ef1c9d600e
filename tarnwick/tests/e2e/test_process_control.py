"""Targets, launches and control of a local process through a connected Tarnwick."""

import pytest

from bridge import request
import protocol_pb2
from debug_session import PROCESS_NOTIFICATIONS, Session, command_line, debuggee
from debugged_bridge import DebuggedBridge

NO_PROCESS = "process does not exist"
ALREADY_DEBUGGING = "a process is already being debugged"


@pytest.fixture
def session(bridge):
    bridge.connect()
    return Session(bridge)


@pytest.fixture
def session_with_breakpoint(bridge, workspace):
    """A session whose debugger sets a breakpoint on `report` from the home init file."""
    (workspace.home / ".lldbinit").write_text("breakpoint set --name report\n")
    bridge.connect()
    return Session(bridge)


def test_missing_executable_gives_lldb_error_then_invalid_target(session, tmp_path):
    missing = str(tmp_path / "no-such-program")
    created = session.create_target(missing)
    assert not created.common_response.is_valid
    assert "no-such-program" in created.common_response.error_message
    launched = session.launch()
    assert not launched.common_response.is_valid
    assert launched.common_response.error_message == "Invalid target"


def test_target_with_remote_path(session):
    created = session.create_target(debuggee("output_program"), remote_exe_path="/remote/bin/output_program")
    assert created.common_response.is_valid, created.common_response.error_message


def test_launch_before_any_target(session):
    launched = session.launch()
    assert not launched.common_response.is_valid
    assert launched.common_response.error_message


@pytest.mark.parametrize("request_name", ["kill", "continue", "suspend"])
def test_control_without_process(session, request_name):
    answer = session.simple(request_name)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == NO_PROCESS


def test_detach_without_process_succeeds(session):
    answer = session.simple("detach")
    assert answer.common_response.is_valid
    assert not answer.common_response.HasField("error_message")


def test_launch_reports_modules_output_and_exit_status(session):
    assert session.create_target(debuggee("output_program")).common_response.is_valid
    launched = session.launch("7", "first", "second", env={"DEBUGGEE_VALUE": "from-test"})
    assert launched.common_response.is_valid, launched.common_response.error_message
    assert launched.pid > 0

    exited = session.wait_for("process_exited")
    assert exited.exit_code == 7
    modules = [name for kind, message in session.notifications if kind == "modules_loaded"
               for name in message.modules]
    assert any(name.endswith("/output_program") for name in modules)
    assert any(kind == "modules_unloaded" and message.modules for kind, message in session.notifications)
    assert [kind for kind, _ in session.since(0, PROCESS_NOTIFICATIONS)] == ["process_running", "process_exited"]
    output = session.output()
    assert "\r" not in output
    assert "arg:first\narg:second\n" in output
    assert "env:from-test\n" in output


@pytest.mark.parametrize("external_console", [False, True])
def test_launch_with_standard_streams_in_files(session, tmp_path, external_console):
    session.create_target(debuggee("output_program"))
    line = command_line("0", "to-file", env={"DEBUGGEE_VALUE": "v"})
    line.stdout_path = str(tmp_path / "out")
    line.stderr_path = str(tmp_path / "err")
    answer = session.call(launch=protocol_pb2.Launch_Req(command_line=line, use_external_console=external_console))
    assert answer.common_response.is_valid, answer.common_response.error_message
    session.wait_for("process_exited")
    assert (tmp_path / "out").read_bytes() == b"arg:to-file\r\n"
    assert (tmp_path / "err").read_bytes() == b"env:v\r\n"
    assert session.output() == ""


def test_long_output_arrives_in_chunks(session):
    session.create_target(debuggee("output_program"))
    session.launch("0", "long")
    session.wait_for("process_exited")
    chunks = [message.text for kind, message in session.notifications if kind == "target_process_output"]
    assert max(len(chunk) for chunk in chunks) <= 1024
    assert "".join(chunks).count("x") == 3000


def test_stop_at_breakpoint_then_continue_to_exit(session_with_breakpoint):
    session = session_with_breakpoint
    session.create_target(debuggee("output_program"))
    assert session.launch("3", "a").common_response.is_valid

    stopped = session.wait_for("process_interrupted")
    assert stopped.thread.stop_reason_info.stop_reason == 3  # breakpoint
    assert stopped.thread.stop_reason_info.codepoint_id > 0
    assert stopped.frame.function == "report"
    assert stopped.frame.file.endswith("output_program.c")
    assert session.simple("continue").common_response.is_valid
    assert session.wait_for("process_exited").exit_code == 3
    assert "arg:a\n" in session.output()
    # The console is ready while the debuggee is stopped or gone, not while it runs.
    session.wait_for("ready_for_command")
    readiness = [message.ready for kind, message in session.notifications if kind == "ready_for_command"]
    assert readiness == [1, 0, 1, 0, 1]


def test_relaunch_three_times_gives_one_sequence_per_run(session_with_breakpoint):
    session = session_with_breakpoint
    session.create_target(debuggee("output_program"))
    for run in range(3):
        start = len(session.notifications)
        assert session.launch(str(run)).common_response.is_valid
        session.wait_for("process_interrupted")
        assert session.simple("continue").common_response.is_valid
        assert session.wait_for("process_exited").exit_code == run
        sequence = [kind for kind, _ in session.since(start, PROCESS_NOTIFICATIONS)]
        assert sequence == ["process_running", "process_interrupted", "process_running", "process_exited"]


def test_event_trace_records(bridge):
    bridge.connect(env={"GLOG_v": "1", "GLOG_logtostderr": "1"})
    session = Session(bridge)
    session.create_target(debuggee("output_program"))
    session.launch("0", "traced")
    session.wait_for("process_exited")
    bridge.send(request(exit=None))
    assert bridge.wait() == 0
    trace = bridge.stderr()
    assert ("SBEvent(type=eBroadcastBitSTDOUT, valid=1, event_target=PROCESS_EVENT), event_desc: " in trace)
    assert "event_target=TARGET_EVENT" in trace
    assert "HandleProcessState: StateType::eStateRunning" in trace
    assert "HandleProcessState: StateType::eStateExited" in trace


SECOND_PROCESS = {
    "launch": lambda session, tmp_path: session.launch(),
    "attach": lambda session, tmp_path: session.call(attach=protocol_pb2.Attach_Req(pid=-1)),
    "attach_by_name": lambda session, tmp_path: session.call(
        attach_by_name=protocol_pb2.AttachByName_Req(name="zzz", to_wait=False)),
    "load_core": lambda session, tmp_path: session.call(
        load_core=protocol_pb2.LoadCore_Req(core_dump_path=str(tmp_path / "no-such-core"))),
    "connect_process": lambda session, tmp_path: session.call(
        connect_process=protocol_pb2.ConnectProcess_Req(url="connect://127.0.0.1:1")),
}


@pytest.mark.parametrize("second", SECOND_PROCESS)
def test_refused_second_process_leaves_the_first_under_control(bridge, tmp_path, second):
    debugged = DebuggedBridge(bridge, tmp_path)
    session = debugged.session
    debugged.launch()
    session.wait_for("process_running")

    refused = SECOND_PROCESS[second](session, tmp_path)
    assert not refused.common_response.is_valid
    assert refused.common_response.error_message == ALREADY_DEBUGGING

    assert session.simple("get_threads").common_response.is_valid
    assert session.simple("suspend").common_response.is_valid
    session.wait_for("process_interrupted")
    assert session.simple("kill").common_response.is_valid
    session.wait_for("process_exited")
    bridge.send(request(exit=None))
    bridge.expect_closed_after_notifications()
    debugged.assert_ended_cleanly()

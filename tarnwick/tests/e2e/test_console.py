"""The debugger console: commands in a thread's frame, input to the debugger or to the
debuggee, and command completion."""

import subprocess

import pytest

import protocol_pb2
from console_session import PROGRAM, ConsoleSession, connected
from debug_session import debuggee
from shared_session import session_fixture


session = session_fixture(connected)


def test_command_without_process_runs_in_the_target(session):
    session.create_target(debuggee(PROGRAM))
    answer = session.console("breakpoint set --name stop_here")
    assert answer.common_response.is_valid
    assert answer.success == 1
    assert "Breakpoint 1: where = console_program`stop_here" in answer.out
    assert not answer.HasField("err")


def test_command_in_a_threads_frames(session):
    stop = session.start(stop_at="stop_here")
    thread_id = stop.thread.id
    inner = session.console("frame info", thread_id=thread_id, frame_index=0)
    assert inner.success == 1, inner.err
    assert "stop_here" in inner.out
    outer = session.console("frame info", thread_id=thread_id, frame_index=1)
    assert outer.success == 1, outer.err
    assert "`main" in outer.out
    # The selected frame is not changed by a command in another frame.
    selected = session.console("frame info")
    assert "stop_here" in selected.out


@pytest.mark.parametrize("thread_id, frame_index, error", [
    (9999, 0, "Thread 9999 not found"),
    (1, 9999, "Frame 9999 not found for thread 1"),
])
def test_command_in_a_missing_thread_or_frame_is_not_run(session, thread_id, frame_index, error):
    session.start(stop_at="stop_here")
    answer = session.console("breakpoint set --name main", thread_id=thread_id, frame_index=frame_index)
    assert answer.common_response.is_valid
    assert answer.success == 0
    assert answer.err == error
    listed = session.console("breakpoint list")
    assert "main" not in listed.out


def test_bogus_command_fails_with_lldb_error(session):
    answer = session.console("no-such-command --at-all")
    assert answer.common_response.is_valid
    assert answer.success == 0
    assert "no-such-command" in answer.err
    assert not answer.HasField("out")


@pytest.fixture
def session_with_open_input(bridge):
    """Tarnwick's standard input is a pipe that stays open and never carries anything."""
    bridge.connect(stdin=subprocess.PIPE)
    return ConsoleSession(bridge)


@pytest.mark.parametrize("send", [ConsoleSession.console, ConsoleSession.to_debugger])
def test_commands_that_ask_for_confirmation_proceed_as_confirmed(session_with_open_input, send):
    session = session_with_open_input
    session.start(stop_at="stop_here")
    session.console("breakpoint set --name main")
    deleted = send(session, "breakpoint delete")
    assert deleted.common_response.is_valid
    assert "No breakpoints currently set" in session.console("breakpoint list").out
    # With a live debuggee, quitting asks whether to kill it; confirmed, the command succeeds and
    # the session goes on.
    quit_answer = send(session, "quit")
    assert quit_answer.common_response.is_valid
    assert session.console("frame info").success == 1


def test_debugger_input_sends_output_then_readiness(session):
    session.start(stop_at="stop_here")
    session.wait_for("ready_for_command")  # the console is ready again once the debuggee stopped
    start = len(session.notifications)
    answer = session.to_debugger("frame info")
    assert answer.common_response.is_valid
    sent = session.since(start, ("interpreter_message", "ready_for_command"))
    assert [kind for kind, _ in sent] == ["interpreter_message", "ready_for_command"]
    assert "stop_here" in sent[0][1].message
    assert sent[1][1].ready == 1


def test_debugger_input_that_prints_nothing_sends_only_readiness(session):
    start = len(session.notifications)
    assert session.to_debugger("settings set target.max-children-count 300").common_response.is_valid
    sent = session.since(start, ("interpreter_message", "ready_for_command"))
    assert [kind for kind, _ in sent] == ["ready_for_command"]


def test_prompt_change_is_notified(session):
    session.start(stop_at="stop_here")
    assert session.to_debugger("settings set prompt 'tw> '").common_response.is_valid
    assert session.wait_for("change_prompt").prompt == "tw> "


def test_input_reaches_the_debuggees_standard_input(session):
    session.start("echo")
    session.wait_for("process_running")
    assert session.to_process("first line\n").common_response.is_valid
    session.wait_for("target_process_output", lambda message: "echo:first line" in session.output())
    # While the debuggee runs the console takes no commands, and says nothing about it.
    refused = session.to_debugger("frame info")
    assert not refused.common_response.is_valid
    assert refused.common_response.error_message == ""
    assert session.to_process("quit\n").common_response.is_valid
    assert session.wait_for("process_exited").exit_code == 0


@pytest.mark.shared_session
@pytest.mark.parametrize("line, cursor, completions", [
    ("breakpoint se", 13, ["set"]),
    ("breakpoint", 10, ["breakpoint"]),
    ("settings set target.x86-disassembly-f", 37, ["target.x86-disassembly-flavor"]),
    ("breakpoint", 50, []),
    ("breakpoint", -1, []),
    ("no-such-command", 15, []),
])
def test_completion(session, line, cursor, completions):
    answer = session.call(handle_completion=protocol_pb2.HandleCompletion_Req(command=line, pos=cursor))
    assert answer.common_response.is_valid
    assert list(answer.completion) == completions

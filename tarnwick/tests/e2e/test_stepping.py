"""Stepping and jumping a thread of a debuggee through a connected Tarnwick."""

import pytest

import model_pb2
import protocol_pb2
from debug_session import debuggee
from stepping_program import (AFTER_LOOP, COUNTER_WRITE, FILE_NAME, HELPER_BODY, LOOP_CALL, PROGRAM,  # noqa: F401
                              SteppingSession, at_loop_call)


def step(session, name):
    answer = session.call(**{name: getattr(protocol_pb2, STEP_REQUESTS[name])(thread_id=1)})
    assert answer.common_response.is_valid, answer.common_response.error_message
    return session.next_stop()


STEP_REQUESTS = {"step_into": "StepInto_Req", "step_over": "StepOver_Req", "step_out": "StepOut_Req"}


def place(stop):
    return stop.frame.function, stop.frame.line


def test_step_into_out_and_over(at_loop_call):
    into = step(at_loop_call, "step_into")
    assert into.thread.stop_reason_info.stop_reason == model_pb2.ThreadStopReasonPlanComplete
    assert into.thread.stop_reason_info.stop_description == "step in"
    assert place(into) == ("add_to_total", HELPER_BODY)

    out = step(at_loop_call, "step_out")
    assert out.thread.stop_reason_info.stop_reason == model_pb2.ThreadStopReasonPlanComplete
    assert out.thread.stop_reason_info.stop_description == "step out"
    assert place(out) == ("main", LOOP_CALL)

    over = step(at_loop_call, "step_over")
    assert over.thread.stop_reason_info.stop_description == "step over"
    assert place(over) == ("main", COUNTER_WRITE)


def test_step_over_does_not_enter_the_helper(at_loop_call):
    assert place(step(at_loop_call, "step_over")) == ("main", COUNTER_WRITE)


def test_scripted_step_with_unknown_class_gives_lldb_text(at_loop_call):
    answer = at_loop_call.call(step_scripted=protocol_pb2.StepScripted_Req(thread_id=1, step_class_name="no.Such"))
    assert not answer.common_response.is_valid
    assert "no.Such" in answer.common_response.error_message


def jump_to_line(session, line, can_leave_function=False, file=FILE_NAME):
    return session.call(jump_to_line=protocol_pb2.JumpToLine_Req(
        thread_id=1, file=file, line=line, can_leave_function=can_leave_function))


def test_jump_to_line_inside_the_function_skips_the_loop(at_loop_call):
    jumped = jump_to_line(at_loop_call, AFTER_LOOP)
    assert jumped.common_response.is_valid, jumped.common_response.error_message
    assert (jumped.frame.number, jumped.frame.function, jumped.frame.line) == (0, "main", AFTER_LOOP)
    assert at_loop_call.resume_to_exit() == []
    assert "sum 0 total 0 point 0,2" in at_loop_call.output()


def test_jump_outside_the_function_needs_permission(at_loop_call):
    refused = jump_to_line(at_loop_call, HELPER_BODY)
    assert not refused.common_response.is_valid
    assert "outside the current function" in refused.common_response.error_message
    assert not refused.HasField("frame")

    allowed = jump_to_line(at_loop_call, HELPER_BODY, can_leave_function=True)
    assert allowed.common_response.is_valid, allowed.common_response.error_message
    assert (allowed.frame.function, allowed.frame.line) == ("add_to_total", HELPER_BODY)


@pytest.mark.parametrize("file", [FILE_NAME + '" -r -f "' + FILE_NAME, "no\\such.c", "missing.c"])
def test_jump_file_name_stays_one_argument(at_loop_call, file):
    """A file name cannot add options: the one that would allow leaving the function names no file."""
    refused = jump_to_line(at_loop_call, HELPER_BODY, file=file)
    assert not refused.common_response.is_valid
    frames = at_loop_call.frames(count=1)
    assert (frames.frame[0].function, frames.frame[0].line) == ("main", LOOP_CALL)


def test_jump_to_address(at_loop_call):
    target = at_loop_call.add_breakpoint(line=AFTER_LOOP).location[0].addr
    jumped = at_loop_call.call(jump_to_address=protocol_pb2.JumpToAddress_Req(thread_id=1, addr=target))
    assert jumped.common_response.is_valid, jumped.common_response.error_message
    assert (jumped.frame.pc, jumped.frame.function, jumped.frame.line) == (target, "main", AFTER_LOOP)


@pytest.fixture
def exited(bridge):
    """The debuggee ran to its end; its threads may still be listed."""
    bridge.connect()
    session = SteppingSession(bridge)
    session.create_target(debuggee(PROGRAM))
    assert session.launch().common_response.is_valid
    session.wait_for("process_exited")
    return session


@pytest.fixture
def running(bridge):
    bridge.connect()
    session = SteppingSession(bridge)
    session.create_target(debuggee("sleeper"))
    assert session.launch().common_response.is_valid
    session.wait_for("process_running")
    return session


@pytest.mark.parametrize("situation, thread_id", [("exited", 1), ("running", 1), ("at_loop_call", 99)],
                         ids=["after-exit", "while-running", "no-such-thread"])
def test_step_that_cannot_start_is_refused_with_a_text(request, situation, thread_id):
    session = request.getfixturevalue(situation)
    for name, message in STEP_REQUESTS.items():
        answer = session.call(**{name: getattr(protocol_pb2, message)(thread_id=thread_id)})
        assert not answer.common_response.is_valid, name
        assert answer.common_response.error_message, name

"""Threads and stack frames of a debuggee stopped through a connected Tarnwick."""

import pytest

import model_pb2
import protocol_pb2
from debug_session import debuggee
from shared_session import session_fixture
from stepping_program import HELPER_BODY, LOOP_CALL, SOURCE, SteppingSession

STOPPED_ONLY = "Thread or process must be stopped to be examined"


def connected(bridge):
    bridge.connect()
    return SteppingSession(bridge)


def stopped_in_helper(bridge):
    """Stopped in the helper function, called from main's loop."""
    session = connected(bridge)
    session.start(line=HELPER_BODY)
    return session


def with_target(bridge):
    """The stepping_program target created, no process launched."""
    session = connected(bridge)
    session.create_target(debuggee("stepping_program"))
    return session


@pytest.fixture
def session(bridge):
    return connected(bridge)


in_helper = session_fixture(stopped_in_helper)
without_process = session_fixture(with_target)


@pytest.mark.shared_session
def test_threads_of_a_stopped_process(in_helper):
    answer = in_helper.call(get_threads=protocol_pb2.GetThreads_Req())
    assert answer.common_response.is_valid
    [thread] = answer.thread
    assert thread.id == 1
    assert thread.tid > 0
    assert thread.stop_reason_info.stop_reason == model_pb2.ThreadStopReasonBreakpoint


def stack(answer):
    return [(frame.number, frame.function) for frame in answer.frame]


@pytest.mark.shared_session
def test_first_two_frames_and_more(in_helper):
    answer = in_helper.frames(from_index=0, count=2)
    assert answer.common_response.is_valid
    assert stack(answer) == [(0, "add_to_total"), (1, "main")]
    assert answer.has_more
    helper, caller = answer.frame
    assert (helper.file, helper.line) == (str(SOURCE), HELPER_BODY)
    assert (caller.file, caller.line) == (str(SOURCE), LOOP_CALL)
    assert helper.language == model_pb2.LanguageC11
    assert helper.module == "stepping_program"
    assert not helper.HasField("inlined")


@pytest.mark.shared_session
@pytest.mark.parametrize("from_index, count, until_valid_line_entry, expected, has_more", [
    pytest.param(0, 0, False, [], True, id="count-0"),
    pytest.param(1, 0, False, [], True, id="count-0-inside"),
    pytest.param(50, 5, False, [], False, id="start-past-the-end"),
    pytest.param(1, 1, False, [(1, "main")], True, id="one-from-inside"),
    pytest.param(0, 10, True, [(0, "add_to_total")], True, id="until-valid-line-entry"),
    pytest.param(1, 10, True, [(1, "main")], True, id="until-valid-line-entry-from-caller"),
])
def test_frames_table(in_helper, from_index, count, until_valid_line_entry, expected, has_more):
    answer = in_helper.frames(from_index=from_index, count=count, until_valid_line_entry=until_valid_line_entry)
    assert answer.common_response.is_valid
    assert stack(answer) == expected
    assert answer.has_more == has_more


@pytest.mark.shared_session
def test_huge_count_gives_the_whole_stack(in_helper):
    """The count is the peer's wish, not a size to allocate."""
    whole = in_helper.frames(count=2**31 - 1)
    assert whole.common_response.is_valid
    assert stack(whole)[:2] == [(0, "add_to_total"), (1, "main")]
    assert not whole.has_more
    assert len(whole.frame) == len(in_helper.frames(count=100).frame)


@pytest.mark.shared_session
def test_unknown_thread(in_helper):
    for answer in (in_helper.frames(thread_id=99),
                   in_helper.call(step_over=protocol_pb2.StepOver_Req(thread_id=99)),
                   in_helper.call(jump_to_line=protocol_pb2.JumpToLine_Req(thread_id=99, file="x.c", line=1))):
        assert not answer.common_response.is_valid
        assert answer.common_response.error_message == "Thread 99 not found"


def test_running_process_cannot_be_examined(session):
    session.create_target(debuggee("sleeper"))
    session.launch()
    session.wait_for("process_running")
    for answer in (session.frames(),
                   session.call(jump_to_line=protocol_pb2.JumpToLine_Req(thread_id=1, file="sleeper.c", line=1)),
                   session.call(jump_to_address=protocol_pb2.JumpToAddress_Req(thread_id=1, addr=0x1000))):
        assert not answer.common_response.is_valid
        assert answer.common_response.error_message == STOPPED_ONLY
    assert session.simple("kill").common_response.is_valid


WITHOUT_PROCESS = {
    "get_threads": protocol_pb2.GetThreads_Req(),
    "get_frames": protocol_pb2.GetFrames_Req(thread_id=1, from_index=0, count=1, until_valid_line_entry=False),
    "step_into": protocol_pb2.StepInto_Req(thread_id=1),
    "step_over": protocol_pb2.StepOver_Req(thread_id=1),
    "step_out": protocol_pb2.StepOut_Req(thread_id=1),
    "step_scripted": protocol_pb2.StepScripted_Req(thread_id=1, step_class_name="Plan"),
    "jump_to_line": protocol_pb2.JumpToLine_Req(thread_id=1, file="a.c", line=1),
    "jump_to_address": protocol_pb2.JumpToAddress_Req(thread_id=1, addr=0x1000),
}


@pytest.mark.shared_session
@pytest.mark.parametrize("request_name", WITHOUT_PROCESS)
def test_requests_without_process(without_process, request_name):
    answer = without_process.call(**{request_name: WITHOUT_PROCESS[request_name]})
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "process does not exist"

"""Watchpoints on values of a stopped debuggee through a connected Tarnwick."""

import pytest

import model_pb2
import protocol_pb2
from stepping_program import COUNTER_WRITE, LOOP_HEAD, at_loop_call  # noqa: F401


def value_id(session, expression):
    """The value-store id of an expression's result in the stopped thread."""
    answer = session.call(evaluate_expression=protocol_pb2.EvaluateExpression_Req(
        expression=expression, thread_id=1, frame_index=0))
    if "not available" in answer.common_response.error_message:
        pytest.skip("expression results are not served by this build")
    assert answer.common_response.is_valid, answer.common_response.error_message
    return answer.result.id


def value_text(session, expression):
    """The value an expression has now in the stopped thread, as LLDB writes it."""
    data = session.call(get_value_data=protocol_pb2.GetValueData_Req(
        id=value_id(session, expression), max_description_length=100))
    assert data.common_response.is_valid, data.common_response.error_message
    return data.value.value


def watch(session, value, read=0, write=1, condition=None):
    return session.call(add_watchpoint=protocol_pb2.AddWatchpoint_Req(
        value_id=value, to_resolve_location=1, read=read, write=write, condition=condition))


def test_write_watchpoint_on_a_global_stops_the_writer(at_loop_call):
    before = value_text(at_loop_call, "global_counter")
    added = watch(at_loop_call, value_id(at_loop_call, "global_counter"))
    assert added.common_response.is_valid, added.common_response.error_message
    assert added.watchpoint_id > 0

    assert at_loop_call.simple("continue").common_response.is_valid
    event, first = at_loop_call.next_process_event()
    if event == "process_exited":
        # Virtual machines may accept debug registers without ever trapping on them.
        pytest.skip("this machine does not deliver hardware watchpoint hits")
    assert first.thread.stop_reason_info.stop_reason == model_pb2.ThreadStopReasonWatchpoint
    assert first.thread.stop_reason_info.codepoint_id == added.watchpoint_id
    assert first.frame.function == "main"
    # The trap comes after the writing instruction; whether the next instruction still belongs
    # to the writing line or to the loop's increment is the processor's and the compiler's
    # choice, so any line of the loop will do.
    assert LOOP_HEAD <= first.frame.line <= COUNTER_WRITE + 1
    assert value_text(at_loop_call, "global_counter") != before


def test_removed_watchpoint_no_longer_stops(at_loop_call):
    added = watch(at_loop_call, value_id(at_loop_call, "global_counter"))
    removed = at_loop_call.call(remove_watchpoint=protocol_pb2.RemoveWatchpoint_Req(id=added.watchpoint_id))
    assert removed.common_response.is_valid
    assert at_loop_call.resume_to_exit() == []


def test_watchpoint_that_watches_nothing_is_refused(at_loop_call):
    refused = watch(at_loop_call, value_id(at_loop_call, "global_counter"), read=0, write=0)
    assert not refused.common_response.is_valid
    assert refused.watchpoint_id == -1


def test_value_from_before_the_last_stop_is_unknown(at_loop_call):
    stale = value_id(at_loop_call, "global_counter")
    assert at_loop_call.call(step_over=protocol_pb2.StepOver_Req(thread_id=1)).common_response.is_valid
    at_loop_call.next_stop()
    refused = watch(at_loop_call, stale)
    assert (refused.watchpoint_id, refused.common_response.error_message) == (-1, "value not found")


def test_unknown_value_and_unknown_watchpoint(at_loop_call):
    refused = watch(at_loop_call, 4242)
    assert not refused.common_response.is_valid
    assert (refused.watchpoint_id, refused.common_response.error_message) == (-1, "value not found")
    removed = at_loop_call.call(remove_watchpoint=protocol_pb2.RemoveWatchpoint_Req(id=4242))
    assert not removed.common_response.is_valid
    assert removed.common_response.error_message == ""

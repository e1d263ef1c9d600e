"""Breakpoints set, hit and removed through a connected Tarnwick, and their notifications."""

import pytest

import model_pb2
from debug_session import debuggee
from stepping_program import (AFTER_LOOP, FILE_NAME, HELPER_BODY, LOOP_CALL, PROGRAM, SOURCE, WORKER_THREAD,
                              SteppingSession)

INVALID_ADDRESS = 2**64 - 1


@pytest.fixture
def session(bridge):
    bridge.connect()
    return SteppingSession(bridge)


def test_file_and_line_before_launch_has_origin_and_one_unresolved_location(session):
    session.create_target(debuggee(PROGRAM))
    added = session.add_breakpoint(line=LOOP_CALL)
    assert added.common_response.is_valid
    assert added.breakpoint.orig_file_path == FILE_NAME
    assert added.breakpoint.orig_line == LOOP_CALL
    assert not added.breakpoint.HasField("condition")
    [location] = added.location
    assert not location.is_resolved
    assert location.addr == INVALID_ADDRESS
    assert location.file_path == str(SOURCE)
    assert location.line == LOOP_CALL
    assert location.module_path.endswith("/" + PROGRAM)


def test_stop_at_breakpoint_reports_reason_id_and_place(session):
    session.create_target(debuggee(PROGRAM))
    breakpoint_id = session.add_breakpoint(line=HELPER_BODY).breakpoint.id
    session.launch()

    resolved = session.wait_for("breakpoint_locations_resolved")
    assert resolved.breakpoint_id == breakpoint_id
    assert [(location.is_resolved, location.line) for location in resolved.location] == [(True, HELPER_BODY)]

    stop = session.next_stop()
    info = stop.thread.stop_reason_info
    assert info.stop_reason == model_pb2.ThreadStopReasonBreakpoint
    assert info.codepoint_id == breakpoint_id
    assert info.stop_description == f"breakpoint {breakpoint_id}.1"
    assert stop.thread.id == 1
    assert stop.frame.function == "add_to_total"
    assert stop.frame.file == str(SOURCE)
    assert stop.frame.line == HELPER_BODY
    assert stop.frame.module == PROGRAM


@pytest.mark.parametrize("fields, origin, lines", [
    pytest.param(dict(symbol_pattern="add_to_total"), None, [HELPER_BODY], id="name"),
    pytest.param(dict(symbol_pattern="^add_to_total$", regexp=True), None, [HELPER_BODY], id="regex"),
    pytest.param(dict(line=AFTER_LOOP), (FILE_NAME, AFTER_LOOP), [AFTER_LOOP], id="file-and-line"),
    pytest.param(dict(file="no_such_file.c", line=3, ignore_source_hash=True), ("no_such_file.c", 3), [],
                 id="file-matching-nothing"),
])
def test_breakpoint_forms_at_a_stop(session, fields, origin, lines):
    session.start(line=LOOP_CALL)
    added = session.add_breakpoint(**fields)
    assert added.common_response.is_valid, added.common_response.error_message
    if origin is None:
        assert not added.breakpoint.HasField("orig_file_path")
        assert not added.breakpoint.HasField("orig_line")
    else:
        assert (added.breakpoint.orig_file_path, added.breakpoint.orig_line) == origin
    assert [location.line for location in added.location] == lines
    assert all(location.is_resolved and location.file_path == str(SOURCE) for location in added.location)


def test_breakpoint_by_address_stops_there(session):
    stop = session.start(line=LOOP_CALL)
    target = session.add_breakpoint(line=AFTER_LOOP).location[0].addr
    added = session.add_breakpoint(address=target)
    assert added.common_response.is_valid
    assert not added.breakpoint.HasField("orig_file_path")
    [location] = added.location
    assert (location.addr, location.line, location.is_resolved) == (target, AFTER_LOOP, True)
    assert stop.frame.pc != target


def test_empty_file_name_is_an_invalid_breakpoint(session):
    session.create_target(debuggee(PROGRAM))
    answer = session.add_breakpoint(file="", line=LOOP_CALL)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "Invalid breakpoint"
    assert not answer.HasField("breakpoint")


def test_requests_after_a_failed_target_creation(session, tmp_path):
    """A target that could not be created leaves no target to set breakpoints on."""
    session.create_target(str(tmp_path / "missing"))
    for answer in (session.add_breakpoint(line=LOOP_CALL), session.add_breakpoint(symbol_pattern="main"),
                   session.add_breakpoint(address=0x1000), session.remove_breakpoint(1)):
        assert not answer.common_response.is_valid
        assert answer.common_response.error_message == "target doesn't exist"


def test_before_any_target_the_session_works_on_an_empty_target(session):
    """Until a target is created, a launch has no program to start, while a breakpoint is kept
    and is copied into the target created later, where it stops the program."""
    launched = session.launch()
    assert not launched.common_response.is_valid
    assert launched.common_response.error_message == "executable module does not exist"
    assert session.add_breakpoint(line=HELPER_BODY).common_response.is_valid

    session.create_target(debuggee(PROGRAM))
    assert session.launch().common_response.is_valid
    stop = session.next_stop()
    assert stop.thread.stop_reason_info.stop_reason == model_pb2.ThreadStopReasonBreakpoint
    assert stop.frame.line == HELPER_BODY


def test_removing_unknown_breakpoint_fails_without_text(session):
    session.create_target(debuggee(PROGRAM))
    answer = session.remove_breakpoint(4242)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == ""


def test_condition_limits_the_stops(session):
    session.create_target(debuggee(PROGRAM))
    added = session.add_breakpoint(symbol_pattern="add_to_total", condition="value == 3")
    assert added.breakpoint.condition == "value == 3"
    session.launch()
    stops = [session.next_stop()] + session.resume_to_exit()
    assert [stop.frame.function for stop in stops] == ["add_to_total"]


def test_breakpoint_for_one_thread_ignores_the_others(session):
    """Both threads call the helper; only the worker thread stops there."""
    session.create_target(debuggee(PROGRAM))
    session.add_breakpoint(symbol_pattern="add_to_total", thread_id=WORKER_THREAD)
    session.launch("threads")
    stops = [session.next_stop()] + session.resume_to_exit()
    assert [(stop.thread.id, stop.frame.function) for stop in stops] == [(WORKER_THREAD, "add_to_total")]
    assert "sum 420 total 110" in session.output()


def test_changes_while_stopped_are_notified(session):
    session.start(line=LOOP_CALL)
    start = len(session.notifications)
    added = session.add_breakpoint(symbol_pattern="add_to_total", condition="value > 1")
    breakpoint_id = added.breakpoint.id

    announced = session.wait_for("breakpoint_added", lambda message: message.breakpoint.id == breakpoint_id)
    # The notification may be converted before or after the condition is set.
    assert list(announced.location) == list(added.location)
    changed = session.wait_for("breakpoint_changed", lambda message: message.breakpoint.id == breakpoint_id)
    assert changed.event_type == model_pb2.ConditionChanged
    assert changed.breakpoint.condition == "value > 1"

    assert session.remove_breakpoint(breakpoint_id).common_response.is_valid
    removed = session.wait_for("breakpoint_removed")
    assert removed.breakpoint_id == breakpoint_id
    kinds = [kind for kind, _ in session.notifications[start:] if kind.startswith("breakpoint")]
    assert kinds[0] == "breakpoint_added" and kinds[-1] == "breakpoint_removed"


def test_console_changes_are_notified(bridge, workspace):
    """Interpreter commands that a stop runs change breakpoints behind the requests' back."""
    (workspace.home / ".lldbinit").write_text(
        'target stop-hook add -o "breakpoint set --name add_to_total" '
        '-o "breakpoint disable 2"\n')
    bridge.connect()
    session = SteppingSession(bridge)
    session.start(line=LOOP_CALL)

    added = session.wait_for("breakpoint_added")
    assert added.breakpoint.id == 2
    # Conversions run after the hook, so the state they show may already be the disabled one.
    assert [location.line for location in added.location] == [HELPER_BODY]
    changed = session.wait_for("breakpoint_changed")
    assert (changed.event_type, changed.breakpoint.id) == (model_pb2.Disabled, 2)
    assert [location.line for location in changed.location] == [HELPER_BODY]

    assert session.remove_breakpoint(2).common_response.is_valid
    assert session.wait_for("breakpoint_removed").breakpoint_id == 2

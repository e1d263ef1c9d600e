"""The stepping_program debuggee: where its lines are, and sessions stopped inside it."""

from pathlib import Path

import pytest

import protocol_pb2
from bounds import ANSWER_BOUND_S
from bridge import response_field
from debug_session import Session, debuggee

SOURCE = Path(__file__).resolve().parent.parent / "debuggees" / "stepping_program.c"
FILE_NAME = SOURCE.name
PROGRAM = "stepping_program"
WORKER_THREAD = 2  # index id of the thread that "threads" starts


def line_of(marker: str) -> int:
    """The line of the source that carries the comment /* marker */."""
    for number, text in enumerate(SOURCE.read_text().splitlines(), start=1):
        if f"/* {marker} */" in text:
            return number
    raise LookupError(marker)


HELPER_BODY = line_of("add_to_total body")
LOOP_HEAD = line_of("loop head")
LOOP_CALL = line_of("loop call")
COUNTER_WRITE = line_of("counter write")
AFTER_LOOP = line_of("after loop")


def breakpoint_request(**fields) -> protocol_pb2.AddBreakpoint_Req:
    """A file-and-line request needs all three fields; others name what they set."""
    if "line" in fields:
        fields.setdefault("file", FILE_NAME)
        fields.setdefault("ignore_source_hash", False)
    return protocol_pb2.AddBreakpoint_Req(**fields)


class SteppingSession(Session):
    def add_breakpoint(self, **fields):
        return self.call(add_breakpoint=breakpoint_request(**fields))

    def remove_breakpoint(self, breakpoint_id):
        return self.call(remove_breakpoint=protocol_pb2.RemoveBreakpoint_Req(id=breakpoint_id))

    def frames(self, thread_id=1, from_index=0, count=100, until_valid_line_entry=False):
        return self.call(get_frames=protocol_pb2.GetFrames_Req(
            thread_id=thread_id, from_index=from_index, count=count,
            until_valid_line_entry=until_valid_line_entry))

    def next_stop(self):
        return self.wait_for("process_interrupted")

    def start(self, *params, **breakpoint_fields):
        """Creates the target, sets one breakpoint, launches, and returns the first stop."""
        created = self.create_target(debuggee(PROGRAM))
        assert created.common_response.is_valid, created.common_response.error_message
        added = self.add_breakpoint(**breakpoint_fields)
        assert added.common_response.is_valid, added.common_response.error_message
        launched = self.launch(*params)
        assert launched.common_response.is_valid, launched.common_response.error_message
        return self.next_stop()

    def stop_once_at(self, line, *params):
        """Stops at the line once and removes the breakpoint, so that later stops are the test's own."""
        stop = self.start(*params, line=line)
        removed = self.remove_breakpoint(stop.thread.stop_reason_info.codepoint_id)
        assert removed.common_response.is_valid
        return stop

    def resume_to_exit(self):
        """Continues until the debuggee exits; returns the stops on the way."""
        stops = []
        while True:
            assert self.simple("continue").common_response.is_valid
            name, message = self.next_process_event()
            if name == "process_exited":
                return stops
            stops.append(message)

    def next_process_event(self):
        """The next stop or exit after the last notification matched: (kind, message)."""
        while True:
            for index in range(self.cursor, len(self.notifications)):
                name, message = self.notifications[index]
                if name in ("process_interrupted", "process_exited"):
                    self.cursor = index + 1
                    return name, message
            response = self.bridge.read_response(ANSWER_BOUND_S)
            name = response_field(response)
            assert name.startswith("composite_broadcast."), f"unexpected answer {name}"
            self._keep(name, response)


@pytest.fixture
def at_loop_call(bridge):
    """Stopped in main at the first call of the helper; the breakpoint is gone, so later stops
    are the test's own."""
    bridge.connect()
    session = SteppingSession(bridge)
    session.stop_once_at(LOOP_CALL)
    return session

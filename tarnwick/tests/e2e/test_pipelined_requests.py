"""Requests sent without waiting for their answers while the debuggee stops at a breakpoint again
and again: a continue, the variables and values of the stop, each round. Every request is
answered, and the program neither crashes nor hangs."""

import threading

import protocol_pb2
from bridge import TIMEOUT, request, response_field
from debugged_bridge import DebuggedBridge
from protocol_responses_pb2 import CompositeResponse

ROUNDS = 100
# Rounds sent but not yet answered: enough that requests keep arriving while a stop is handled.
ROUNDS_IN_FLIGHT = 2
REQUESTS_PER_ROUND = 7
LISTS = ("get_vars", "get_value_children", "get_array_slice")


class AnswerReader:
    """Reads everything Tarnwick sends on a thread of its own until the connection ends, counting
    the answers and keeping the newest value identifier they hand out."""

    def __init__(self, bridge):
        self.bridge = bridge
        self.condition = threading.Condition()
        self.answers = 0
        self.newest_value = 0
        self.closed = False
        self.failure = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while (payload := self.bridge.read_frame(TIMEOUT)) is not None:
                self._take(CompositeResponse.FromString(payload))
        except Exception as failure:  # reported by the waits below
            self.failure = failure
        with self.condition:
            self.closed = True
            self.condition.notify_all()

    def _take(self, response):
        name = response_field(response)
        if name.startswith("composite_broadcast."):
            return
        values = getattr(response, name).value if name in LISTS else []
        with self.condition:
            self.answers += 1
            self.newest_value = max([self.newest_value, *(value.id for value in values)])
            self.condition.notify_all()

    def wait_for_answers(self, count):
        with self.condition:
            assert self.condition.wait_for(lambda: self.answers >= count or self.closed, TIMEOUT)
            assert self.failure is None, self.failure
            assert self.answers >= count, (self.answers, count)

    def wait_for_close(self):
        self.thread.join(TIMEOUT)
        assert self.closed and self.failure is None, self.failure


def round_requests(newest_value):
    """A continue, the variables three times, and requests on values of the last stops: identifiers
    that may well be gone by the time they are served."""
    variables = protocol_pb2.GetVars_Req(thread_id=1, frame_index=0, statics=False, globals=False)
    requests = [
        request(**{"continue": None}),
        *[request(get_vars=variables)] * 3,
        request(get_value_children=protocol_pb2.GetValueChildren_Req(id=newest_value, offset=0, count=10)),
        request(get_value_data=protocol_pb2.GetValueData_Req(id=newest_value - 1, max_description_length=100)),
        request(get_array_slice=protocol_pb2.GetArraySlice_Req(value_id=newest_value - 2, offset=0, count=4)),
    ]
    assert len(requests) == REQUESTS_PER_ROUND
    return requests


def test_pipelined_continue_and_value_requests(bridge, tmp_path):
    debugged = DebuggedBridge(bridge, tmp_path, "looping_program")
    debugged.create_target()
    debugged.add_breakpoint("visit")
    debugged.launch_again()
    debugged.session.wait_for("process_interrupted")

    reader = AnswerReader(bridge)
    for round_number in range(ROUNDS):
        reader.wait_for_answers((round_number - ROUNDS_IN_FLIGHT) * REQUESTS_PER_ROUND)
        for envelope in round_requests(reader.newest_value):
            bridge.send(envelope)
    reader.wait_for_answers(ROUNDS * REQUESTS_PER_ROUND)
    assert bridge.process.poll() is None

    bridge.send(request(kill=None))
    reader.wait_for_answers(ROUNDS * REQUESTS_PER_ROUND + 1)
    bridge.send(request(exit=None))
    reader.wait_for_close()
    debugged.assert_ended_cleanly()

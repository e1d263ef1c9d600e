"""Requests sent without waiting for their answers while the debuggee stops at a breakpoint again
and again: a continue (as a request, or a console command that resumes the debuggee), the
variables and values of the stop, each round. Every request is answered, and the program neither
crashes nor hangs. A resume sent behind a request that takes a while is served, and answered,
after it."""

import threading

import model_pb2
import protocol_pb2
import pytest
from bounds import ANSWER_BOUND_S
from bridge import request, response_field
from debugged_bridge import DebuggedBridge
from protocol_responses_pb2 import CompositeResponse

ROUNDS = 100
# Rounds sent but not yet answered: enough that requests keep arriving while a stop is handled.
ROUNDS_IN_FLIGHT = 2
REQUESTS_PER_ROUND = 7
# Console continues sent at once, without waiting for any answer.
BACK_TO_BACK_CONTINUES = 400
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
            while (payload := self.bridge.read_frame(ANSWER_BOUND_S)) is not None:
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
            assert self.condition.wait_for(lambda: self.answers >= count or self.closed, ANSWER_BOUND_S)
            assert self.failure is None, self.failure
            assert self.answers >= count, (self.answers, count)

    def wait_for_close(self):
        self.thread.join(ANSWER_BOUND_S)
        assert self.closed and self.failure is None, self.failure


def console(command):
    return request(handle_console_command=protocol_pb2.HandleConsoleCommand_Req(
        thread_id=0, frame_index=0, command=command))


# The ways a round resumes the debuggee: each must wait for LLDB to finish the stop it resumes from.
RESUMES = {
    "continue": request(**{"continue": None}),
    "console continue": console("continue"),
    "console step over": console("thread step-over"),
    "debugger input continue": request(dispatch_input=protocol_pb2.DispatchInput_Req(
        input="continue", target=model_pb2.DispatchTargetDebugger)),
}


def stopped_at_visit(bridge, tmp_path):
    """The looping program, launched and stopped at the breakpoint in visit()."""
    debugged = DebuggedBridge(bridge, tmp_path, "looping_program")
    debugged.create_target()
    debugged.add_breakpoint("visit")
    debugged.launch_again()
    debugged.session.wait_for("process_interrupted")
    return debugged


def round_requests(resume, newest_value):
    """A resume, the variables three times, and requests on values of the last stops: identifiers
    that may well be gone by the time they are served."""
    variables = protocol_pb2.GetVars_Req(thread_id=1, frame_index=0, statics=False, globals=False)
    requests = [
        resume,
        *[request(get_vars=variables)] * 3,
        request(get_value_children=protocol_pb2.GetValueChildren_Req(id=newest_value, offset=0, count=10)),
        request(get_value_data=protocol_pb2.GetValueData_Req(id=newest_value - 1, max_description_length=100)),
        request(get_array_slice=protocol_pb2.GetArraySlice_Req(value_id=newest_value - 2, offset=0, count=4)),
    ]
    assert len(requests) == REQUESTS_PER_ROUND
    return requests


@pytest.mark.parametrize("resume", RESUMES.values(), ids=RESUMES.keys())
def test_pipelined_resume_and_value_requests(bridge, tmp_path, resume):
    debugged = stopped_at_visit(bridge, tmp_path)

    reader = AnswerReader(bridge)
    for round_number in range(ROUNDS):
        reader.wait_for_answers((round_number - ROUNDS_IN_FLIGHT) * REQUESTS_PER_ROUND)
        for envelope in round_requests(resume, reader.newest_value):
            bridge.send(envelope)
    reader.wait_for_answers(ROUNDS * REQUESTS_PER_ROUND)
    assert bridge.process.poll() is None

    bridge.send(request(kill=None))
    reader.wait_for_answers(ROUNDS * REQUESTS_PER_ROUND + 1)
    bridge.send(request(exit=None))
    reader.wait_for_close()
    debugged.assert_ended_cleanly()


def next_answer_field(bridge):
    """The field of the next answer, passing over the notifications before it."""
    while (name := response_field(bridge.read_response(ANSWER_BOUND_S))).startswith("composite_broadcast."):
        pass
    return name


RESUME_REQUESTS = {
    "continue": lambda thread_id: request(**{"continue": None}),
    "step_over": lambda thread_id: request(step_over=protocol_pb2.StepOver_Req(thread_id=thread_id)),
}


# A resume may be served as soon as it is read only when no request before it still waits or runs.
@pytest.mark.parametrize("resume", RESUME_REQUESTS)
def test_resume_is_served_after_a_slow_request_before_it(bridge, tmp_path, resume):
    debugged = DebuggedBridge(bridge, tmp_path, "looping_program")
    debugged.create_target()
    debugged.add_breakpoint("visit")
    debugged.launch_again()
    stop = debugged.session.wait_for("process_interrupted")

    bridge.send(request(execute_shell_command=protocol_pb2.ExecuteShellCommand_Req(command="sleep 1")))
    bridge.send(RESUME_REQUESTS[resume](stop.thread.id))
    assert [next_answer_field(bridge), next_answer_field(bridge)] == ["execute_shell_command", resume]

    bridge.send(request(kill=None))
    assert next_answer_field(bridge) == "kill"
    bridge.send(request(exit=None))
    debugged.assert_ended_cleanly()


# A console command that finds the debuggee running may see it stopped by the time LLDB reads its
# state, while LLDB still finishes that stop on the listener thread; a continue then must not
# resume it in the middle of that work. Sent back to back, each continue either resumes the
# debuggee or finds it running; every one is answered.
def test_console_continues_sent_back_to_back(bridge, tmp_path):
    debugged = stopped_at_visit(bridge, tmp_path)

    reader = AnswerReader(bridge)
    for _ in range(BACK_TO_BACK_CONTINUES):
        bridge.send(console("continue"))
    reader.wait_for_answers(BACK_TO_BACK_CONTINUES)
    assert bridge.process.poll() is None

    bridge.send(request(kill=None))
    reader.wait_for_answers(BACK_TO_BACK_CONTINUES + 1)
    bridge.send(request(exit=None))
    reader.wait_for_close()
    debugged.assert_ended_cleanly()

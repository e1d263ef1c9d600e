"""A kill that meets a stop the bridge is still handling, or a step of a thread that runs: every
kill is answered, and the program ends when asked, leaving no debuggee behind."""

import time

import protocol_pb2
from bridge import request
from debugged_bridge import DebuggedBridge

STEPS = {"step_into": protocol_pb2.StepInto_Req, "step_over": protocol_pb2.StepOver_Req,
         "step_out": protocol_pb2.StepOut_Req}


def exited_after_kill(session, answer):
    assert answer.common_response.is_valid, answer.common_response.error_message
    session.wait_for("process_exited")


def exit_cleanly(debugged):
    debugged.bridge.send(request(exit=None))
    debugged.bridge.expect_closed_after_notifications()
    debugged.assert_ended_cleanly()


def test_kill_right_after_continue_from_a_breakpoint_in_a_loop(bridge, tmp_path):
    debugged = DebuggedBridge(bridge, tmp_path, "looping_program")
    session = debugged.session
    debugged.create_target()
    debugged.add_breakpoint("visit")
    for round_number in range(40):
        debugged.launch_again()
        session.wait_for("process_interrupted")
        session.send(**{"continue": None})
        # The kill follows the continue by 0 to 2 ms: the next stop at the breakpoint is then on
        # its way, or being handled.
        time.sleep(round_number % 5 * 0.0005)
        session.send(kill=None)
        session.answer()  # continue: refused or not, depending on where the stop is
        exited_after_kill(session, session.answer())
    exit_cleanly(debugged)


def test_kill_after_a_step_of_a_running_thread(bridge, tmp_path):
    debugged = DebuggedBridge(bridge, tmp_path)
    session = debugged.session
    debugged.create_target()
    kinds = list(STEPS)
    for round_number in range(10):
        debugged.launch_again()
        session.wait_for("process_running")
        kind = kinds[round_number % len(kinds)]
        step = session.call(**{kind: STEPS[kind](thread_id=1)})
        assert not step.common_response.is_valid, kind
        assert step.common_response.error_message, kind
        exited_after_kill(session, session.simple("kill"))
    exit_cleanly(debugged)

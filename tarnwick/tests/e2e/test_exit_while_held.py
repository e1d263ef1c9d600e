"""The controlling application leaving while the request worker is held: by an expression that
never ends, asked for directly or through the console (LLDB can interrupt it, whether it is still
being set up or already running), or by a shell command that runs for minutes (it cannot). The
program ends with status 0 in bounded time either way and leaves no debuggee behind."""

import time

import pytest

import protocol_pb2
from bounds import SETTLE_BOUND_S
from bridge import request
from debugged_bridge import DebuggedBridge
from leftovers import processes

GIVEN_UP = "shutdown did not finish in time"


def send_exit(bridge):
    bridge.send(request(exit=None))


def close_connection(bridge):
    bridge.connection.close()
    bridge.connection = None


def wait_until(condition, timeout=SETTLE_BOUND_S):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.05)


def process_state(pid):
    """The one-letter scheduler state of a process: "R" while it runs on a processor."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def while_set_up(seconds):
    """Leaves `seconds` after the request, while LLDB may still be compiling the expression or
    preparing the call: the debuggee has not been resumed for it yet."""
    return lambda debuggee: time.sleep(seconds)


def once_running(debuggee):
    """Leaves once the debuggee, stopped until now, spins inside the expression."""
    wait_until(lambda: process_state(debuggee) == "R")


SET_UP_SECONDS = (0, 0.1, 0.2, 0.3, 0.4)
MOMENTS = [while_set_up(seconds) for seconds in SET_UP_SECONDS] + [once_running]
MOMENT_NAMES = [f"after-{seconds}s" for seconds in SET_UP_SECONDS] + ["running"]


def evaluate_forever(thread_id):
    return {"evaluate_expression": protocol_pb2.EvaluateExpression_Req(
        expression="spin_forever()", thread_id=thread_id, frame_index=0)}


def evaluate_forever_in_console(thread_id):
    return {"handle_console_command": protocol_pb2.HandleConsoleCommand_Req(
        command="expression -- spin_forever()", thread_id=thread_id, frame_index=0)}


def leave_during(bridge, tmp_path, evaluation, moment, leave, statuses):
    """Starts `evaluation` in a debuggee stopped at a breakpoint, leaves at `moment`, and checks
    that the interrupt, not the shutdown deadline, ended it."""
    debugged = DebuggedBridge(bridge, tmp_path, "looping_program")
    debugged.create_target()
    debugged.add_breakpoint("visit")
    pid = debugged.launch_again()
    stop = debugged.session.wait_for("process_interrupted")
    debugged.session.send(**evaluation(stop.thread.id))
    moment(pid)

    leave(bridge)
    debugged.assert_ended_cleanly(statuses)
    assert GIVEN_UP not in bridge.stderr(), "ended by the shutdown deadline, not by the interrupt"


# Writing the answer of the interrupted expression to a closed connection may fail: status 14.
@pytest.mark.parametrize("moment", MOMENTS, ids=MOMENT_NAMES)
@pytest.mark.parametrize("leave, statuses", [(send_exit, (0,)), (close_connection, (0, 14))], ids=["exit", "close"])
def test_leaving_during_an_expression_that_never_ends(bridge, tmp_path, leave, statuses, moment):
    leave_during(bridge, tmp_path, evaluate_forever, moment, leave, statuses)


@pytest.mark.parametrize("moment", MOMENTS, ids=MOMENT_NAMES)
def test_exit_during_a_console_expression_that_never_ends(bridge, tmp_path, moment):
    leave_during(bridge, tmp_path, evaluate_forever_in_console, moment, send_exit, (0,))


def test_exit_during_a_shell_command_that_runs_for_minutes(bridge, tmp_path):
    debugged = DebuggedBridge(bridge, tmp_path)
    debugged.launch()
    debugged.session.wait_for("process_running")
    debugged.session.send(execute_shell_command=protocol_pb2.ExecuteShellCommand_Req(command="sleep 293"))
    wait_until(lambda: any(entry.name == "sleep" and entry.sid == debugged.pid for entry in processes()))

    send_exit(bridge)
    debugged.assert_ended_cleanly()
    assert GIVEN_UP in bridge.stderr()

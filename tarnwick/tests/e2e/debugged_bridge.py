"""A connected Tarnwick whose session debugs a copy of a debuggee of the test's own, and the
checks that the program ended as it must and left nothing behind."""

from bounds import SHUTDOWN_BOUND_S
import protocol_pb2
from debug_session import Session, copy_debuggee
from leftovers import settled, started_by

# Detects a teardown that hangs; generous for a slow (sanitized, two-core) machine.


class DebuggedBridge:
    """A connected Tarnwick whose session debugs a copy of a debuggee of this test's own."""

    def __init__(self, bridge, directory, program="sleeper"):
        self.bridge = bridge
        bridge.connect()
        self.session = Session(bridge)
        self.pid = bridge.process.pid
        self.program = copy_debuggee(program, directory, f"fault_{program}")

    def create_target(self):
        created = self.session.create_target(self.program)
        assert created.common_response.is_valid, created.common_response.error_message

    def add_breakpoint(self, symbol):
        added = self.session.call(add_breakpoint=protocol_pb2.AddBreakpoint_Req(symbol_pattern=symbol))
        assert added.common_response.is_valid, added.common_response.error_message

    def launch(self, *params):
        self.create_target()
        return self.launch_again(*params)

    def launch_again(self, *params):
        """Launches the target already created."""
        launched = self.session.launch(*params)
        assert launched.common_response.is_valid, launched.common_response.error_message
        return launched.pid

    def left_behind(self):
        return settled(lambda: started_by(self.pid, self.program))

    def assert_ended_cleanly(self, statuses=(0,)):
        """Tarnwick ended with one of `statuses` (a negative one would be a signal) and took
        its debuggee and debug server with it."""
        assert self.bridge.wait(timeout=SHUTDOWN_BOUND_S) in statuses
        assert self.left_behind() == []

"""Sessions with the console_program debuggee, driven through the console requests."""

import model_pb2
import protocol_pb2
from debug_session import Session, debuggee

PROGRAM = "console_program"


class ConsoleSession(Session):
    def console(self, command, thread_id=0, frame_index=0):
        return self.call(handle_console_command=protocol_pb2.HandleConsoleCommand_Req(
            thread_id=thread_id, frame_index=frame_index, command=command))

    def to_debugger(self, text):
        return self.call(dispatch_input=protocol_pb2.DispatchInput_Req(
            input=text, target=model_pb2.DispatchTargetDebugger))

    def to_process(self, text):
        return self.call(dispatch_input=protocol_pb2.DispatchInput_Req(
            input=text, target=model_pb2.DispatchTargetProcess))

    def start(self, *params, stop_at=None):
        """Creates the target, sets a breakpoint on `stop_at` from the console, and launches.
        Returns the first stop when a breakpoint was set."""
        created = self.create_target(debuggee(PROGRAM))
        assert created.common_response.is_valid, created.common_response.error_message
        if stop_at is not None:
            answer = self.console(f"breakpoint set --name {stop_at}")
            assert answer.success == 1, answer.err
        launched = self.launch(*params)
        assert launched.common_response.is_valid, launched.common_response.error_message
        return self.wait_for("process_interrupted") if stop_at is not None else None


def connected(bridge):
    """A connected session, without target until a case makes one."""
    bridge.connect()
    return ConsoleSession(bridge)

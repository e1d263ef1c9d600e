#!/usr/bin/python3
"""A small controlling application of Tarnwick: the walkthrough of the README, step by step.

Tarnwick connects to its controlling application, so this script listens on a free port of
127.0.0.1, starts Tarnwick with that port, and then
  1. reads the initialisation notification, always the first message;
  2. creates a target for the example program;
  3. adds a breakpoint by file and line;
  4. launches the program and waits until it stops at the breakpoint;
  5. reads the variables of the stopped frame and their values;
  6. continues to the program's end, printing its output and exit code;
  7. sends the exit request, after which Tarnwick closes the connection and ends.

    /usr/bin/python3 examples/tarnwick_client.py [--tarnwick PATH] [--program PATH] [--trace]

The defaults are the paths of the build in build/ (scripts/build): build/bin/Tarnwick and
build/examples/example_debuggee, built from examples/debuggee.c. The Python classes that the
build generates from the .proto files are imported from build/tarnwick/python, or from
PYTHONPATH. --trace prints every message sent (->) and received (<-). Only Debian's
python3-protobuf is needed. docs/tarnwick-protocol.md describes the messages.
"""

import argparse
import socket
import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "build" / "tarnwick" / "python"))  # after PYTHONPATH

from google.protobuf import text_format  # noqa: E402

import model_pb2  # noqa: E402
import protocol_pb2  # noqa: E402
import protocol_responses_pb2  # noqa: E402

SOURCE = ROOT / "examples" / "debuggee.c"
LENGTH = struct.Struct("=i")  # a 4-byte signed length in the host's byte order
TIMEOUT = 30


def stop_line():
    """The line of the example program marked /* stop here */."""
    lines = SOURCE.read_text().splitlines()
    return next(number for number, text in enumerate(lines, start=1) if "/* stop here */" in text)


class Bridge:
    """The connection Tarnwick made: requests out, answers and notifications in."""

    def __init__(self, connection, trace):
        self.connection = connection
        self.trace = trace
        self.received = b""
        self.notifications = []  # (name, message) not yet looked at, in arrival order

    def show(self, direction, message):
        if self.trace:
            print(direction, text_format.MessageToString(message, as_one_line=True))

    def send(self, **fields):
        """Sends one request: a CompositeRequest with exactly one field set."""
        request = protocol_pb2.CompositeRequest()
        for name, message in fields.items():
            getattr(request, name).CopyFrom(message)
        self.show("->", request)
        payload = request.SerializeToString()
        self.connection.sendall(LENGTH.pack(len(payload)) + payload)

    def read(self):
        """The next CompositeResponse, or None when Tarnwick has closed the connection."""
        while len(self.received) < LENGTH.size or len(self.received) < LENGTH.size + self.length():
            chunk = self.connection.recv(65536)
            if not chunk:
                return None
            self.received += chunk
        end = LENGTH.size + self.length()
        response = protocol_responses_pb2.CompositeResponse.FromString(self.received[LENGTH.size:end])
        self.received = self.received[end:]
        self.show("<-", response)
        return response

    def length(self):
        return LENGTH.unpack_from(self.received)[0]

    def next_message(self):
        """(field name, message) of the next CompositeResponse; a notification is named after its
        field of composite_broadcast."""
        response = self.read()
        if response is None:
            raise ConnectionError("Tarnwick closed the connection")
        [(field, message)] = response.ListFields()
        if field.name != "composite_broadcast":
            return field.name, message
        [(notification, message)] = message.ListFields()
        self.notifications.append((notification.name, message))
        return "composite_broadcast", None

    def request(self, name, message):
        """Sends one request and returns its answer. Answers carry no request id: they come in
        the order of the requests, with notifications in between, which are kept."""
        self.send(**{name: message})
        while True:
            field, answer = self.next_message()
            if field == name:
                if not answer.common_response.is_valid:
                    raise RuntimeError(f"{name} failed: {answer.common_response.error_message}")
                return answer
            if field != "composite_broadcast":
                raise RuntimeError(f"answer {field} to request {name}")

    def wait_for(self, name):
        """The first notification of that name not yet looked at; those before it are dropped."""
        while True:
            while self.notifications:
                kind, message = self.notifications.pop(0)
                if kind == name:
                    return message
                if kind == "target_process_output":
                    print("program output:", message.text.rstrip())
            field, _ = self.next_message()
            if field != "composite_broadcast":
                raise RuntimeError(f"unexpected answer {field}")


def debug(bridge, program):
    initialized = bridge.wait_for("initialized")
    print("Tarnwick is ready, LLDB", initialized.version_string)

    bridge.request("create_target", protocol_pb2.CreateTarget_Req(exe_path=program))
    line = stop_line()
    # A breakpoint by file and line needs file, line and ignore_source_hash, all three.
    added = bridge.request("add_breakpoint", protocol_pb2.AddBreakpoint_Req(
        file=SOURCE.name, line=line, ignore_source_hash=True))
    print(f"breakpoint {added.breakpoint.id} at {SOURCE.name}:{line}")

    # exe_path and working_dir are required fields; the target's program is what starts.
    launched = bridge.request("launch", protocol_pb2.Launch_Req(
        command_line=model_pb2.CommandLine(exe_path=program, working_dir=str(Path.cwd()))))
    print("launched, pid", launched.pid)

    stop = bridge.wait_for("process_interrupted")
    print(f"stopped: {stop.thread.stop_reason_info.stop_description}, "
          f"in {stop.frame.function} at line {stop.frame.line}")

    variables = bridge.request("get_vars", protocol_pb2.GetVars_Req(
        thread_id=stop.thread.id, frame_index=0, statics=False, globals=False))
    for variable in variables.value:
        data = bridge.request("get_value_data", protocol_pb2.GetValueData_Req(
            id=variable.id, max_description_length=100))
        print(f"variable {variable.name} ({variable.type}) = {data.value.value}")

    bridge.request("continue", protocol_pb2.Continue_Req())
    exited = bridge.wait_for("process_exited")
    print("exit code:", exited.exit_code)

    bridge.send(exit=protocol_pb2.Exit_Req())  # not answered: Tarnwick closes the connection
    while bridge.read() is not None:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarnwick", default=str(ROOT / "build" / "bin" / "Tarnwick"))
    parser.add_argument("--program", default=str(ROOT / "build" / "examples" / "example_debuggee"))
    parser.add_argument("--trace", action="store_true", help="print every message")
    options = parser.parse_args()

    with socket.create_server(("127.0.0.1", 0)) as listener:
        listener.settimeout(TIMEOUT)
        tarnwick = subprocess.Popen([options.tarnwick, str(listener.getsockname()[1])])
        try:
            connection, _ = listener.accept()
            connection.settimeout(TIMEOUT)
            with connection:
                debug(Bridge(connection, options.trace), options.program)
            print("Tarnwick exit status:", tarnwick.wait(timeout=TIMEOUT))
        finally:
            if tarnwick.poll() is None:
                tarnwick.kill()
                tarnwick.wait()


if __name__ == "__main__":
    main()

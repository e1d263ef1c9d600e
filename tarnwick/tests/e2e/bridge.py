"""A controlling application for end-to-end tests of Tarnwick.

It listens on a free loopback port, starts the real Tarnwick with that port in a temporary
HOME and working directory, and exchanges frames with it: a 4-byte signed length in host
byte order, then one serialized message (CompositeRequest towards Tarnwick, CompositeResponse
back).
"""

import contextlib
import os
import select
import signal
import socket
import struct
import subprocess
import time
from pathlib import Path

from bounds import ANSWER_BOUND_S, QUIET_WINDOW_S, SHUTDOWN_BOUND_S, START_UP_BOUND_S
import protocol_pb2
import protocol_responses_pb2
from leftovers import descendants

BINARY = os.environ.get("TARNWICK_BIN", "build/bin/Tarnwick")
LENGTH = struct.Struct("=i")  # native byte order, standard 4-byte size


def frame(payload: bytes) -> bytes:
    return LENGTH.pack(len(payload)) + payload


def request(**fields) -> protocol_pb2.CompositeRequest:
    """A CompositeRequest with the given fields, e.g. request(launch=Launch_Req(...)).

    A field given as None is set present and empty (requests without fields)."""
    envelope = protocol_pb2.CompositeRequest()
    for name, message in fields.items():
        target = getattr(envelope, name)
        if message is None:
            target.SetInParent()
        else:
            target.CopyFrom(message)
    return envelope


def response_field(response) -> str:
    """The name of the one field set in a CompositeResponse, or of the notification inside
    composite_broadcast written as "composite_broadcast.<name>"."""
    fields = [descriptor.name for descriptor, _ in response.ListFields()]
    assert len(fields) == 1, f"expected exactly one field, got {fields}"
    if fields[0] != "composite_broadcast":
        return fields[0]
    notifications = [descriptor.name for descriptor, _ in response.composite_broadcast.ListFields()]
    assert len(notifications) == 1, f"expected exactly one notification, got {notifications}"
    return "composite_broadcast." + notifications[0]


class Workspace:
    """The temporary directories one Tarnwick process runs in."""

    def __init__(self, root: Path):
        self.home = root / "home"
        self.cwd = root / "work"
        self.logs = root / "logs"
        for directory in (self.home, self.cwd, self.logs):
            directory.mkdir(parents=True, exist_ok=True)

    def environment(self, extra=None) -> dict:
        env = dict(os.environ)
        env.update(HOME=str(self.home), GOOGLE_LOG_DIR=str(self.logs), TMPDIR=str(self.logs))
        env.update(extra or {})
        return env

    def run(self, *args, timeout=START_UP_BOUND_S, env=None) -> subprocess.CompletedProcess:
        """Runs Tarnwick to its end with the given arguments."""
        return subprocess.run([BINARY, *args], cwd=self.cwd, env=self.environment(env),
                              capture_output=True, text=True, timeout=timeout)


class Bridge:
    """One Tarnwick process and the connection it made to this controlling application."""

    def __init__(self, workspace: Workspace):
        self.workspace = workspace
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.process = None
        self.connection = None
        self.received = b""
        self.stdout_path = workspace.logs / "stdout"
        self.stderr_path = workspace.logs / "stderr"

    # Process

    def start(self, *extra_args, env=None, stdin=None):
        """Starts Tarnwick with this application's port and waits for its connection. Its
        standard input is the test's unless `stdin` says otherwise (as for subprocess.Popen)."""
        # Files rather than pipes: nobody has to drain them while the test runs.
        with open(self.stdout_path, "wb") as stdout, open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(
                [BINARY, str(self.port), *extra_args], cwd=self.workspace.cwd,
                env=self.workspace.environment(env), stdin=stdin, stdout=stdout, stderr=stderr,
                start_new_session=True)
        self.listener.settimeout(START_UP_BOUND_S)
        self.connection, _ = self.listener.accept()
        self.listener.close()
        return self

    def connect(self, *extra_args, env=None, stdin=None):
        """Starts Tarnwick and returns its first message, the initialisation notification."""
        self.start(*extra_args, env=env, stdin=stdin)
        first = self.read_response()
        assert response_field(first) == "composite_broadcast.initialized"
        return first.composite_broadcast.initialized

    def wait(self, timeout=SHUTDOWN_BOUND_S) -> int:
        """Waits for Tarnwick to end and returns its exit status."""
        self.process.wait(timeout=timeout)
        return self.process.returncode

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def close(self):
        """Ends everything this bridge started, whatever state it is in: LLDB's debug servers
        run in sessions of their own, and their debuggees would outlive a killed bridge."""
        if self.connection is not None:
            self.connection.close()
        self.listener.close()
        if self.process is None:
            return
        if self.process.poll() is None:
            started = descendants(self.process.pid)
            os.killpg(self.process.pid, signal.SIGKILL)
            for pid in started:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
        self.process.wait(timeout=SHUTDOWN_BOUND_S)
        if self.process.stdin is not None:
            self.process.stdin.close()

    # Writing

    def send_raw(self, data: bytes):
        self.connection.sendall(data)

    def send_frame(self, payload: bytes):
        self.send_raw(frame(payload))

    def send(self, envelope: protocol_pb2.CompositeRequest):
        self.send_frame(envelope.SerializeToString())

    # Reading

    def _receive(self, timeout: float) -> bytes:
        ready, _, _ = select.select([self.connection], [], [], timeout)
        if not ready:
            raise TimeoutError("Tarnwick sent nothing in time")
        return self.connection.recv(65536)

    def read_frame(self, timeout=ANSWER_BOUND_S):
        """The payload of the next frame, or None when Tarnwick closed the connection."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.received) >= LENGTH.size:
                (length,) = LENGTH.unpack_from(self.received)
                assert length >= 0, f"negative frame length {length}"
                end = LENGTH.size + length
                if len(self.received) >= end:
                    payload, self.received = self.received[LENGTH.size:end], self.received[end:]
                    return payload
            chunk = self._receive(max(0.0, deadline - time.monotonic()))
            if not chunk:
                assert not self.received, "connection closed inside a frame"
                return None
            self.received += chunk

    def read_response(self, timeout=ANSWER_BOUND_S) -> protocol_responses_pb2.CompositeResponse:
        payload = self.read_frame(timeout)
        assert payload is not None, "connection closed instead of a response"
        response = protocol_responses_pb2.CompositeResponse()
        response.ParseFromString(payload)
        assert response.IsInitialized(), response
        return response

    def read_answer(self, timeout=ANSWER_BOUND_S):
        """The next answer to a request, skipping notifications."""
        while True:
            response = self.read_response(timeout)
            if not response.HasField("composite_broadcast"):
                return response

    def expect_closed(self, timeout=SHUTDOWN_BOUND_S):
        """Asserts that Tarnwick closes the connection without sending anything more."""
        payload = self.read_frame(timeout)
        assert payload is None, f"unexpected frame {payload!r}"

    def expect_closed_after_notifications(self, timeout=SHUTDOWN_BOUND_S):
        """Reads until Tarnwick closes the connection: notifications may still arrive, answers
        may not. A close that leaves bytes of ours unread arrives as a reset."""
        try:
            while (payload := self.read_frame(timeout)) is not None:
                response = protocol_responses_pb2.CompositeResponse.FromString(payload)
                assert response.HasField("composite_broadcast"), f"unexpected answer {response}"
        except ConnectionResetError:
            pass

    def expect_no_answer(self, seconds=QUIET_WINDOW_S):
        """Asserts that no answer arrives for a while; notifications of a running debuggee may."""
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            try:
                payload = self.read_frame(remaining)
            except TimeoutError:
                return
            assert payload is not None, "connection closed"
            response = protocol_responses_pb2.CompositeResponse.FromString(payload)
            assert response.HasField("composite_broadcast"), f"unexpected answer {response}"

    def expect_silence(self, seconds=QUIET_WINDOW_S):
        """Asserts that nothing arrives for a while."""
        ready, _, _ = select.select([self.connection], [], [], seconds)
        assert not ready and not self.received, "unexpected data from Tarnwick"

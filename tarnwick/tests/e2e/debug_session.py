"""Drives a debugging session through a connected Tarnwick: requests with their answers,
and the notifications that arrive in between, kept in arrival order."""

import os
import shutil
import time
from pathlib import Path

import model_pb2
import protocol_pb2
from bounds import ANSWER_BOUND_S
from bridge import request, response_field

DEBUGGEES = Path(os.environ.get("TARNWICK_DEBUGGEES", "build/tarnwick/tests/debuggees"))
PROCESS_NOTIFICATIONS = ("process_running", "process_interrupted", "process_exited")


def debuggee(name: str) -> str:
    return str(DEBUGGEES / name)


def copy_debuggee(name: str, directory: Path, new_name: str) -> str:
    """A copy of a debuggee under a name of its own, for attaching by name."""
    path = directory / new_name
    shutil.copy(DEBUGGEES / name, path)
    return str(path)


def command_line(*params, env=None, working_dir="", exe_path="") -> model_pb2.CommandLine:
    line = model_pb2.CommandLine(exe_path=exe_path, working_dir=working_dir, param=list(params))
    for name, value in (env or {}).items():
        line.env.add(name=name, value=value)
    return line


class Session:
    def __init__(self, bridge):
        self.bridge = bridge
        self.notifications = []  # (name, message) in arrival order
        self.cursor = 0  # notifications before it were matched by wait_for

    def call(self, timeout=ANSWER_BOUND_S, **fields):
        """Sends one request and returns its answer: the message inside the answer's field."""
        self.send(**fields)
        return self.answer(timeout)

    def send(self, **fields):
        """Sends one request without waiting for its answer."""
        self.bridge.send(request(**fields))

    def answer(self, timeout=ANSWER_BOUND_S):
        """The next answer (the message inside its field); notifications before it are kept."""
        while True:
            response = self.bridge.read_response(timeout)
            name = response_field(response)
            if not name.startswith("composite_broadcast."):
                return getattr(response, name)
            self._keep(name, response)

    def _keep(self, name, response):
        kind = name.split(".", 1)[1]
        self.notifications.append((kind, getattr(response.composite_broadcast, kind)))

    def wait_for(self, kind, predicate=lambda message: True, timeout=ANSWER_BOUND_S):
        """The first notification of `kind` after the last one matched that satisfies
        `predicate`; reads on until it arrives."""
        deadline = time.monotonic() + timeout
        while True:
            for index in range(self.cursor, len(self.notifications)):
                name, message = self.notifications[index]
                if name == kind and predicate(message):
                    self.cursor = index + 1
                    return message
            response = self.bridge.read_response(max(0.0, deadline - time.monotonic()))
            name = response_field(response)
            assert name.startswith("composite_broadcast."), f"unexpected answer {name}"
            self._keep(name, response)

    def since(self, start, kinds):
        """The notifications of the given kinds from index `start` on, as (kind, message)."""
        return [(name, message) for name, message in self.notifications[start:] if name in kinds]

    def output(self, start=0):
        """All debuggee output from notification `start` on, joined."""
        return "".join(message.text for name, message in self.notifications[start:]
                       if name == "target_process_output")

    # Requests used by many tests

    def create_target(self, path, **fields):
        return self.call(create_target=protocol_pb2.CreateTarget_Req(exe_path=path, **fields))

    def launch(self, *params, env=None, **fields):
        return self.call(launch=protocol_pb2.Launch_Req(command_line=command_line(*params, env=env), **fields))

    def simple(self, name):
        """A request without fields (continue, suspend, detach, kill)."""
        return self.call(**{name: None})

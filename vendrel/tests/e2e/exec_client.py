"""A client of the daemon's process service for end-to-end tests: a session of the process
service, and a started child with its four streams."""

import asyncio
import base64
import contextlib
import os
import signal

from bounds import SCENARIO_BOUND_S
from fs_client import Session, b64

EXEC = "quenlo.api.ExecApi"


class Connection(Session):
    service = EXEC

    async def push_item(self, stream_id, item):
        """Sends one item within the daemon's credits."""
        await self.take_credit(stream_id)
        await self.send({"type": "stream_data", "streamId": stream_id, "data": item})

    async def close_stream(self, stream_id, error=None):
        await self.send({"type": "stream_closed", "streamId": stream_id, "error": error})

    def pending(self, stream_id):
        """True when an item of the stream has arrived and not been taken yet."""
        return not self.streams[stream_id].items.empty()


class Process:
    """A child started through "exec", with its four streams."""

    def __init__(self, connection, result, streams):
        self.connection = connection
        self.pid = result["pid"]
        self.exit_code = result["exitCode"]
        self.stdin, self.control, self.stdout, self.stderr = streams

    @classmethod
    async def start(cls, connection, program, arguments=(), pty=None, environment=None, cwd=None, started=None):
        """Starts the child; `started` collects its pid so that the test can kill it at the end."""
        streams = [connection.new_id(name) for name in ("stdin", "control", "stdout", "stderr")]
        args = {"executablePath": program, "arguments": list(arguments), "workingDirectoryPath": cwd,
                "environment": environment or {"type": "Inherit"}, "stdin": streams[0], "control": streams[1],
                "stdout": streams[2], "stderr": streams[3], "pty": pty}
        process = cls(connection, await connection.call("exec", **args), streams)
        if started is not None:
            started.append(process.pid)
        return process

    async def write(self, data):
        await self.connection.push_item(self.stdin, b64(data))

    async def close_stdin(self):
        await self.connection.close_stream(self.stdin)

    async def command(self, command):
        await self.connection.push_item(self.control, command)

    async def items(self, stream_id, credit=1000):
        """Every item of an output stream, decoded, and the error it closed with."""
        items, error = await self.connection.drain(stream_id, credit)
        return [base64.b64decode(item) for item in items], error

    async def output(self, stream_id=None):
        items, error = await self.items(stream_id or self.stdout)
        assert error is None, error
        return b"".join(items)

    async def read_until(self, expected):
        """Output up to and including `expected`, granting one item at a time."""
        text = b""
        while expected not in text:
            await self.connection.grant(self.stdout, 1)
            kind, value = await self.connection.next_item(self.stdout)
            assert kind == "data", (kind, value, text)
            text += base64.b64decode(value)
        return text

    async def exit_status(self):
        """The deferred's value ({"exitCode": ...}), or ("failed", error)."""
        await self.connection.grant(self.exit_code, 2)
        kind, value = await self.connection.next_item(self.exit_code)
        if kind == "closed":
            return ("failed", value)
        assert await self.connection.next_item(self.exit_code) == ("closed", None)
        return value


def kill_all(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def run(coroutine, timeout=SCENARIO_BOUND_S):
    return asyncio.run(asyncio.wait_for(coroutine, timeout))

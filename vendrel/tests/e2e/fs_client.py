"""A client of the daemon's file-system service for end-to-end tests.

Starts the real daemon in a temporary directory of its own and talks to it over
a real WebSocket: envelopes carrying RPC messages, streams paced by credits.
"""

import asyncio
import base64
import collections
import contextlib
import hashlib
import itertools
import json
import os
import stat
import subprocess
import tempfile
import time

import pytest
import websockets

from bounds import ANSWER_BOUND_S, SCENARIO_BOUND_S, SETTLE_BOUND_S, SHUTDOWN_BOUND_S
from vendrel_daemon import free_port, wait_until_listening

FS = "quenlo.api.FsApi"
INSTANCE = "fs-e2e-instance"
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def reachable_by_every_user_temp_dir():
    """The system's temporary folder when every user may traverse it and all its ancestors
    ($TMPDIR may point into a private folder), else /tmp."""
    candidate = os.path.realpath(tempfile.gettempdir())
    folder = candidate
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            return "/tmp"
        parent = os.path.dirname(folder)
        if parent == folder:
            return candidate
        folder = parent


def local_path(path):
    return "/" + "/".join(path["components"])


def protocol_path(local):
    return {"root": {"type": "/"}, "components": [c for c in str(local).split("/") if c]}


def b64(data):
    return base64.b64encode(data).decode()


def sha1_b64(data):
    return b64(hashlib.sha1(data).digest())


class Daemon:
    """The daemon as a child process with its own TMPDIR; stopped by closing stdin."""

    def __init__(self, binary, tmpdir, wrapper=(), env=None, cwd=None):
        self.port = free_port()
        self.tmpdir = tmpdir
        environment = {**os.environ, "TMPDIR": str(tmpdir), "VENDREL_LOG": "warn", **(env or {})}
        self.process = subprocess.Popen(
            [*wrapper, binary, "--port", str(self.port), "--instance", INSTANCE],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment, cwd=cwd)
        wait_until_listening(self.process, self.port, lambda: self.process.stdout.read().decode())


    def stop(self):
        """Closes standard input and returns the exit status and the output."""
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=SHUTDOWN_BOUND_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        return status, self.process.stdout.read().decode()


class Stream:
    """One stream of a call: items the daemon sends, or credits it grants."""

    def __init__(self):
        self.items = asyncio.Queue()
        self.credits = 0
        self.credit_changed = asyncio.Event()


class Session:
    """One WebSocket connection; calls to `service` and streams under one route."""

    service = FS
    _ids = itertools.count()

    def __init__(self, ws):
        self.ws = ws
        self.route = f"route-{os.getpid()}-{next(self._ids)}"
        self.replies = {}
        self.streams = collections.defaultdict(Stream)
        self.reader = asyncio.create_task(self._read())

    @classmethod
    @contextlib.asynccontextmanager
    async def connect(cls, daemon):
        # No keep-alive pings, as in ws_client.connect.
        async with websockets.connect(f"ws://127.0.0.1:{daemon.port}", max_size=None, ping_interval=None) as ws:
            session = cls(ws)
            try:
                yield session
            finally:
                session.reader.cancel()

    def new_id(self, prefix):
        return f"{prefix}-{next(self._ids)}"

    async def send(self, message):
        await self.ws.send(json.dumps({"type": "envelope", "destination": "daemon",
                                       "origin": self.route, "payload": json.dumps(message)}))

    async def _read(self):
        async for frame in self.ws:
            envelope = json.loads(frame)
            raw = envelope["payload"]
            message = json.loads(raw)
            kind = message["type"]
            if kind in ("call_result", "call_failure"):
                self.replies.pop(message["requestId"]).set_result((message, raw))
            elif kind == "stream_next":
                stream = self.streams[message["streamId"]]
                stream.credits += message["count"]
                stream.credit_changed.set()
            else:
                await self.streams[message["streamId"]].items.put((message, raw))

    async def start_call(self, method, args, service=None):
        """Sends a call without waiting for its answer; returns its request id. The answer lands
        in `replies[request id]`."""
        request = self.new_id("req")
        self.replies[request] = asyncio.get_running_loop().create_future()
        await self.send({"type": "call", "requestId": request, "service": service or self.service,
                         "method": method, "args": args})
        return request

    async def call_raw(self, method, args, timeout=ANSWER_BOUND_S, service=None):
        """Returns the reply message and its raw payload text."""
        request = await self.start_call(method, args, service)
        return await asyncio.wait_for(self.replies[request], timeout)

    async def call(self, method, service=None, **args):
        """The "result" of a call that must succeed at the RPC level."""
        message, _ = await self.call_raw(method, args, service=service)
        assert message["type"] == "call_result", message
        return message["result"]

    async def failure(self, method, service=None, **args):
        """The failure text of a call that must fail at the RPC level."""
        message, _ = await self.call_raw(method, args, service=service)
        assert message["type"] == "call_failure", message
        return message["error"]["requestError"]

    async def grant(self, stream_id, count):
        await self.send({"type": "stream_next", "streamId": stream_id, "count": count})

    async def next_item(self, stream_id, timeout=ANSWER_BOUND_S):
        """("data", value) or ("closed", error) for a stream the daemon sends."""
        message, _ = await asyncio.wait_for(self.streams[stream_id].items.get(), timeout)
        if message["type"] == "stream_data":
            return "data", message["data"]
        return "closed", message.get("error")

    async def drain(self, stream_id, credit=1000):
        """Every item of a stream the daemon sends, granting `credit` at a time."""
        items = []
        while True:
            if self.streams[stream_id].items.empty():
                await self.grant(stream_id, credit)
            kind, value = await self.next_item(stream_id)
            if kind == "closed":
                return items, value
            items.append(value)

    async def take_credit(self, stream_id, timeout=ANSWER_BOUND_S):
        stream = self.streams[stream_id]
        while stream.credits == 0:
            stream.credit_changed.clear()
            await asyncio.wait_for(stream.credit_changed.wait(), timeout)
        stream.credits -= 1

    async def push(self, stream_id, chunks, error=None):
        """Sends the chunks within the daemon's credits, then closes the stream."""
        for chunk in chunks:
            await self.take_credit(stream_id)
            await self.send({"type": "stream_data", "streamId": stream_id, "data": b64(chunk)})
        await self.send({"type": "stream_closed", "streamId": stream_id, "error": error})

    async def read_file(self, path, credit=1000, method="readFile"):
        """(call result, content bytes, items) of readFile or readFileWithAttributes."""
        stream = self.new_id("read")
        result = await self.call(method, path=protocol_path(path), byteStream=stream)
        items, end = await self.drain(stream, credit)
        assert end is None, end
        content = b"".join(base64.b64decode(i["value"]) for i in items if i["type"] == "success")
        return result, content, items

    async def write_file(self, path, chunks, mode="Create", expected_hash=None, error=None):
        """The completion item of writeFile, after pushing the chunks."""
        stream, completion = self.new_id("bytes"), self.new_id("done")
        args = {"path": protocol_path(path), "byteStream": stream, "openMode": mode,
                "completion": completion}
        if expected_hash is not None:
            args["expectedHash"] = expected_hash
        assert await self.call("writeFile", **args) == {}
        await self.push(stream, chunks, error)
        return await self.completion(completion)

    async def completion(self, stream_id):
        items, end = await self.drain(stream_id)
        return items[0] if items else {"closedWith": end}


async def written_somewhere(directory, data, timeout=SETTLE_BOUND_S):
    """Waits until some file in `directory` holds `data` at its start: the daemon has written what
    a client sent so far, wherever it keeps it until the write ends."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in directory.iterdir():
            with contextlib.suppress(OSError):  # renamed or removed meanwhile
                if entry.read_bytes().startswith(data):
                    return entry
        await asyncio.sleep(0.01)
    pytest.fail(f"nothing in {directory} holds the bytes sent")


def make_sparse(directory):
    """A file of 256 GiB without data: it takes minutes to hash."""
    with open(directory / "sparse", "wb") as sparse:
        sparse.truncate(256 << 30)
    return directory / "sparse"


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, SCENARIO_BOUND_S))


def success(value):
    return {"type": "success", "value": value}


def failure(kind, message, **extra):
    return {"type": "failure", "error": {"type": kind, "message": message, **extra}}


@pytest.fixture
def daemon(tmp_path):
    """The daemon in a TMPDIR of its own; it must exit with 0 at the end."""
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    started = Daemon(os.environ["VENDREL_BIN"], tmpdir)
    yield started
    status, output = started.stop()
    assert status == 0, output


@pytest.fixture
def work(tmp_path):
    directory = tmp_path / "work"
    directory.mkdir()
    # Canonical, as the daemon reports watched paths.
    return directory.resolve()

#!/usr/bin/python3
"""A small client of vendrel: the walkthrough of the README, step by step.

It connects to a running vendrel and then
  1. asks for the daemon's greeting;
  2. creates a temporary directory and watches it;
  3. writes a file there (a stream the client sends, paced by the daemon's credits);
  4. waits for the watch event of that file;
  5. reads the file back (a stream the daemon sends, paced by the client's credits);
  6. lists the directory;
  7. runs `ls -l` there and reads its output and its exit code (a deferred value).

    /usr/bin/python3 examples/vendrel_client.py [--host HOST] [--trace] PORT

--trace prints every RPC message sent (->) and received (<-). Only Debian's python3-websockets
is needed. docs/vendrel-protocol.md describes the messages.
"""

import argparse
import asyncio
import base64
import itertools
import json

import websockets

FS = "quenlo.api.FsApi"
WATCH = "quenlo.api.WatchApi"
EXEC = "quenlo.api.ExecApi"


def protocol_path(local):
    """A path of the host as the daemon expects it: a root and the names below it."""
    return {"root": {"type": "/"}, "components": [name for name in local.split("/") if name]}


def local_path(path):
    return "/" + "/".join(path["components"])


def value_of(result):
    """The value of a file-system result: {"type": "success", "value": V} or
    {"error": {"type": ..., "message": ...}, "type": "failure"}."""
    if result["type"] == "failure":
        raise RuntimeError(f"{result['error']['type']}: {result['error']['message']}")
    return result["value"]


class Credits:
    """How many items the daemon still lets the client send on one stream."""

    def __init__(self):
        self.count = 0
        self.changed = asyncio.Condition()

    async def grant(self, count):
        async with self.changed:
            self.count += count
            self.changed.notify_all()

    async def take(self):
        async with self.changed:
            await self.changed.wait_for(lambda: self.count > 0)
            self.count -= 1


class Connection:
    """One WebSocket connection to vendrel: calls, their replies, and the streams they open."""

    def __init__(self, ws, trace):
        self.ws = ws
        self.trace = trace
        self.route = "example-client"  # the client's own address: every reply is sent to it
        self.ids = itertools.count(1)
        self.replies = {}  # requestId -> future of "call_result" or "call_failure"
        self.queues = {}  # streamId -> "stream_data" and "stream_closed" the daemon sent on it
        self.credits = {}  # streamId -> Credits the daemon granted on a stream the client sends

    def new_id(self, prefix):
        return f"{prefix}-{next(self.ids)}"

    def queue(self, stream_id):
        return self.queues.setdefault(stream_id, asyncio.Queue())

    def credit(self, stream_id):
        return self.credits.setdefault(stream_id, Credits())

    async def send(self, message):
        if self.trace:
            print("->", json.dumps(message))
        # The RPC message travels as JSON text inside the string "payload" of an envelope.
        await self.ws.send(json.dumps({"type": "envelope", "destination": "vendrel", "origin": self.route,
                                       "payload": json.dumps(message)}))

    async def read_frames(self):
        """Runs for the whole connection: sorts every message the daemon sends."""
        async for frame in self.ws:
            message = json.loads(json.loads(frame)["payload"])
            if self.trace:
                print("<-", json.dumps(message))
            kind = message["type"]
            if kind in ("call_result", "call_failure"):
                self.replies.pop(message["requestId"]).set_result(message)
            elif kind == "stream_next":
                await self.credit(message["streamId"]).grant(message["count"])
            else:  # "stream_data" or "stream_closed"
                self.queue(message["streamId"]).put_nowait(message)

    async def call(self, service, method, **args):
        """The "result" of a call; a "call_failure" raises."""
        request_id = self.new_id("call")
        reply = self.replies[request_id] = asyncio.get_running_loop().create_future()
        await self.send({"type": "call", "requestId": request_id, "service": service, "method": method,
                         "args": args})
        message = await reply
        if message["type"] == "call_failure":
            raise RuntimeError(f"{method} failed: {message['error']['requestError']}")
        return message["result"]

    async def grant(self, stream_id, count):
        await self.send({"type": "stream_next", "streamId": stream_id, "count": count})

    async def close(self, stream_id):
        await self.send({"type": "stream_closed", "streamId": stream_id, "error": None})

    async def next_item(self, stream_id):
        """The next item the daemon sends on a stream, or None at its end; credit is the caller's."""
        message = await self.queue(stream_id).get()
        if message["type"] == "stream_data":
            return message["data"]
        if message["error"] is not None:
            raise RuntimeError(f"stream {stream_id} failed: {message['error']['requestError']}")
        return None

    async def receive_all(self, stream_id, batch=16):
        """Every item of a stream the daemon sends. Each item, and the final "stream_closed",
        uses one credit: more is granted whenever the last grant is used up."""
        items, left = [], 0
        while True:
            if left == 0:
                await self.grant(stream_id, batch)
                left = batch
            item = await self.next_item(stream_id)
            left -= 1
            if item is None:
                return items
            items.append(item)

    async def send_all(self, stream_id, chunks):
        """Sends the chunks on a stream the daemon reads, one credit each, then ends it."""
        for chunk in chunks:
            await self.credit(stream_id).take()
            await self.send({"type": "stream_data", "streamId": stream_id,
                             "data": base64.b64encode(chunk).decode()})
        await self.close(stream_id)


async def write_file(vendrel, path, content):
    """Writes the file; returns the SHA-1 of its new content that the daemon reports."""
    data, completion = vendrel.new_id("data"), vendrel.new_id("completion")
    await vendrel.call(FS, "writeFile", path=path, byteStream=data, expectedHash=None, openMode="Create",
                       completion=completion)
    await vendrel.send_all(data, [content])
    [outcome] = await vendrel.receive_all(completion)
    return value_of(outcome)


async def read_file(vendrel, path):
    chunks = vendrel.new_id("chunks")
    value_of(await vendrel.call(FS, "readFile", path=path, byteStream=chunks))
    return b"".join(base64.b64decode(value_of(item)) for item in await vendrel.receive_all(chunks))


async def run_process(vendrel, program, arguments):
    """Runs a program with pipes; returns its output and its exit code."""
    stdin, control, stdout, stderr = (vendrel.new_id(name) for name in ("stdin", "control", "stdout", "stderr"))
    started = await vendrel.call(EXEC, "exec", executablePath=program, arguments=arguments,
                                 workingDirectoryPath=None, environment={"type": "Inherit"}, stdin=stdin,
                                 control=control, stdout=stdout, stderr=stderr, pty=None)
    await vendrel.close(stdin)  # no input
    output = b"".join(base64.b64decode(chunk) for chunk in await vendrel.receive_all(stdout))
    await vendrel.receive_all(stderr)
    # "exitCode" names a deferred value: one item, after credit. The control stream stays open
    # until it has arrived: closing it first would fail the deferred value.
    [status] = await vendrel.receive_all(started["exitCode"])
    await vendrel.close(control)
    return output.decode(), status["exitCode"]


async def walkthrough(host, port, trace):
    async with websockets.connect(f"ws://{host}:{port}", max_size=None) as ws:
        vendrel = Connection(ws, trace)
        reader = asyncio.create_task(vendrel.read_frames())

        greeting = await vendrel.call(FS, "getGreeting")
        print(f"connected to instance {greeting['qrdId']} on host {greeting['hostName']} ({greeting['os']})")

        directory = await vendrel.call(FS, "createTempDir")  # deleted when the daemon stops
        print("temporary directory:", local_path(directory))

        events = vendrel.new_id("events")
        await vendrel.call(WATCH, "watch", path=directory, stream=events)
        await vendrel.grant(events, 100)

        file = protocol_path(local_path(directory) + "/hello.txt")
        content = b"Hello from the example client!\n"
        sha1 = await write_file(vendrel, file, content)
        print(f"wrote {local_path(file)}: {len(content)} bytes, SHA-1 {sha1}")

        while (event := await vendrel.next_item(events))["path"]["components"][-1] != "hello.txt":
            pass
        print(f"watch event: {event['type']} {local_path(event['path'])}")
        await vendrel.close(events)  # stops watching

        print("read back:", (await read_file(vendrel, file)).decode().rstrip("\n"))

        for entry in value_of(await vendrel.call(FS, "listDirectory", path=directory, withAttrs=True)):
            print(f"listed: {entry['name']}, {entry['attributes']['length']} bytes")

        output, exit_code = await run_process(vendrel, "/bin/ls", ["-l", local_path(directory)])
        for line in output.splitlines():
            print("ls -l:", line)
        print("exit code:", exit_code)
        reader.cancel()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--trace", action="store_true", help="print every RPC message")
    options = parser.parse_args()
    asyncio.run(asyncio.wait_for(walkthrough(options.host, options.port, options.trace), 60))


if __name__ == "__main__":
    main()

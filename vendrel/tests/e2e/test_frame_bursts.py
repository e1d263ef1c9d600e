"""Bursts of frames: when many messages wait, the daemon sends their frames together. Whatever
way a burst meets the client (pings in the middle, a close right behind it, a peer gone), every
frame arrives whole and in order, or the connection ends without a hang."""

import asyncio
import base64
import contextlib
import re

import websockets

from bounds import ANSWER_BOUND_S, BURST_BOUND_S, SETTLE_BOUND_S
from daemon_probe import descriptor_count, settled_at_most, steady
from fs_client import Session, protocol_path, success
from load_client import cut
from ws_client import run

CHUNK = 8192
# Credit for every item of the files below at once: the daemon queues items as fast as it reads.
ALL_AT_ONCE = 100_000


def numbered_content(chunks, tail=0):
    """Chunks that differ from each other, so that a lost or repeated item shows."""
    return b"".join(f"{i:07d}".encode().ljust(CHUNK, b".") for i in range(chunks)) + b"t" * tail


def decoded(items):
    assert all(item["type"] == "success" for item in items), [i for i in items if i["type"] != "success"]
    pieces = [base64.b64decode(item["value"]) for item in items]
    assert all(len(piece) <= CHUNK for piece in pieces)
    return b"".join(pieces)


async def start_read(session, path):
    stream = session.new_id("read")
    assert await session.call("readFile", path=protocol_path(path), byteStream=stream) == success({})
    await session.grant(stream, ALL_AT_ONCE)
    return stream


def received_items(session, stream):
    """The items of the stream the client has received so far, and whether its end came."""
    queue = session.streams[stream].items
    items, ended = [], False
    while not queue.empty():
        message, _ = queue.get_nowait()
        if message["type"] == "stream_data":
            items.append(message["data"])
        else:
            ended = True
    return items, ended


def test_a_burst_arrives_whole_and_in_order(start_vendrel, tmp_path):
    daemon = start_vendrel()
    content = numbered_content(1024, tail=123)
    (tmp_path / "f").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as session:
            stream = await start_read(session, tmp_path / "f")
            items, end = await session.drain(stream, credit=0)
            assert end is None
            return items

    assert decoded(run(body())) == content


def test_replies_to_calls_sent_together_all_arrive(start_vendrel, tmp_path):
    daemon = start_vendrel()
    paths = [tmp_path / f"f{i}" for i in range(500)]
    for i, path in enumerate(paths):
        path.write_bytes(b"x" * i)

    async def body():
        async with Session.connect(daemon) as session:
            replies = []
            for i, path in enumerate(paths):
                request = f"attributes-{i}"
                replies.append(asyncio.get_running_loop().create_future())
                session.replies[request] = replies[-1]
                await session.send({"type": "call", "requestId": request, "service": session.service,
                                    "method": "fileAttributes", "args": {"path": protocol_path(path)}})
            answers = await asyncio.wait_for(asyncio.gather(*replies), BURST_BOUND_S)
            return [message["result"]["value"]["length"] for message, _ in answers]

    assert run(body()) == list(range(500))


def test_a_ping_in_the_middle_of_a_burst_gets_its_pong(start_vendrel, tmp_path):
    daemon = start_vendrel()
    content = numbered_content(2048)
    (tmp_path / "f").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as session:
            stream = await start_read(session, tmp_path / "f")
            pongs, items = [], []
            while True:
                kind, value = await session.next_item(stream)
                if kind == "closed":
                    assert value is None
                    break
                items.append(value)
                if len(items) % 64 == 1:
                    pongs.append(await session.ws.ping(f"ping-{len(items)}"))
            await asyncio.wait_for(asyncio.gather(*pongs), ANSWER_BOUND_S)
            return items, len(pongs)

    items, pings = run(body())
    assert pings == 32
    assert decoded(items) == content


def test_the_frames_of_a_burst_go_out_before_the_close_that_follows_it(start_vendrel, tmp_path):
    daemon = start_vendrel(log="rpc::socket=trace")
    content = numbered_content(256)
    (tmp_path / "f").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as session:
            stream = await start_read(session, tmp_path / "f")
            await session.next_item(stream)
            # The daemon stops: it sends what it has queued, then its close frame.
            daemon.close_stdin()
            with contextlib.suppress(websockets.ConnectionClosed):
                await session.reader
            items, _ = received_items(session, stream)
            return stream, session.ws.close_code, items

    stream, close_code, items = run(body())
    assert daemon.wait() == 0
    assert close_code != 1006  # a close frame came, not just the end of the connection
    sent = [line for line in daemon.output if re.search(r"Sending .*stream_data.*" + re.escape(stream) + r'\\"', line)]
    assert len(items) + 1 == len(sent)  # the first item was taken before
    assert content.startswith(decoded(items), CHUNK)


def unsent_bytes(local_port, remote_port):
    """Bytes the socket from `local_port` to `remote_port` has queued and not yet had acknowledged,
    from /proc/net/tcp."""
    ends = (f"0100007F:{local_port:04X}", f"0100007F:{remote_port:04X}")
    with open("/proc/net/tcp") as table:
        for line in list(table)[1:]:
            fields = line.split()
            if (fields[1], fields[2]) == ends:
                return int(fields[4].split(":")[0], 16)
    return 0


async def daemon_blocked_writing(daemon, ws):
    """Waits until the daemon's writes to `ws` are held up by a client that does not read."""
    client_port = ws.transport.get_extra_info("sockname")[1]
    while unsent_bytes(daemon.port, client_port) == 0:
        await asyncio.sleep(0.05)


def test_a_peer_gone_in_the_middle_of_a_burst_ends_its_connection(start_vendrel, tmp_path):
    daemon = start_vendrel()
    path = tmp_path / "f"
    path.write_bytes(numbered_content(4096))

    async def body():
        async with Session.connect(daemon) as session:
            assert await session.call("fileAttributes", path=protocol_path(path))
        idle_descriptors = await steady(lambda: descriptor_count(daemon.process.pid))
        # Closing a connection the client has stopped reading waits for its close time-out: short.
        async with websockets.connect(f"ws://127.0.0.1:{daemon.port}", max_size=None, close_timeout=0.1) as ws:
            session = Session(ws)
            stream = session.new_id("read")
            await session.start_call("readFile", {"path": protocol_path(path), "byteStream": stream})
            await session.grant(stream, ALL_AT_ONCE)
            # The client stops reading: the daemon's writes stall until the connection is cut.
            session.reader.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await session.reader
            session.reader = asyncio.create_task(asyncio.sleep(0))
            await asyncio.wait_for(daemon_blocked_writing(daemon, session.ws), SETTLE_BOUND_S)
            await cut(session)
        async with Session.connect(daemon) as session:
            assert await session.call("fileAttributes", path=protocol_path(path))
        # The cut connection's tasks have ended and let go of its socket.
        count = await settled_at_most(lambda: descriptor_count(daemon.process.pid), idle_descriptors)
        assert count <= idle_descriptors

    run(body())
    assert daemon.stop() == 0

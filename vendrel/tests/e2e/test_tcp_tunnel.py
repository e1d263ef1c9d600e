"""TCP tunnels through the daemon, end to end: a real WebSocket client, the daemon and a local TCP
server. Also the credit rules of both stream directions, which the tunnel carries."""

import asyncio
import base64
import json
import os
import socket

import pytest

from bounds import SETTLE_BOUND_S
from fs_client import Session
from load_client import cut
from load_client import open_tunnel as open_session_tunnel
from rpc_peer import RpcPeer
from tcp_server import GIVE_UP_S, TcpServer
from ws_client import connect, run

TCP = "quenlo.api.TCPSocketApi"
OVERFLOW = "Receiver's buffer is overflown, perhaps producer does not respect Pause/Resume convention"


def b64(data):
    return base64.b64encode(data).decode()


async def open_tunnel(peer, port, request_id="tunnel", input_id="in", output_id="out"):
    await peer.call(request_id, TCP, "connect", {"port": port, "input": input_id, "output": output_id})
    replies = [await peer.next_payload(), await peer.next_payload()]
    assert {"type": "stream_next", "streamId": input_id, "count": 100} in replies
    assert {"type": "call_result", "requestId": request_id, "result": {}} in replies


async def send_items(peer, stream_id, chunks):
    for chunk in chunks:
        await peer.send({"type": "stream_data", "streamId": stream_id, "data": b64(chunk)})


def test_bytes_travel_both_ways_and_ending_the_input_half_closes(vendrel):
    server = TcpServer(reply=b"hello from server")

    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await open_tunnel(peer, server.port)
            await send_items(peer, "in", [b"ping ", b"", b"pong"])
            await peer.send({"type": "stream_closed", "streamId": "in"})
            await asyncio.get_running_loop().run_in_executor(None, server.eof.wait, 10)
            assert server.received == b"ping pong"
            assert await peer.next_payload() == {"type": "stream_closed", "streamId": "in", "error": None}
            assert await peer.silent()  # nothing on the output stream before credit
            await peer.send({"type": "stream_next", "streamId": "out", "count": 1})
            assert await peer.next_payload() == {"type": "stream_data", "streamId": "out",
                                                 "data": b64(b"hello from server")}
    try:
        run(scenario())
    finally:
        server.close()


def test_output_is_sent_in_chunks_of_at_most_8_kib_one_per_credit(vendrel):
    data = bytes(range(256)) * 80  # 20480 bytes
    server = TcpServer(reply=data, close_after_reply=True)

    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await open_tunnel(peer, server.port)
            received = b""
            closed = None
            while closed is None:
                assert await peer.silent()
                await peer.send({"type": "stream_next", "streamId": "out", "count": 1})
                message = await peer.next_payload()
                if message["type"] == "stream_data":
                    chunk = base64.b64decode(message["data"])
                    assert 0 < len(chunk) <= 8192
                    received += chunk
                else:
                    closed = message
            assert received == data
            assert closed == {"type": "stream_closed", "streamId": "out", "error": None}
    try:
        run(scenario())
    finally:
        server.close()


def test_a_refused_port_fails_the_call_and_ends_both_streams(vendrel):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await peer.call("r", TCP, "connect", {"port": port, "input": "in", "output": "out"})
            replies = [await peer.next_payload(), await peer.next_payload()]
            assert {"type": "stream_next", "streamId": "in", "count": 100} in replies
            assert {"type": "call_failure", "requestId": "r",
                    "error": {"requestError": "Connection refused (os error 111)"}} in replies
            # the output stream ends at the first credit, the input stream at the next item
            await peer.send({"type": "stream_next", "streamId": "out", "count": 5})
            assert await peer.next_payload() == {"type": "stream_closed", "streamId": "out", "error": None}
            await send_items(peer, "in", [b"late", b"later"])
            assert await peer.next_payload() == {"type": "stream_closed", "streamId": "in", "error": None}
            assert await peer.silent()
    run(scenario())


@pytest.mark.parametrize("items,grants", [(90, 1), (91, 2), (190, 2), (191, 3)])
def test_grants_follow_the_items_taken(vendrel, items, grants):
    server = TcpServer()

    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await open_tunnel(peer, server.port)
            await send_items(peer, "in", [b"x"] * items)
            await asyncio.get_running_loop().run_in_executor(None, server.wait_for_bytes, items)
            later = [await peer.next_payload(30) for _ in range(grants - 1)]
            assert later == [{"type": "stream_next", "streamId": "in", "count": 100}] * (grants - 1)
            assert await peer.silent()
    try:
        run(scenario())
    finally:
        server.close()


def test_items_past_the_buffer_close_the_stream_once(vendrel):
    server = TcpServer(read=False, receive_buffer=4096)
    chunk = b"z" * 16384

    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await open_tunnel(peer, server.port)
            await send_items(peer, "in", [chunk] * 2000)
            replies = await peer.collect_until(lambda m: m["type"] == "stream_closed")
            await peer.call("after", "none", "m", {})
            replies += await peer.collect_until(lambda m: m.get("requestId") == "after")
            closes = [m for m in replies if m["type"] == "stream_closed"]
            assert closes == [{"type": "stream_closed", "streamId": "in", "error": {"requestError": OVERFLOW}}]
    try:
        run(scenario())
    finally:
        server.close()


# A chunk and a tail, sent within the credit before the client's input ends abnormally.
CUT_INPUT = [os.urandom(6 << 20), b"tail"]


async def fail_input(session, stream):
    await session.send({"type": "stream_closed", "streamId": stream, "error": {"requestError": "client failed"}})


async def close_route(session, _stream):
    await session.ws.send(json.dumps({"type": "closed", "address": session.route}))


async def cut_connection(session, _stream):
    await cut(session)


async def send_close_frame(session, _stream):
    await session.ws.close()


ABNORMAL_ENDINGS = {"stream error": fail_input, "route closed": close_route, "connection cut": cut_connection,
                    "close frame": send_close_frame}


async def send_then_end_abnormally(daemon, server, ending):
    """Sends CUT_INPUT through a tunnel to `server`, makes sure the daemon has accepted it (a call
    sent after it is answered), then ends the input with `ending`."""
    async with Session.connect(daemon) as session:
        tunnel_in, _ = await open_session_tunnel(session, server.port)
        for chunk in CUT_INPUT:
            await session.take_credit(tunnel_in)
            await session.send({"type": "stream_data", "streamId": tunnel_in, "data": b64(chunk)})
        assert await session.call("getPlatform", service="quenlo.api.ExecApi")
        await ending(session, tunnel_in)


@pytest.mark.parametrize("ending", ABNORMAL_ENDINGS.values(), ids=ABNORMAL_ENDINGS.keys())
def test_input_cut_short_still_reaches_a_slow_server_before_its_end(vendrel, ending):
    server = TcpServer(read_after=2)
    try:
        run(send_then_end_abnormally(vendrel, server, ending))
        assert server.eof.wait(SETTLE_BOUND_S)
        received, sent = bytes(server.received), b"".join(CUT_INPUT)
        assert len(received) == len(sent)
        assert received == sent
    finally:
        server.close()


def test_input_cut_short_to_a_server_that_never_reads_is_reset(vendrel):
    """The daemon gives such a peer 30 seconds without progress, then resets the connection: the
    server sees an abort, never a clean end. All four endings run at once."""
    servers = {name: TcpServer(read=False, receive_buffer=4096) for name in ABNORMAL_ENDINGS}

    async def scenario():
        await asyncio.gather(*(send_then_end_abnormally(vendrel, servers[name], ending)
                               for name, ending in ABNORMAL_ENDINGS.items()))
        loop = asyncio.get_running_loop()
        give_up = GIVE_UP_S + SETTLE_BOUND_S
        await asyncio.gather(*(loop.run_in_executor(None, server.wait_for_reset, give_up)
                               for server in servers.values()))
        async with Session.connect(vendrel) as session:
            assert await session.call("getPlatform", service="quenlo.api.ExecApi") == {"arch": "x86_64", "os": "linux"}

    try:
        run(scenario())
    finally:
        for server in servers.values():
            server.close()

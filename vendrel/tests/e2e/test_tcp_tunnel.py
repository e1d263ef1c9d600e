"""TCP tunnels through the daemon, end to end: a real WebSocket client, the daemon and a local TCP
server. Also the credit rules of both stream directions, which the tunnel carries."""

import asyncio
import base64
import socket

import pytest

from rpc_peer import RpcPeer
from tcp_server import TcpServer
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
                assert await peer.silent(0.3)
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
        run(scenario(), timeout=120)
    finally:
        server.close()

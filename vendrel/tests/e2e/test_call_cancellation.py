"""Calls that end without a reply: cancelled, replaced by a call with the same identifier, or
stopped with their route; and a connection closed mid-call. The long-running call is a tunnel
connect to a listener whose accept queue is full, which hangs until the queue is drained."""

import asyncio
import socket
import threading

import pytest

from rpc_peer import RpcPeer
from ws_client import connect, run

TCP = "quenlo.api.TCPSocketApi"
REPLY_WAIT = 8.0  # connection attempts are retried after 1 s and 3 s


class StalledListener:
    """A loopback listener whose accept queue is full: connects to it hang until `release`."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.accepted = []
        self.fillers = []
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)

    def release(self):
        """Accepts every connection from now on."""
        def accept_all():
            while True:
                try:
                    self.accepted.append(self.listener.accept()[0])
                except OSError:
                    return
        threading.Thread(target=accept_all, daemon=True).start()

    def close(self):
        for s in self.fillers + self.accepted:
            s.close()
        self.listener.close()


@pytest.fixture
def stalled():
    listener = StalledListener()
    yield listener
    listener.close()


async def hanging_call(peer, port, request_id, streams, route=None):
    await peer.call(request_id, TCP, "connect",
                    {"port": port, "input": streams + "-in", "output": streams + "-out"}, route=route)


def call_results(payloads):
    return [p["requestId"] for p in payloads if p["type"] in ("call_result", "call_failure")]


def test_a_cancelled_call_gets_no_reply(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a")
            assert await peer.next_payload() == {"type": "stream_next", "streamId": "a-in", "count": 100}
            await peer.send({"type": "cancel_call", "requestId": "r1"})
            await asyncio.sleep(0.2)
            stalled.release()
            assert call_results(await peer.collect(REPLY_WAIT)) == []
    run(scenario(), timeout=60)


def test_a_second_call_with_the_same_identifier_replaces_the_first(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a")
            await hanging_call(peer, stalled.port, "r1", "b")
            await asyncio.sleep(0.2)
            stalled.release()
            payloads = await peer.collect(REPLY_WAIT)
            assert [p for p in payloads if p["type"] == "call_result"] == [
                {"type": "call_result", "requestId": "r1", "result": {}}]
    run(scenario(), timeout=60)


def test_closing_a_route_leaves_other_routes_alone(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a", route="route-a")
            await hanging_call(peer, stalled.port, "r1", "b", route="route-b")
            await asyncio.sleep(0.2)
            await peer.send_frame('{"type":"closed","address":"route-a"}')
            await asyncio.sleep(0.2)
            stalled.release()
            results = []
            loop = asyncio.get_running_loop()
            deadline = loop.time() + REPLY_WAIT
            while (left := deadline - loop.time()) > 0:
                try:
                    destination, payload = await peer.next(left)
                except asyncio.TimeoutError:
                    break
                if payload["type"] == "call_result":
                    results.append(destination)
            assert results == ["route-b"]
    run(scenario(), timeout=60)


def test_closing_the_socket_mid_call_leaves_the_daemon_serving(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            await hanging_call(RpcPeer(ws), stalled.port, "r1", "a")
            await asyncio.sleep(0.2)
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await peer.call("r2", "none", "m", {})
            assert (await peer.next_payload())["requestId"] == "r2"
    run(scenario(), timeout=60)

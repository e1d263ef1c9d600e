"""Calls that end without a reply: cancelled, replaced by a call with the same identifier, or
stopped with their route; and a connection closed mid-call. The long-running call is a tunnel
connect to a listener whose accept queue is full, which hangs until the queue is drained."""

import socket
import threading

import pytest

from bounds import ANSWER_BOUND_S
from daemon_probe import connecting_sockets, settled
from rpc_peer import RpcPeer
from ws_client import connect, run

TCP = "quenlo.api.TCPSocketApi"
# A hang, not a speed: a connection attempt stuck on the full queue goes through at its next retry
# (1 s, 3 s, 7 s after it started) once the queue is drained; the reply then needs a call's time.
HANG_DEADLINE = 15 + ANSWER_BOUND_S
# A reply that must not come would follow its connection within milliseconds.
EXTRA_WINDOW = 1.0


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


async def connecting(vendrel, stalled, count):
    """Waits until exactly `count` of the daemon's connection attempts hang on the listener."""
    found = await settled(lambda: connecting_sockets(vendrel.process.pid, stalled.port), count, HANG_DEADLINE)
    assert found == count, f"{found} connection attempts in progress, expected {count}"


async def handled_so_far(peer):
    """Returns once the daemon has handled every message sent before (it handles them in order and
    answers a call to an unknown service at once), with the payloads that came meanwhile."""
    await peer.call("probe", "none", "m", {})
    return (await peer.collect_until(lambda p: p.get("requestId") == "probe"))[:-1]


async def after_release(peer, vendrel, stalled, last=None):
    """Releases the listener and returns every (destination, payload) that came: up to `last` (a
    test of a payload) if given, until no connection attempt is left, then for a short while."""
    stalled.release()
    envelopes = await peer.envelopes_until(last, HANG_DEADLINE) if last else []
    await connecting(vendrel, stalled, 0)
    return envelopes + await peer.envelopes_within(EXTRA_WINDOW)


def payloads(envelopes):
    return [payload for _, payload in envelopes]


def test_a_cancelled_call_gets_no_reply(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a")
            assert await peer.next_payload() == {"type": "stream_next", "streamId": "a-in", "count": 100}
            await connecting(vendrel, stalled, 1)
            await peer.send({"type": "cancel_call", "requestId": "r1"})
            meanwhile = await handled_so_far(peer)
            later = payloads(await after_release(peer, vendrel, stalled))
            assert call_results(meanwhile + later) == []
    run(scenario())


def test_a_second_call_with_the_same_identifier_replaces_the_first(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a")
            await connecting(vendrel, stalled, 1)
            await hanging_call(peer, stalled.port, "r1", "b")
            meanwhile = await handled_so_far(peer)
            later = payloads(await after_release(peer, vendrel, stalled, lambda p: p["type"] == "call_result"))
            assert [p for p in meanwhile + later if p["type"] == "call_result"] == [
                {"type": "call_result", "requestId": "r1", "result": {}}]
    run(scenario())


def test_closing_a_route_leaves_other_routes_alone(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await hanging_call(peer, stalled.port, "r1", "a", route="route-a")
            await hanging_call(peer, stalled.port, "r1", "b", route="route-b")
            await connecting(vendrel, stalled, 2)
            await peer.send_frame('{"type":"closed","address":"route-a"}')
            meanwhile = await handled_so_far(peer)
            assert call_results(meanwhile) == []
            later = await after_release(peer, vendrel, stalled, lambda p: p["type"] == "call_result")
            assert [destination for destination, p in later if p["type"] == "call_result"] == ["route-b"]
    run(scenario())


def test_closing_the_socket_mid_call_leaves_the_daemon_serving(vendrel, stalled):
    async def scenario():
        async with connect(vendrel.port) as ws:
            await hanging_call(RpcPeer(ws), stalled.port, "r1", "a")
            await connecting(vendrel, stalled, 1)
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await peer.call("r2", "none", "m", {})
            assert (await peer.next_payload())["requestId"] == "r2"
    run(scenario())

"""A peer of the daemon's RPC protocol over a real WebSocket: envelopes in, envelopes out."""

import asyncio
import json

from bounds import ANSWER_BOUND_S, QUIET_WINDOW_S

INSTANCE = "e2e-instance"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class RpcPeer:
    """Sends RPC messages from `route` and reads the envelopes the daemon sends back."""

    def __init__(self, ws, route="client-route"):
        self.ws = ws
        self.route = route

    async def send_frame(self, text):
        await self.ws.send(text)

    async def send(self, message, route=None, destination=INSTANCE):
        payload = message if isinstance(message, str) else compact(message)
        await self.ws.send(compact({"type": "envelope", "destination": destination,
                                    "origin": route or self.route, "payload": payload}))

    async def call(self, request_id, service, method, args, route=None):
        await self.send({"type": "call", "requestId": request_id, "service": service,
                         "method": method, "args": args}, route=route)

    async def next_frame(self, timeout=ANSWER_BOUND_S):
        return await asyncio.wait_for(self.ws.recv(), timeout)

    async def next(self, timeout=ANSWER_BOUND_S):
        """The next envelope's payload as a dict; checks its addressing."""
        frame = json.loads(await self.next_frame(timeout))
        assert frame["type"] == "envelope"
        assert frame["origin"] == INSTANCE
        return frame["destination"], json.loads(frame["payload"])

    async def next_payload(self, timeout=ANSWER_BOUND_S):
        return (await self.next(timeout))[1]

    async def silent(self, duration=QUIET_WINDOW_S):
        """True when nothing arrives within `duration` seconds."""
        try:
            frame = await asyncio.wait_for(self.ws.recv(), duration)
        except asyncio.TimeoutError:
            return True
        raise AssertionError(f"unexpected frame {frame}")

    async def envelopes_within(self, duration):
        """Every (destination, payload) that arrives within `duration` seconds."""
        envelopes = []
        loop = asyncio.get_running_loop()
        deadline = loop.time() + duration
        while (left := deadline - loop.time()) > 0:
            try:
                envelopes.append(await self.next(left))
            except asyncio.TimeoutError:
                break
        return envelopes

    async def collect(self, duration):
        """Every payload that arrives within `duration` seconds."""
        return [payload for _, payload in await self.envelopes_within(duration)]

    async def envelopes_until(self, last, timeout=ANSWER_BOUND_S):
        """Every (destination, payload) up to and including the first payload for which `last`
        holds; fails when that one has not come within `timeout` seconds."""
        envelopes = []
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while not envelopes or not last(envelopes[-1][1]):
            envelopes.append(await self.next(max(deadline - loop.time(), 0)))
        return envelopes

    async def collect_until(self, last, timeout=ANSWER_BOUND_S):
        """Every payload up to and including the first one for which `last` holds."""
        return [payload for _, payload in await self.envelopes_until(last, timeout)]

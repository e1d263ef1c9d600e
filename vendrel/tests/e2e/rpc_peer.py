"""A peer of the daemon's RPC protocol over a real WebSocket: envelopes in, envelopes out."""

import asyncio
import json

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

    async def next_frame(self, timeout=10):
        return await asyncio.wait_for(self.ws.recv(), timeout)

    async def next(self, timeout=10):
        """The next envelope's payload as a dict; checks its addressing."""
        frame = json.loads(await self.next_frame(timeout))
        assert frame["type"] == "envelope"
        assert frame["origin"] == INSTANCE
        return frame["destination"], json.loads(frame["payload"])

    async def next_payload(self, timeout=10):
        return (await self.next(timeout))[1]

    async def silent(self, duration=0.5):
        """True when nothing arrives within `duration` seconds."""
        try:
            frame = await asyncio.wait_for(self.ws.recv(), duration)
        except asyncio.TimeoutError:
            return True
        raise AssertionError(f"unexpected frame {frame}")

    async def collect(self, duration):
        """Every payload that arrives within `duration` seconds."""
        payloads = []
        loop = asyncio.get_running_loop()
        deadline = loop.time() + duration
        while (left := deadline - loop.time()) > 0:
            try:
                payloads.append(await self.next_payload(left))
            except asyncio.TimeoutError:
                break
        return payloads

"""The RPC protocol over a real WebSocket: exact replies, addressing, and a reader that skips what
it cannot read without dropping the connection."""

import json

import pytest

from rpc_peer import INSTANCE, RpcPeer, compact
from ws_client import connect, run

TCP = "quenlo.api.TCPSocketApi"


def call_failure_frame(route, request_id, text):
    payload = compact({"type": "call_failure", "requestId": request_id, "error": {"requestError": text}})
    return compact({"type": "envelope", "destination": route, "origin": INSTANCE, "payload": payload})


DISPATCH_FAILURES = [
    ("quenlo.api.Nothing", "connect", {}, "No implementation registered for service quenlo.api.Nothing"),
    ("quenlo.api.tcpsocketapi", "connect", {}, "No implementation registered for service quenlo.api.tcpsocketapi"),
    (TCP, "Connect", {}, "Service quenlo.api.TCPSocketApi has not method Connect"),
    (TCP, "connect", {}, "invalid type: null, expected u32"),
    (TCP, "connect", {"port": "80"}, 'invalid type: string "80", expected u32'),
    (TCP, "connect", {"port": -1}, "invalid value: integer `-1`, expected u32"),
    (TCP, "connect", {"port": 4294967296}, "invalid value: integer `4294967296`, expected u32"),
    (TCP, "connect", {"port": 80.5}, "invalid type: floating point `80.5`, expected u32"),
    (TCP, "connect", {"port": True}, "invalid type: boolean `true`, expected u32"),
    (TCP, "connect", {"port": [80]}, "invalid type: sequence, expected u32"),
    (TCP, "connect", {"port": 65536}, "out of range integral type conversion attempted"),
    (TCP, "connect", {"port": 1}, "invalid type: null, expected a string"),
    (TCP, "connect", {"port": 1, "input": {}}, "invalid type: map, expected a string"),
    (TCP, "connect", {"port": 1, "input": "i" * 37},
     f'Invalid UID format "{"i" * 37}": UID should be at most 36 characters long'),
    (TCP, "connect", {"port": 1, "input": "é"}, 'Invalid UID format "é": UID should be ASCII string'),
    (TCP, "connect", {"port": 1, "input": "in"}, "invalid type: null, expected a string"),
]


@pytest.mark.parametrize("service,method,args,text", DISPATCH_FAILURES)
def test_dispatch_failures_are_answered_with_exact_frames(vendrel, service, method, args, text):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws, route="origin-route")
            await peer.call("req-1", service, method, args)
            assert await peer.next_frame() == call_failure_frame("origin-route", "req-1", text)
    run(scenario())


def test_destination_is_ignored_and_the_reply_goes_to_the_origin(vendrel):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            await peer.send({"type": "call", "requestId": "r", "service": "none", "method": "m", "args": {}},
                            route="other-origin", destination="somebody-else")
            assert await peer.next_frame() == call_failure_frame(
                "other-origin", "r", "No implementation registered for service none")
    run(scenario())


def nested_arrays(depth):
    return "[" * depth + "]" * depth


UNREADABLE_FRAMES = [
    "not json",
    '{"type":"envelope","destination":"d","origin":"o"}',
    '{"type":"Envelope","destination":"d","origin":"o","payload":"{}"}',
    '{"type":"envelope","destination":"d","origin":"o","payload":{}}',
    '{"type":"envelope","type":"envelope","destination":"d","origin":"o","payload":"{}"}',
    '{"type":"envelope","destination":"d","origin":"o","payload":"{}"} trailing',
    # one level deeper than the limit of 127
    '{"type":"opened","address":"a","deep":' + nested_arrays(127) + "}",
]

UNREADABLE_PAYLOADS = [
    "not json",
    '{"type":"call","requestId":"r","service":"s","method":"m"}',
    '{"type":"call","requestId":"r","service":"s","method":"m","args":null}',
    '{"type":"call","requestId":"r","service":"s","method":"m","args":{}}{}',
    '{"type":"Call","requestId":"r","service":"s","method":"m","args":{}}',
    '{"type":"stream_next","streamId":"s","count":4294967296}',
    '{"type":"call","requestId":"r","service":"s","method":"m","args":{"x":' + nested_arrays(126) + "}}",
]


def test_unreadable_frames_and_payloads_are_skipped_and_the_connection_stays_usable(vendrel):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            for frame in UNREADABLE_FRAMES:
                await peer.send_frame(frame)
            for payload in UNREADABLE_PAYLOADS:
                await peer.send(payload)
            await ws.send(b"binary frame")
            await peer.send({"type": "call_result", "requestId": "r", "result": 1})
            await peer.send_frame(compact({"type": "opened", "address": "a"}))
            assert await peer.silent()
            await peer.call("after", "none", "m", {})
            assert (await peer.next_payload())["requestId"] == "after"
    run(scenario())
    assert vendrel.stop() == 0  # every record is read once the daemon has ended
    messages = vendrel.messages()
    frame_errors = [m for _, _, m in messages if m.startswith("Deserialization error:")]
    assert len(frame_errors) == len(UNREADABLE_FRAMES)
    payload_errors = [m for _, _, m in messages if m.startswith("Failed to deserialize message: ")]
    assert len(payload_errors) == len(UNREADABLE_PAYLOADS)
    assert "\n".join(vendrel.output).count("recursion limit exceeded") == 2
    assert any(m.startswith("Unsupported RpcMessage: ") for _, _, m in messages)


def test_nesting_at_the_limit_is_read(vendrel):
    async def scenario():
        async with connect(vendrel.port) as ws:
            peer = RpcPeer(ws)
            # 127 levels in the frame: the envelope object and 126 arrays
            await peer.send_frame('{"type":"opened","address":"a","deep":' + nested_arrays(126) + "}")
            # 127 levels in the payload: the call, its args and 125 arrays
            await peer.send('{"type":"call","requestId":"deep","service":"none","method":"m","args":{"x":'
                            + nested_arrays(125) + "}}")
            assert (await peer.next_payload())["requestId"] == "deep"
    run(scenario())
    assert vendrel.stop() == 0  # every record is read once the daemon has ended
    assert not any(m.startswith("Deserialization error:") for _, _, m in vendrel.messages())

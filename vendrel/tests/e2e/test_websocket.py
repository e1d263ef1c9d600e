import asyncio
import socket

import pytest
import websockets

from bounds import ANSWER_BOUND_S, SHUTDOWN_BOUND_S
from vendrel_daemon import listening_addresses
from ws_client import connect, run

HANDSHAKE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{extra}\r\n")


def raw_request(port, request):
    with socket.create_connection(("127.0.0.1", port), ANSWER_BOUND_S) as raw:
        raw.settimeout(ANSWER_BOUND_S)
        raw.sendall(request.encode())
        response = b""
        while chunk := raw.recv(4096):
            response += chunk
            if b"\r\n\r\n" in response and b" 101 " in response.split(b"\r\n")[0]:
                break
        return response.decode(errors="replace")


async def assert_usable(ws):
    pong = await ws.ping()
    await asyncio.wait_for(pong, ANSWER_BOUND_S)


def test_frame_that_does_not_parse_is_logged_and_skipped(vendrel):
    async def scenario():
        async with connect(vendrel.port) as ws:
            await ws.send("{not json")
            await ws.send('{"type":"opened"}')
            await assert_usable(ws)

    run(scenario())
    vendrel.wait_for_output(r"ERROR rpc::socket\] Deserialization error:")
    vendrel.wait_for_output(r"^ response: \{not json,$")


def test_binary_frame_is_ignored(start_vendrel):
    daemon = start_vendrel(log="rpc::socket=warn")

    async def scenario():
        async with connect(daemon.port) as ws:
            await ws.send(bytes([1, 2, 255]))
            await assert_usable(ws)

    run(scenario())
    daemon.wait_for_output(r"WARN rpc::socket\] \[127\.0\.0\.1:\d+ connection\] Ignoring received Binary\(\[1, 2, 255\]\)")


def test_ping_gets_pong_and_a_trace_record(start_vendrel):
    daemon = start_vendrel(log="rpc::socket=trace")

    async def scenario():
        async with connect(daemon.port) as ws:
            await assert_usable(ws)

    run(scenario())
    daemon.wait_for_output(r"TRACE rpc::socket\] \[127\.0\.0\.1:\d+ connection\] Received Ping")


def test_plain_http_request_is_refused(vendrel):
    response = raw_request(vendrel.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    assert response.startswith("HTTP/1.1 400")
    vendrel.wait_for_output(r"ERROR server\] ws error: ")


def test_shutdown_sends_every_client_a_close_frame(vendrel):
    async def scenario():
        clients = [await websockets.connect(f"ws://127.0.0.1:{vendrel.port}", close_timeout=ANSWER_BOUND_S)
                   for _ in range(3)]
        for ws in clients:
            await assert_usable(ws)
        vendrel.close_stdin()
        for ws in clients:
            with pytest.raises(websockets.ConnectionClosed) as closed:
                await asyncio.wait_for(ws.recv(), SHUTDOWN_BOUND_S)
            assert closed.value.rcvd is not None

    run(scenario())
    assert vendrel.wait() == 0


def test_listens_on_loopback_only(vendrel):
    assert listening_addresses(vendrel.port) == {"127.0.0.1"}


def test_exposed_listens_on_every_interface(start_vendrel):
    daemon = start_vendrel("--exposed")
    assert listening_addresses(daemon.port) == {"0.0.0.0"}

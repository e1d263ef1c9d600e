"""The work of an ordinary client in the load and fault tests: a file written, read back and
inspected, and bytes echoed through a TCP tunnel, each answer checked in full."""

import asyncio
import base64
import contextlib
import socket
import struct

import websockets

from fs_client import protocol_path, sha1_b64, success

TCP = "quenlo.api.TCPSocketApi"


@contextlib.asynccontextmanager
async def echo_server():
    """A loopback TCP server that sends back what it receives and closes at end of input."""
    async def echo(reader, writer):
        with contextlib.suppress(ConnectionError):
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
        writer.close()

    server = await asyncio.start_server(echo, "127.0.0.1", 0)
    async with server:
        yield server.sockets[0].getsockname()[1]


async def open_tunnel(session, port):
    """The ids of the input and output streams of a new tunnel to `port`."""
    tunnel_in, tunnel_out = session.new_id("in"), session.new_id("out")
    args = {"port": port, "input": tunnel_in, "output": tunnel_out}
    reply, _ = await session.call_raw("connect", args, service=TCP)
    assert reply["type"] == "call_result", reply
    return tunnel_in, tunnel_out


async def tunnel_echo(session, port, data):
    tunnel_in, tunnel_out = await open_tunnel(session, port)
    await session.push(tunnel_in, [data[i:i + 4096] for i in range(0, len(data), 4096)])
    items, end = await session.drain(tunnel_out)
    assert end is None, end
    return b"".join(map(base64.b64decode, items))


async def ordinary_round(session, directory, echo_port, tag):
    """Writes, reads back and inspects a file of its own, then echoes its content through a tunnel."""
    content = f"{tag}:".encode() * 1000
    target = directory / f"{tag}.txt"
    halves = [content[:len(content) // 2], content[len(content) // 2:]]
    assert await session.write_file(target, halves) == success(sha1_b64(content)), tag
    _, read_back, _ = await session.read_file(target, credit=1)
    assert read_back == content, tag
    attributes = await session.call("fileAttributes", path=protocol_path(target))
    assert attributes["value"]["length"] == len(content), attributes
    assert await tunnel_echo(session, echo_port, content) == content, tag


async def cut(session):
    """Drops the connection at once, with a TCP reset and no close frame: a client that crashed
    or lost its network."""
    raw = session.ws.transport.get_extra_info("socket")
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    session.ws.transport.abort()
    await session.ws.wait_closed()
    with contextlib.suppress(websockets.ConnectionClosed):
        await session.reader

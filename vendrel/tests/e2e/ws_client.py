"""Small helpers for talking to the daemon over a real WebSocket."""

import asyncio
import contextlib

import websockets

TIMEOUT = 10


def run(coroutine, timeout=60):
    return asyncio.run(asyncio.wait_for(coroutine, timeout))


@contextlib.asynccontextmanager
async def connect(port, host="127.0.0.1", **kwargs):
    async with websockets.connect(f"ws://{host}:{port}", max_size=None, open_timeout=TIMEOUT,
                                  close_timeout=TIMEOUT, **kwargs) as ws:
        yield ws

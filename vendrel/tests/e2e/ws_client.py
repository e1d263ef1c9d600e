"""Small helpers for talking to the daemon over a real WebSocket."""

import asyncio
import contextlib

import websockets

from bounds import ANSWER_BOUND_S, SCENARIO_BOUND_S



def run(coroutine, timeout=SCENARIO_BOUND_S):
    return asyncio.run(asyncio.wait_for(coroutine, timeout))


@contextlib.asynccontextmanager
async def connect(port, host="127.0.0.1", **kwargs):
    # No keep-alive pings: a daemon still working through the frames before one answers it later
    # than the library's 20 s, and the tests' own bounds already decide how long to wait.
    async with websockets.connect(f"ws://{host}:{port}", max_size=None, open_timeout=ANSWER_BOUND_S,
                                  close_timeout=ANSWER_BOUND_S, ping_interval=None, **kwargs) as ws:
        yield ws

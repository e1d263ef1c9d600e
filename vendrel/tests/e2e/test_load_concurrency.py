"""Many clients at once: 200 connections open together, each writing, reading and inspecting a file
of its own and echoing bytes through a tunnel; every answer is right and the daemon logs no error."""

import asyncio

from daemon_probe import descriptor_count, settled
from fs_client import Session
from load_client import echo_server, ordinary_round
from ws_client import run

CONNECTIONS = 200


def test_200_concurrent_connections_are_all_served_without_error_records(start_vendrel, tmp_path):
    daemon = start_vendrel(log="debug")
    pid = daemon.process.pid
    idle_descriptors = descriptor_count(pid)

    async def scenario():
        all_connected = asyncio.Event()
        connected = 0
        peak_descriptors = 0

        async def client(index):
            nonlocal connected, peak_descriptors
            async with Session.connect(daemon) as session:
                connected += 1
                if connected == CONNECTIONS:
                    peak_descriptors = descriptor_count(pid)
                    all_connected.set()
                await all_connected.wait()
                await ordinary_round(session, tmp_path, echo_port, f"client-{index}")

        async with echo_server() as echo_port:
            await asyncio.gather(*(client(i) for i in range(CONNECTIONS)))
        # every connection was open at once on the daemon's side
        assert peak_descriptors >= idle_descriptors + CONNECTIONS
        assert await settled(lambda: descriptor_count(pid), idle_descriptors) == idle_descriptors

    run(scenario())
    assert daemon.stop() == 0
    records = daemon.messages()
    assert sum(1 for r in records if r[2].startswith("Accepted connection from")) == CONNECTIONS
    assert [r for r in records if r[0] == "ERROR"] == []

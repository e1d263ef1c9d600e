"""Connections that come and go: over 2 000 connect/disconnect cycles the daemon's open descriptors
stay at their idle level, and once the first thousand cycles have warmed it up its resident memory
grows by less than a small leak per cycle would make it. A leak check, not a speed test: the
allocator may keep some pages, so memory may grow by a small margin; descriptors may not grow at
all."""

import asyncio
import base64

from daemon_probe import descriptor_count, resident_kib, settled
from fs_client import Session, protocol_path
from load_client import cut, echo_server, open_tunnel
from ws_client import run

CYCLES = 2000
REFERENCE_CYCLES = 1000
PARALLEL = 8
# A connection that leaked this much would show above the allocator's own ups and downs (below a
# third of this over the measured cycles).
LEAK_PER_CYCLE_BYTES = 384
# One heap for all threads: the allocator otherwise adds heaps as the threads contend (the daemon
# runs a worker per core), each warming up and scattering on its own, so that the level reached
# would depend on the core count. Freed pages go back at once rather than a few seconds later, so
# that what is resident is what is in use. The first variable is glibc's, the second jemalloc's.
SINGLE_HEAP = {"MALLOC_ARENA_MAX": "1", "MALLOC_CONF": "narenas:1,dirty_decay_ms:0,muzzy_decay_ms:0"}


async def closed_at_once(session, context):
    pass


async def one_call(session, context):
    attributes = await session.call("fileAttributes", path=protocol_path(context["file"]))
    assert attributes["value"]["length"] == context["size"], attributes


async def cut_while_reading(session, context):
    stream = session.new_id("read")
    await session.call("readFile", path=protocol_path(context["file"]), byteStream=stream)
    await session.grant(stream, 1)
    assert (await session.next_item(stream))[0] == "data"
    await cut(session)


async def cut_inside_a_tunnel(session, context):
    tunnel_in, tunnel_out = await open_tunnel(session, context["echo_port"])
    await session.take_credit(tunnel_in)
    await session.send({"type": "stream_data", "streamId": tunnel_in, "data": base64.b64encode(b"ping").decode()})
    await session.grant(tunnel_out, 1)
    assert await session.next_item(tunnel_out) == ("data", base64.b64encode(b"ping").decode())
    await cut(session)


# each cycle is one of these, in turn: clean closes and cuts, idle and with streams running
CYCLE_KINDS = [closed_at_once, one_call, cut_while_reading, cut_inside_a_tunnel]


async def run_cycles(daemon, indices, context):
    async def worker():
        for index in indices:
            async with Session.connect(daemon) as session:
                await CYCLE_KINDS[index % len(CYCLE_KINDS)](session, context)

    await asyncio.gather(*(worker() for _ in range(PARALLEL)))


def test_connect_disconnect_cycles_leave_memory_and_descriptors_at_their_level(start_vendrel, tmp_path):
    daemon = start_vendrel(log="debug", env=SINGLE_HEAP)
    pid = daemon.process.pid
    idle_descriptors = descriptor_count(pid)
    context = {"file": tmp_path / "content", "size": 64 * 1024}
    context["file"].write_bytes(b"c" * context["size"])

    async def scenario():
        async with echo_server() as echo_port:
            context["echo_port"] = echo_port
            await run_cycles(daemon, iter(range(REFERENCE_CYCLES)), context)
            reference_descriptors = await settled(lambda: descriptor_count(pid), idle_descriptors)
            reference_memory = resident_kib(pid)
            await run_cycles(daemon, iter(range(REFERENCE_CYCLES, CYCLES)), context)
            final_descriptors = await settled(lambda: descriptor_count(pid), reference_descriptors)
            return reference_descriptors, reference_memory, final_descriptors, resident_kib(pid)

    reference_descriptors, reference_memory, final_descriptors, final_memory = run(scenario())
    assert final_descriptors == reference_descriptors == idle_descriptors
    growth_bytes = (final_memory - reference_memory) * 1024
    assert growth_bytes < LEAK_PER_CYCLE_BYTES * (CYCLES - REFERENCE_CYCLES), (reference_memory, final_memory)
    assert daemon.stop() == 0  # every record is read once the daemon has ended
    assert sum(1 for r in daemon.messages() if r[2].startswith("Accepted connection from")) == CYCLES

"""Clients that misbehave: one that ignores credits, one that sends 10 000 malformed frames, and
ones that disconnect in the middle of a transfer or while a child runs. In each case another
client is served all along, a cut write never reports success, and nothing is left behind: no
child process, no descriptor above the level before the fault, no temporary directory once the
daemon has stopped."""

import asyncio
import base64
import contextlib
import os
import signal

import pytest

from bounds import BURST_BOUND_S, CREDIT_STALL_S, SETTLE_BOUND_S
from daemon_probe import children, descriptor_count, settled, settled_at_most, steady
from exec_client import Connection, Process, kill_all
from fs_client import FS, Session, protocol_path, sha1_b64, success, written_somewhere
from load_client import cut, echo_server, open_tunnel, ordinary_round
from rpc_peer import RpcPeer, compact
from tcp_server import GIVE_UP_S, TcpServer
from ws_client import connect, run

OVERFLOW = "Receiver's buffer is overflown, perhaps producer does not respect Pause/Resume convention"
CHUNK = 8192
# Between two rounds of the witness client: often enough to show it served all through a fault
# (several last the daemon's 30 s give-up), seldom enough that the fault, not the witness, keeps
# the daemon busy.
WITNESS_PAUSE_S = 0.25


def numbered_chunks(count):
    """Chunks that differ from each other, so that a prefix of their bytes shows where it ends."""
    return [f"{i:07d}".encode().ljust(CHUNK, b".") for i in range(count)]


def b64(data):
    return base64.b64encode(data).decode()


async def close_cleanly(session):
    await session.ws.close()


DISCONNECTS = {"cut": cut, "close frame": close_cleanly}


class Served:
    """A daemon with a TMPDIR of its own, a working directory and an echo server."""

    def __init__(self, daemon, tmpdir, work):
        self.daemon = daemon
        self.pid = daemon.process.pid
        self.tmpdir = tmpdir
        self.work = work
        self.echo_port = None

    async def run_fault(self, fault, client=Session, warm_up=None):
        """Runs `fault(session)` on a `client` connection of its own while a second client keeps
        doing ordinary rounds; then checks that the daemon is back at the level it had before.
        `warm_up(session)`, when given, first runs on a `client` connection of its own."""
        async with echo_server() as self.echo_port:
            async with Session.connect(self.daemon) as warming:
                await ordinary_round(warming, self.work, self.echo_port, "warm-up")
            if warm_up is not None:
                async with client.connect(self.daemon) as warming:
                    await warm_up(warming)
            idle_descriptors = await steady(lambda: descriptor_count(self.pid))

            witness_ready, fault_done = asyncio.Event(), asyncio.Event()

            async def witness():
                rounds = 0
                async with Session.connect(self.daemon) as session:
                    while rounds == 0 or not fault_done.is_set():
                        await ordinary_round(session, self.work, self.echo_port, f"witness-{rounds}")
                        rounds += 1
                        witness_ready.set()
                        with contextlib.suppress(asyncio.TimeoutError):
                            await asyncio.wait_for(fault_done.wait(), WITNESS_PAUSE_S)
                    await ordinary_round(session, self.work, self.echo_port, "witness-after")
                return rounds

            witnessing = asyncio.create_task(witness())
            await witness_ready.wait()
            try:
                async with client.connect(self.daemon) as session:
                    assert await session.call("createTempDir", service=FS)
                    result = await fault(session)
            finally:
                fault_done.set()
            assert await witnessing >= 1
            assert await settled(lambda: children(self.pid), {}) == {}
            # A descriptor the warm-up left open (a pooled thread's, a cached one) may close meanwhile.
            assert await settled_at_most(lambda: descriptor_count(self.pid), idle_descriptors) <= idle_descriptors
            return result

    def stop(self):
        assert self.daemon.stop() == 0
        assert os.listdir(self.tmpdir) == []


@pytest.fixture
def served(start_vendrel, tmp_path):
    tmpdir, work = tmp_path / "daemon-tmp", tmp_path / "work"
    tmpdir.mkdir()
    work.mkdir()
    served = Served(start_vendrel(log="debug", env={"TMPDIR": str(tmpdir)}), tmpdir, work)
    yield served
    served.stop()


async def start_write(session, target):
    """Starts a write of the existing file `target`; returns its stream and completion ids."""
    stream, completion = session.new_id("bytes"), session.new_id("done")
    assert await session.call("writeFile", path=protocol_path(target), byteStream=stream,
                              openMode="Existing", completion=completion) == {}
    return stream, completion


async def hold_write_lock(session, target):
    """Starts a write of `target` and keeps it open; returns its stream and completion ids once the
    daemon holds the file's lock (it writes the first bytes under it)."""
    stream, completion = await start_write(session, target)
    await session.take_credit(stream)
    await session.send({"type": "stream_data", "streamId": stream, "data": b64(b"held")})
    await written_somewhere(target.parent, b"held")
    return stream, completion


def all_written_by_clients(work):
    """Whether every file in the work directory is one that a client wrote: the ordinary rounds'
    text files and the test's own target."""
    return all(name.endswith(".txt") or name in ("locked", "cut-write") for name in os.listdir(work))


def test_write_past_its_credit_is_cut_and_reported_as_failure(served):
    """The second writer of a locked file does not read its stream, so the items sent past the
    credit overflow the buffer: the stream is closed and the write, once it runs, fails."""
    target = served.work / "locked"
    target.write_bytes(b"old")
    chunks = numbered_chunks(1500)

    async def fault(session):
        holder = await hold_write_lock(session, target)
        stream, completion = await start_write(session, target)
        for chunk in chunks:
            await session.send({"type": "stream_data", "streamId": stream, "data": b64(chunk)})
        assert await session.next_item(stream) == ("closed", {"requestError": OVERFLOW})
        await session.push(holder[0], [b" and released"])
        assert await session.completion(holder[1]) == success(sha1_b64(b"held and released"))
        return await session.completion(completion)

    outcome = run(served.run_fault(fault))
    failure_text = outcome["closedWith"]["requestError"]
    assert failure_text.startswith(f"path: {target}") and OVERFLOW in failure_text, outcome
    # The cut write left the file as the first writer made it, and nothing of its own behind.
    assert target.read_bytes() == b"held and released"
    assert all_written_by_clients(served.work)


def test_tunnel_input_past_its_credit_is_cut(served):
    """The input is cut at the overflow; what was accepted before waits for a server that never
    reads, which is given up after 30 seconds without progress: its connection is reset."""
    server = TcpServer(read=False, receive_buffer=4096)

    async def fault(session):
        tunnel_in, tunnel_out = await open_tunnel(session, server.port)
        for chunk in numbered_chunks(3000):
            await session.send({"type": "stream_data", "streamId": tunnel_in, "data": b64(chunk)})
        assert await session.next_item(tunnel_in) == ("closed", {"requestError": OVERFLOW})
        await asyncio.get_running_loop().run_in_executor(None, server.wait_for_reset, GIVE_UP_S + SETTLE_BOUND_S)

    try:
        run(served.run_fault(fault))
    finally:
        server.close()


def malformed_frames():
    """10 000 frames the daemon cannot use, of many kinds, in turn."""
    def envelope(payload):
        return compact({"type": "envelope", "destination": "d", "origin": "o", "payload": payload})

    kinds = [
        "", "not json", "{", "[]", "null", '"text"', "{}" * 3, "[" * 200 + "]" * 200,
        '{"type":"envelope"}', '{"type":"envelope","destination":1,"origin":"o","payload":"{}"}',
        envelope("not json"), envelope("{}"), envelope('{"type":"call"}'),
        envelope('{"type":"call","requestId":"r","service":"s","method":"m","args":[]}'),
        envelope(compact({"type": "stream_data", "streamId": "nobody", "data": "AAAA"})),
        envelope(compact({"type": "stream_next", "streamId": "nobody", "count": 7})),
        envelope(compact({"type": "stream_closed", "streamId": "nobody", "error": None})),
        envelope(compact({"type": "cancel", "requestId": "nobody"})),
        envelope(compact({"type": "call_result", "requestId": "r", "result": {}})),
        envelope('{"type":"stream_next","streamId":"s","count":-1}'),
        envelope(compact({"type": "stream_data", "streamId": "x" * 40, "data": "AAAA"})),
        compact({"type": "opened", "address": "a"}), compact({"type": "closed", "address": "nobody"}),
        b"binary frame", b"",
    ]
    return [kinds[i % len(kinds)] for i in range(10000)]


def test_malformed_frames_are_skipped_and_the_connection_stays_usable(served):
    marker = served.work / "marker"
    marker.write_bytes(b"12345")
    frames = malformed_frames()

    async def fault(_session):
        async with connect(served.daemon.port) as ws:
            peer = RpcPeer(ws)
            for frame in frames:
                await ws.send(frame)
            await peer.call("after", "quenlo.api.FsApi", "fileAttributes", {"path": protocol_path(marker)})
            reply = await peer.next_payload(BURST_BOUND_S)
            assert reply["requestId"] == "after" and reply["result"]["value"]["length"] == 5, reply

    run(served.run_fault(fault))
    assert served.daemon.process.poll() is None


@pytest.mark.parametrize("disconnect", DISCONNECTS.values(), ids=DISCONNECTS.keys())
def test_disconnect_in_the_middle_of_a_write(served, disconnect):
    target = served.work / "cut-write"
    target.write_bytes(b"old content")
    chunks = numbered_chunks(64)

    async def fault(session):
        stream, completion = await start_write(session, target)
        for chunk in chunks[:40]:
            await session.take_credit(stream)
            await session.send({"type": "stream_data", "streamId": stream, "data": b64(chunk)})
        await written_somewhere(target.parent, chunks[0])
        await disconnect(session)

    run(served.run_fault(fault))
    # The file is as it was before the cut write, which left nothing of its own behind; the lock is
    # free.
    assert target.read_bytes() == b"old content"
    assert all_written_by_clients(served.work)

    async def rewrite():
        async with Session.connect(served.daemon) as session:
            return await session.write_file(target, [b"new"], "Existing", expected_hash=sha1_b64(b"old content"))

    assert run(rewrite()) == success(sha1_b64(b"new"))


@pytest.mark.parametrize("disconnect", DISCONNECTS.values(), ids=DISCONNECTS.keys())
def test_disconnect_in_the_middle_of_a_read(served, disconnect):
    source = served.work / "big"
    source.write_bytes(b"".join(numbered_chunks(128)))

    async def fault(session):
        stream = session.new_id("read")
        assert await session.call("readFile", path=protocol_path(source), byteStream=stream) == success({})
        await session.grant(stream, 3)
        for _ in range(3):
            assert (await session.next_item(stream))[0] == "data"
        await disconnect(session)

    run(served.run_fault(fault))


async def send_until_credit_stops(session, stream):
    """Sends 64 KiB chunks within the credit until no more credit comes: the daemon's writes
    are then stuck on a peer that does not read (bounded at 16 MiB)."""
    chunk = b64(b"w" * 65536)
    for _ in range(256):
        try:
            await session.take_credit(stream, timeout=CREDIT_STALL_S)
        except asyncio.TimeoutError:
            return
        await session.send({"type": "stream_data", "streamId": stream, "data": chunk})


@pytest.mark.parametrize("reading", [True, False], ids=["peer reads", "peer does not read"])
@pytest.mark.parametrize("disconnect", DISCONNECTS.values(), ids=DISCONNECTS.keys())
def test_disconnect_in_the_middle_of_a_tunnel(served, disconnect, reading):
    """A peer that reads sees the end of its input; a peer that does not read is given up once it
    has taken nothing for 30 seconds, and its connection is reset. Either way the tunnel's socket
    is closed."""
    server = TcpServer(reply=b"x" * 100000, read=reading, receive_buffer=4096)

    async def fault(session):
        tunnel_in, tunnel_out = await open_tunnel(session, server.port)
        if reading:
            await session.take_credit(tunnel_in)
            await session.send({"type": "stream_data", "streamId": tunnel_in, "data": b64(b"request")})
            await asyncio.get_running_loop().run_in_executor(None, server.wait_for_bytes, 7)
        else:
            await send_until_credit_stops(session, tunnel_in)
        await session.grant(tunnel_out, 1)
        assert (await session.next_item(tunnel_out))[0] == "data"
        await disconnect(session)
        if reading:
            assert await asyncio.get_running_loop().run_in_executor(None, server.eof.wait, SETTLE_BOUND_S)
        else:
            await asyncio.get_running_loop().run_in_executor(None, server.wait_for_reset, GIVE_UP_S + SETTLE_BOUND_S)

    try:
        run(served.run_fault(fault))
    finally:
        server.close()


async def run_to_end(connection):
    """Starts and finishes one child, so that what the process service sets up once is there
    before descriptors are counted."""
    process = await Process.start(connection, "/bin/true")
    assert await process.exit_status() == {"exitCode": 0}


PROCESS_CASES = {
    # child, pty, how it ends once its client is gone
    "pipes, reads its input": ("/bin/cat", [], None),  # end of its input
    "pipes, writes without end": ("/usr/bin/yes", [], None),  # SIGPIPE
    "pty, ends by itself": ("/bin/sh", ["-c", "read line; echo got $line; sleep 1"],
                            {"rows": 24, "cols": 80, "echo": False}),
}


@pytest.mark.parametrize("case", PROCESS_CASES.values(), ids=PROCESS_CASES.keys())
@pytest.mark.parametrize("disconnect", DISCONNECTS.values(), ids=DISCONNECTS.keys())
def test_disconnect_in_the_middle_of_a_process(served, disconnect, case):
    """The child is not killed, but it ends as it would without its client, and is reaped: no
    zombie, and none of its pipes or terminal stays open."""
    program, arguments, pty = case
    started = []

    async def fault(connection):
        process = await Process.start(connection, program, arguments, pty=pty, started=started)
        await process.write(b"line\n")
        await connection.grant(process.stdout, 1)
        assert (await connection.next_item(process.stdout))[0] == "data"
        await disconnect(connection)

    try:
        run(served.run_fault(fault, client=Connection, warm_up=run_to_end))
    finally:
        kill_all(started)


TERMINAL = {"rows": 24, "cols": 80, "echo": True}
ASK = b"echo $((6 * 7))\n"
VANISHING = {
    # child, pty, what it answers to ASK, more input sent afterwards
    "interactive shell in a terminal": ("/bin/sh", ["-i"], TERMINAL, b"42", b""),
    "interactive shell with pipes": ("/bin/sh", ["-i"], None, b"42", b""),
    "cat with pipes": ("/bin/cat", [], None, ASK, b""),
}
SURVIVING = {
    "ignores the hang-up": ("/bin/sh", ["-c", "trap '' HUP; echo ready; exec sleep 600"], TERMINAL, b"ready", b""),
    # 256 KiB of input it never reads: more than its pipe holds
    "never reads its input": ("/bin/sh", ["-c", "echo ready; exec sleep 600"], None, b"ready", b"i" * (256 << 10)),
}


def test_children_of_clients_that_vanish_release_the_daemon(served):
    """Five clients start children, get an answer from them and drop their connections: the
    terminal sessions get their hang-up and the pipes their end, so the children end within
    seconds and are collected. A child that ignores the hang-up lives on, and so does one that never
    reads the input its client sent: the daemon gives that input up after 30 seconds without
    progress. Neither holds anything of the daemon's; the daemon is back at its descriptor level and
    leaves no zombie."""
    cases = [*VANISHING.values(), VANISHING["interactive shell in a terminal"], *SURVIVING.values()]
    started = []

    async def vanish(program, arguments, pty, answer, more_input):
        async with Connection.connect(served.daemon) as connection:
            process = await Process.start(connection, program, arguments, pty=pty, started=started)
            await process.write(ASK)
            await process.read_until(answer)
            for offset in range(0, len(more_input), 4096):
                await process.write(more_input[offset:offset + 4096])
            await cut(connection)
        return process.pid

    async def scenario():
        async with Connection.connect(served.daemon) as warming:
            await run_to_end(warming)
        level = await steady(lambda: descriptor_count(served.pid))
        pids = await asyncio.gather(*(vanish(*case) for case in cases))
        ending, surviving = pids[:-len(SURVIVING)], pids[-len(SURVIVING):]
        alive = await settled(lambda: set(children(served.pid)), set(surviving))
        assert alive == set(surviving), children(served.pid)
        assert not any(os.path.exists(f"/proc/{pid}") for pid in ending)
        assert await settled(lambda: descriptor_count(served.pid), level) == level
        for pid in surviving:
            assert sorted(os.listdir(f"/proc/{pid}/fd")) == ["0", "1", "2"]
            os.kill(pid, signal.SIGKILL)
        assert await settled(lambda: children(served.pid), {}) == {}

    try:
        run(scenario())
    finally:
        kill_all(started)

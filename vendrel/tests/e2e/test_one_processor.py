"""A daemon allowed a single processor serves every connection from the same worker: a call that
keeps its thread busy for long still leaves the other calls of its connection, and the other
connections, served; calls that compute for long take turns on the processor."""

import asyncio
import contextlib
import os

import pytest

from bounds import ANSWER_BOUND_S
from daemon_probe import idle
from fs_client import Daemon, Session, make_sparse, protocol_path, run, sha1_b64, success

pytest_plugins = ["fs_client"]


@pytest.fixture
def daemon(tmp_path):
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    started = Daemon(os.environ["VENDREL_BIN"], tmpdir, wrapper=("taskset", "-c", "0"))
    yield started
    status, output = started.stop()
    assert status == 0, output


async def attributes_length(session, path):
    message, _ = await session.call_raw("fileAttributes", {"path": protocol_path(path)})
    return message["result"]["value"]["length"]


def test_a_long_call_leaves_its_connection_and_the_others_served(daemon, work):
    sparse = make_sparse(work)
    content = os.urandom(100_000)
    (work / "file").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as busy, Session.connect(daemon) as other:
            hashing = await busy.start_call("fileHash", {"path": protocol_path(sparse)})
            # Calls are taken in order: once this one is answered, the hash has started.
            await busy.call("getGreeting")
            for session in (busy, other, busy, other):
                assert await attributes_length(session, work / "file") == len(content)
            _, read, _ = await asyncio.wait_for(other.read_file(work / "file"), ANSWER_BOUND_S)
            assert read == content
            assert not busy.replies[hashing].done()
            await busy.send({"type": "cancel_call", "requestId": hashing})
            assert await idle(daemon.process.pid), "the hash goes on after its cancellation"

    run(body())


def threads_on_processors(pid):
    """How many threads of `pid` run on a processor or wait for one (state R)."""
    running = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(FileNotFoundError, ProcessLookupError), open(f"/proc/{pid}/task/{task}/stat") as stat:
            running += stat.read().rsplit(")", 1)[1].split()[0] == "R"
    return running


# Threads of the daemon that may want the processor at once while hashes take turns on it: the
# turn holder, one handing its turn on, the runtime's worker and the worker's monitor.
MOST_ON_THE_PROCESSOR = 4


def test_a_flood_of_long_hashes_takes_turns_on_the_processor(daemon, work):
    """64 hashes of one connection at once compute one at a time, and a hash of another
    connection gets its turns beside them."""
    sparse = make_sparse(work)
    content = os.urandom(1 << 20)
    (work / "file").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as flooding, Session.connect(daemon) as other:
            for _ in range(64):
                await flooding.start_call("fileHash", {"path": protocol_path(sparse)})
            # Calls are taken in order: once this one is answered, the flood has started.
            await flooding.call("getGreeting")
            most = 0
            for _ in range(40):
                most = max(most, threads_on_processors(daemon.process.pid))
                await asyncio.sleep(0.05)
            assert most <= MOST_ON_THE_PROCESSOR, "more of the hashes compute at once than the daemon has processors"
            assert await other.call("fileHash", path=protocol_path(work / "file")) == success(sha1_b64(content))

    run(body())

"""A daemon allowed a single processor serves every connection from the same worker: a call that
keeps its thread busy for long still leaves the other calls of its connection, and the other
connections, served."""

import asyncio
import os

import pytest

from daemon_probe import idle
from fs_client import Daemon, Session, make_sparse, protocol_path, run

pytest_plugins = ["fs_client"]

ANSWER_SECONDS = 10


@pytest.fixture
def daemon(tmp_path):
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    started = Daemon(os.environ["VENDREL_BIN"], tmpdir, wrapper=("taskset", "-c", "0"))
    yield started
    status, output = started.stop()
    assert status == 0, output


async def attributes_length(session, path):
    message, _ = await session.call_raw("fileAttributes", {"path": protocol_path(path)}, timeout=ANSWER_SECONDS)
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
            _, read, _ = await asyncio.wait_for(other.read_file(work / "file"), ANSWER_SECONDS)
            assert read == content
            assert not busy.replies[hashing].done()
            await busy.send({"type": "cancel_call", "requestId": hashing})
            assert await idle(daemon.process.pid), "the hash goes on after its cancellation"

    run(body())

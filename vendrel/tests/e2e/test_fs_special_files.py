"""FIFOs, devices and endless content: every call is answered, none holds a thread or a processor
once it is answered or cancelled, and a client flooding the daemon with such calls does not stop
another client from being served."""

import asyncio
import os
import stat

import pytest

from bounds import BURST_BOUND_S
from daemon_probe import idle
from fs_client import Session, failure, make_sparse, protocol_path, run, success

pytest_plugins = ["fs_client"]

SPECIAL = "not a regular file: FIFOs, sockets and devices are neither read nor written"
NOT_REGULAR = "the source path is neither a regular file nor a symlink to a regular file"


@pytest.fixture
def fifo(work):
    os.mkfifo(work / "fifo")
    (work / "file").write_bytes(b"content")
    return work / "fifo"


def fifo_cases(work):
    fifo, file, copy = work / "fifo", work / "file", work / "copy"
    p = protocol_path
    return [
        # method, arguments, answer
        ("readFile", {"path": p(fifo), "byteStream": "s"}, failure("Other", f"{SPECIAL}, path: {fifo}")),
        ("readFileWithAttributes", {"path": p(fifo), "byteStream": "s"},
         failure("Other", f"{SPECIAL}, path: {fifo}")),
        ("readFile", {"path": p("/dev/zero"), "byteStream": "s"}, failure("Other", f"{SPECIAL}, path: /dev/zero")),
        ("fileHash", {"path": p(fifo)}, failure("Other", f"{SPECIAL}, path: {fifo}")),
        ("fileHash", {"path": p("/dev/zero")}, failure("Other", f"{SPECIAL}, path: /dev/zero")),
        ("detectCharset", {"path": p(fifo)}, failure("Other", f"{SPECIAL}, {SPECIAL}")),
        ("setExecutable", {"path": p(fifo), "executable": True}, success({})),
        ("sameFile", {"source": p(fifo), "target": p(fifo)}, success(True)),
        ("sameFile", {"source": p(file), "target": p(fifo)}, success(False)),
        ("copyFile", {"source": p(fifo), "target": p(copy), "openMode": "New"},
         failure("Other", f"{NOT_REGULAR}, copy from {fifo} to {copy}, open_mode: New")),
        ("copyFile", {"source": p(file), "target": p(fifo), "openMode": "Create"},
         failure("Other", f"{SPECIAL}, copy from {file} to {fifo}, open_mode: Create")),
        ("moveFile", {"source": p(file), "target": p(fifo), "openMode": "New"},
         failure("FileAlreadyExists", f"entity already exists, source: {file}, target: {fifo}, open_mode: New")),
    ]


FIFO_CASE_NAMES = ["readFile", "readFileWithAttributes", "readFile of a device", "fileHash", "fileHash of a device",
                   "detectCharset", "setExecutable", "sameFile as itself", "sameFile as a file", "copyFile from",
                   "copyFile onto", "moveFile onto"]


def with_stream_ids(session, args):
    return {key: session.new_id("stream") if key == "byteStream" else value for key, value in args.items()}


@pytest.mark.parametrize("case", range(len(FIFO_CASE_NAMES)), ids=FIFO_CASE_NAMES)
def test_a_fifo_without_writer_is_answered(daemon, work, fifo, case):
    method, args, expected = fifo_cases(work)[case]

    async def body():
        async with Session.connect(daemon) as s:
            message, _ = await s.call_raw(method, with_stream_ids(s, args))
            assert message["type"] == "call_result", message
            assert message["result"] == expected

    run(body())
    if method == "setExecutable":
        assert stat.S_IMODE(os.stat(fifo).st_mode) & 0o111 == 0o111
    assert stat.S_ISFIFO(os.stat(fifo).st_mode) and (work / "file").read_bytes() == b"content"
    assert not (work / "copy").exists()


def test_a_flood_of_fifo_calls_leaves_other_clients_served(daemon, work, fifo):
    cases = fifo_cases(work)

    async def body():
        async with Session.connect(daemon) as flooding, Session.connect(daemon) as other:
            calls = [cases[i % len(cases)] for i in range(600)]
            answers = asyncio.gather(*(flooding.call_raw(method, with_stream_ids(flooding, args), timeout=BURST_BOUND_S)
                                       for method, args, _ in calls))
            message, _ = await other.call_raw("fileAttributes", {"path": protocol_path(work / "file")})
            assert message["result"]["value"]["length"] == len(b"content"), message
            for (method, _, expected), (message, _) in zip(calls, await answers):
                assert message["result"] == expected, method

    run(body())


def test_a_tree_holding_a_fifo_is_not_copied(daemon, work, fifo):
    """The copy stops at the FIFO, which it neither opens nor recreates: the error carries no
    system error number, and is no permission problem."""
    target = work.parent / "tree-copy"

    async def body():
        async with Session.connect(daemon) as s:
            message, _ = await s.call_raw("copyDirectory",
                                          {"source": protocol_path(work), "target": protocol_path(target)})
            assert message["result"] == failure("Other", "not a regular file or directory"), message

    run(body())
    assert not (target / "fifo").exists()


def test_a_flood_of_long_hashes_leaves_other_clients_served(daemon, work):
    """More long calls than the daemon has threads for blocking work: the other client's call
    still finds one, and the flood's work stops with its connection."""
    sparse = make_sparse(work)
    (work / "file").write_bytes(b"content")

    async def body():
        async with Session.connect(daemon) as other:
            async with Session.connect(daemon) as flooding:
                for _ in range(600):
                    await flooding.start_call("fileHash", {"path": protocol_path(sparse)})
                # Calls are taken in order: once this one is answered, the flood has started.
                await flooding.call("getGreeting")
                message, _ = await other.call_raw("fileAttributes", {"path": protocol_path(work / "file")})
                assert message["result"]["value"]["length"] == len(b"content"), message
            assert await idle(daemon.process.pid), "the flood's work goes on after its connection closed"

    run(body())


ENDLESS = {"device": lambda work: "/dev/zero", "sparse file": make_sparse}


@pytest.mark.parametrize("source", ENDLESS.values(), ids=ENDLESS.keys())
def test_a_cancelled_hash_stops_working(daemon, work, source):
    """/dev/zero never ends."""
    (work / "file").write_bytes(b"content")
    path = protocol_path(source(work))

    async def body():
        async with Session.connect(daemon) as s:
            request = await s.start_call("fileHash", {"path": path})
            await asyncio.sleep(0.5)  # lets the hash get going
            await s.send({"type": "cancel_call", "requestId": request})
            assert await idle(daemon.process.pid), "the daemon keeps working after the cancellation"
            message, _ = await s.call_raw("fileHash", {"path": protocol_path(work / "file")})
            assert message["result"]["type"] == "success", message

    run(body())

"""Writes that do not complete leave the target as it was; writes that complete replace it whole,
keeping what the old file had: its mode, its owner, the symbolic link that led to it."""

import asyncio
import json
import os
import stat
import time

import pytest

from bounds import SETTLE_BOUND_S
from fs_client import Session, b64, protocol_path, run, sha1_b64, success, written_somewhere
from load_client import cut

pytest_plugins = ["fs_client"]

OLD = b"old content, kept whole. " * 700
CHUNKS = [f"{i:04d}".encode().ljust(1000, b"+") for i in range(50)]


async def start_write(session, target):
    stream, completion = session.new_id("bytes"), session.new_id("done")
    assert await session.call("writeFile", path=protocol_path(target), byteStream=stream,
                              expectedHash=sha1_b64(OLD), openMode="Existing", completion=completion) == {}
    return stream, completion


async def start_create(session, target):
    stream, completion = session.new_id("bytes"), session.new_id("done")
    assert await session.call("createFile", path=protocol_path(target), byteStream=stream,
                              completion=completion) == {}
    return stream, completion


async def reset_connection(session, stream):
    await cut(session)


async def fail_stream(session, stream):
    await session.send({"type": "stream_closed", "streamId": stream, "error": {"requestError": "client gave up"}})


async def close_route(session, stream):
    await session.ws.send(json.dumps({"type": "closed", "address": session.route}))


WRITES = {"writeFile": (start_write, [OLD]), "createFile": (start_create, [])}
# How the write is cut, and whether its completion can still be read afterwards.
CUTS = {"connection reset": (reset_connection, False), "stream error": (fail_stream, True),
        "route closed": (close_route, False)}


def settled_listing(directory, expected):
    """The names in `directory` once they equal `expected` (or the last seen at the deadline)."""
    deadline = time.monotonic() + SETTLE_BOUND_S
    while (names := sorted(os.listdir(directory))) != expected and time.monotonic() < deadline:
        time.sleep(0.02)
    return names


@pytest.mark.parametrize("cut_by", CUTS, ids=CUTS.keys())
@pytest.mark.parametrize("method", WRITES, ids=WRITES.keys())
def test_a_cut_write_leaves_the_target_as_it_was(daemon, work, method, cut_by):
    start, old = WRITES[method]
    cutter, completion_readable = CUTS[cut_by]
    target = work / "target"
    for content in old:
        target.write_bytes(content)

    async def body():
        async with Session.connect(daemon) as s:
            stream, completion = await start(s, target)
            for chunk in CHUNKS:
                await s.take_credit(stream)
                await s.send({"type": "stream_data", "streamId": stream, "data": b64(chunk)})
            await written_somewhere(work, b"".join(CHUNKS))
            await cutter(s, stream)
            if completion_readable:
                outcome = await s.completion(completion)
                assert "client gave up" in outcome["closedWith"]["requestError"], outcome

    run(body())
    assert settled_listing(work, ["target"] if old else []) == (["target"] if old else [])
    if old:
        assert target.read_bytes() == OLD

    async def rewrite():
        async with Session.connect(daemon) as s:
            return await s.write_file(target, [b"new"], "Create", sha1_b64(OLD) if old else None)

    # Nothing of the cut write holds the file any more.
    assert run(rewrite()) == success(sha1_b64(b"new"))


def test_a_completed_write_keeps_mode_owner_and_link(daemon, work):
    target = work / "target"
    target.write_bytes(OLD)
    target.chmod(0o640)
    os.chown(target, 65534, 65534)
    link = work / "link"
    link.symlink_to("target")
    new = b"".join(CHUNKS)

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.write_file(link, CHUNKS, "Existing", sha1_b64(OLD)) == success(sha1_b64(new))

    run(body())
    assert link.is_symlink() and os.readlink(link) == "target"
    assert target.read_bytes() == new
    status = target.stat()
    assert (stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid) == (0o640, 65534, 65534)
    assert sorted(os.listdir(work)) == ["link", "target"]


def test_a_new_file_gets_the_mode_of_a_created_file(daemon, work):
    mask = os.umask(0)
    os.umask(mask)

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.write_file(work / "written", [b"w"], "New") == success(sha1_b64(b"w"))
            done = s.new_id("done")
            stream = s.new_id("bytes")
            assert await s.call("createFile", path=protocol_path(work / "created"), byteStream=stream,
                                completion=done) == {}
            await s.push(stream, [b"c"])
            assert await s.completion(done) == success({})

    run(body())
    for name, content in [("written", b"w"), ("created", b"c")]:
        assert (work / name).read_bytes() == content
        assert stat.S_IMODE((work / name).stat().st_mode) == 0o666 & ~mask, name
    assert sorted(os.listdir(work)) == ["created", "written"]


def test_a_file_with_another_hard_link_is_written_in_place(daemon, work):
    target = work / "target"
    target.write_bytes(OLD)
    os.link(target, work / "other-name")

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.write_file(target, [b"new"], "Existing") == success(sha1_b64(b"new"))

    run(body())
    assert (work / "other-name").read_bytes() == b"new"
    assert os.path.samefile(target, work / "other-name")

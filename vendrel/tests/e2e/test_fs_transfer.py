"""File content over streams: readFile, writeFile, createFile."""

import asyncio
import base64
import os
import random
import subprocess

import pytest

from bounds import QUIET_WINDOW_S
from daemon_probe import descriptor_count, settled, steady
from fs_client import Daemon, Session, failure, protocol_path, run, sha1_b64, success, written_somewhere

pytest_plugins = ["fs_client"]


def test_round_trip_of_a_large_file_in_varied_chunks(daemon, work):
    rng = random.Random(7)
    content = rng.randbytes(5 * 1024 * 1024 + 123)
    chunks, offset = [], 0
    while offset < len(content):
        size = rng.choice([0, 1, 100, 8191, 8192, 8193, 65536, 300000])
        chunks.append(content[offset:offset + size])
        offset += size
    target = work / "big.bin"

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.write_file(target, chunks) == success(sha1_b64(content))
            assert target.read_bytes() == content
            assert await s.call("fileHash", path=protocol_path(target)) == success(sha1_b64(content))
            for credit in (1, 5000):
                result, read_back, items = await s.read_file(target, credit)
                assert result == success({})
                assert read_back == content
                assert all(len(base64.b64decode(i["value"])) <= 8192 for i in items)

    run(body())


READ_SIZES = [0, 1, 8191, 8192, 8193, 65535, 65536, 65537, 3 * 1024 * 1024 + 5]


@pytest.mark.parametrize("method", ["readFile", "readFileWithAttributes"])
@pytest.mark.parametrize("size", READ_SIZES)
def test_a_read_arrives_whole_in_items_of_at_most_8192_bytes(daemon, work, size, method):
    content = random.Random(size).randbytes(size)
    (work / "f").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as s:
            return await s.read_file(work / "f", method=method)

    result, read_back, items = run(body())
    assert result["type"] == "success", result
    assert read_back == content
    sizes = [len(base64.b64decode(item["value"])) for item in items]
    # Only the last item of a file is short.
    assert sizes == [8192] * (size // 8192) + ([size % 8192] if size % 8192 else [])


def chunks_of(content):
    return [content[offset:offset + 8192] for offset in range(0, len(content), 8192)]


@pytest.mark.parametrize("granted", [1, 45], ids=["one item", "past the first reads"])
def test_read_sends_nothing_without_credit_and_one_item_per_credit(daemon, work, granted):
    content = random.Random(granted).randbytes(50 * 8192 + 100)
    (work / "f").write_bytes(content)

    async def body():
        async with Session.connect(daemon) as s:
            stream = s.new_id("read")
            assert await s.call("readFile", path=protocol_path(work / "f"), byteStream=stream) == success({})
            with pytest.raises(asyncio.TimeoutError):
                await s.next_item(stream, timeout=QUIET_WINDOW_S)
            await s.grant(stream, granted)
            for expected in chunks_of(content)[:granted]:
                kind, item = await s.next_item(stream)
                assert kind == "data" and base64.b64decode(item["value"]) == expected
            with pytest.raises(asyncio.TimeoutError):
                await s.next_item(stream, timeout=QUIET_WINDOW_S)
            items, end = await s.drain(stream)
            assert end is None
            assert [base64.b64decode(item["value"]) for item in items] == chunks_of(content)[granted:]

    run(body())


@pytest.mark.parametrize("granted", [0, 3, 40], ids=["no credit", "a few items", "past one read"])
def test_read_takes_from_the_file_only_what_the_credit_lets_out_and_one_item_more(daemon, work, granted):
    # Content the daemon read ahead of the credit would be the old one; what it reads only once
    # credit comes is the new one. Only the item after the credited ones may be read early.
    old = random.Random(granted).randbytes(50 * 8192 + 100)
    new = random.Random(granted + 1).randbytes(len(old))
    settled_until = (granted + 1) * 8192
    (work / "f").write_bytes(old)

    async def body():
        async with Session.connect(daemon) as s:
            stream = s.new_id("read")
            assert await s.call("readFile", path=protocol_path(work / "f"), byteStream=stream) == success({})
            if granted:
                await s.grant(stream, granted)
            for expected in chunks_of(old)[:granted]:
                kind, item = await s.next_item(stream)
                assert kind == "data" and base64.b64decode(item["value"]) == expected
            with open(work / "f", "r+b") as rewritten:
                rewritten.seek(settled_until)
                rewritten.write(new[settled_until:])
            items, end = await s.drain(stream)
            assert end is None
            return b"".join(base64.b64decode(item["value"]) for item in items)

    assert run(body()) == old[granted * 8192:settled_until] + new[settled_until:]


# Every read of file content (preadv) after the first one in each thread of the daemon fails with EIO.
READS_FAIL_AFTER_THE_FIRST = ("strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=preadv",
                              "-e", "inject=preadv:error=EIO:when=2+")


def tracing_permitted():
    try:
        return subprocess.run(READS_FAIL_AFTER_THE_FIRST + ("true",), capture_output=True).returncode == 0
    except OSError:
        return False


@pytest.mark.skipif(not tracing_permitted(), reason="strace cannot trace processes here")
def test_a_read_error_after_some_items_ends_the_stream_with_its_text(tmp_path, work):
    content = random.Random(3).randbytes(4 * 1024 * 1024)
    (work / "f").write_bytes(content)
    (tmp_path / "daemon-tmp").mkdir()
    # LeakSanitizer cannot stop the threads of a traced process to look for leaks.
    no_leak_check = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    daemon = Daemon(os.environ["VENDREL_BIN"], tmp_path / "daemon-tmp", wrapper=READS_FAIL_AFTER_THE_FIRST,
                    env=no_leak_check)

    async def body():
        async with Session.connect(daemon) as s:
            return await s.read_file(work / "f", credit=7)

    try:
        result, read_back, items = run(body())
    finally:
        status, output = daemon.stop()
    assert status == 0, output
    assert result == success({})
    # The items read before the failure, in order and whole, then the failure as the last item.
    *read, last = items
    assert last == failure("Other", "Input/output error (os error 5)")
    assert read and all(item["type"] == "success" for item in read)
    assert 0 < len(read_back) < len(content) and content.startswith(read_back)
    assert all(len(base64.b64decode(item["value"])) == 8192 for item in read)


def test_a_read_closed_by_the_client_midway_releases_its_file(daemon, work):
    (work / "f").write_bytes(random.Random(4).randbytes(4 * 1024 * 1024))
    pid = daemon.process.pid

    async def body():
        async with Session.connect(daemon) as s:
            idle_descriptors = await steady(lambda: descriptor_count(pid))
            stream = s.new_id("read")
            assert await s.call("readFile", path=protocol_path(work / "f"), byteStream=stream) == success({})
            await s.grant(stream, 40)
            for _ in range(40):
                assert (await s.next_item(stream))[0] == "data"
            await s.send({"type": "stream_closed", "streamId": stream, "error": None})
            assert await settled(lambda: descriptor_count(pid), idle_descriptors) == idle_descriptors
            # The connection goes on serving.
            assert (await s.read_file(work / "f"))[1] == (work / "f").read_bytes()

    run(body())


def test_read_of_empty_file_and_of_directory(daemon, work):
    (work / "empty").write_bytes(b"")

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.read_file(work / "empty") == (success({}), b"", [])
            result, _, items = await s.read_file(work)
            assert result == success({})
            assert items == [failure("Other", "Is a directory (os error 21)")]

            stream = s.new_id("read")
            attributes = await s.call("readFileWithAttributes", path=protocol_path(work), byteStream=stream)
            assert attributes["value"]["isDirectory"] is True
            items, end = await s.drain(stream)
            assert len(items) == 1 and end is None

    run(body())


def write_cases(work):
    old, new = b"old content", b"new content"
    link_target = work / "link-target"
    return [
        # name, prepare, mode, expected hash, chunks, completion, content afterwards
        ("correct hash", lambda f: f.write_bytes(old), "Existing", sha1_b64(old), [b"new ", b"content"],
         success(sha1_b64(new)), new),
        ("wrong hash", lambda f: f.write_bytes(old), "Create", sha1_b64(b"other"), [new],
         failure("FileHashMismatch", "File changed on disk", actualHash=sha1_b64(old)), old),
        ("hash of wrong length", lambda f: f.write_bytes(old), "Create", "AAAA", [new],
         failure("FileHashMismatch", "File changed on disk", actualHash=sha1_b64(old)), old),
        ("hash given, file missing", lambda f: None, "Create", sha1_b64(old), [new],
         failure("FileNotFound", "file not found"), None),
        ("New onto existing", lambda f: f.write_bytes(old), "New", None, [new],
         failure("FileAlreadyExists", "File exists (os error 17), File exists (os error 17)"), old),
        ("New with a hash", lambda f: f.write_bytes(old), "New", sha1_b64(old), [new],
         failure("FileAlreadyExists", "File exists (os error 17), File exists (os error 17)"), old),
        ("Existing, file missing", lambda f: None, "Existing", None, [new],
         failure("FileNotFound",
                 "No such file or directory (os error 2), No such file or directory (os error 2)"), None),
        ("New, file missing", lambda f: None, {"New": None}, None, [b"a", b"", b"b"], success(sha1_b64(b"ab")), b"ab"),
        ("empty content", lambda f: f.write_bytes(old), "Create", None, [], success(sha1_b64(b"")), b""),
        ("symbolic link", lambda f: (link_target.write_bytes(old), f.symlink_to("link-target")), "Existing",
         sha1_b64(old), [new], success(sha1_b64(new)), new),
    ]


@pytest.mark.parametrize("case", range(10))
def test_write_file_table(daemon, work, case):
    name, prepare, mode, expected_hash, chunks, completion, content = write_cases(work)[case]
    target = work / "target"
    prepare(target)

    async def body():
        async with Session.connect(daemon) as s:
            assert await s.write_file(target, chunks, mode, expected_hash) == completion, name

    run(body())
    if content is None:
        assert not target.exists(), name
    else:
        assert target.read_bytes() == content, name
    if name == "symbolic link":
        assert target.is_symlink() and (work / "link-target").read_bytes() == content


def test_write_file_refuses_a_bad_open_mode(daemon, work):
    async def body():
        async with Session.connect(daemon) as s:
            args = {"path": protocol_path(work / "f"), "byteStream": "b", "completion": "c"}
            assert await s.failure("writeFile", **args, openMode="new") == \
                "unknown variant `new`, expected one of `Create`, `Existing`, `New`"
            assert (await s.failure("writeFile", **args)).startswith("invalid type: null, expected ")
    run(body())
    assert not (work / "f").exists()


def test_write_stream_failing_midway_is_reported_not_committed_as_success(daemon, work):
    target = work / "f"

    async def body():
        async with Session.connect(daemon) as s:
            completion = await s.write_file(target, [b"partial"], error={"requestError": "client gave up"})
            failure_text = completion["closedWith"]["requestError"]
            assert failure_text.startswith(f"path: {target}"), failure_text
            assert "client gave up" in failure_text

    run(body())


def numbered_chunks(count, seed):
    """Chunks of varied sizes, each starting with its number: a chunk lost or moved shows."""
    rng = random.Random(seed)
    return [f"<{i}>".encode() + rng.randbytes(rng.randrange(0, 3000)) for i in range(count)]


def test_many_chunks_sent_as_fast_as_credit_allows_are_written_whole_and_in_order(daemon, work):
    # Far more than the daemon writes at once, with chunks larger than all of it together: one amid
    # the others, and one last, still being written when the stream's end arrives.
    chunks = numbered_chunks(1500, 11)
    chunks[700:700] = [random.Random(12).randbytes(3 * 1024 * 1024)]
    chunks.append(random.Random(13).randbytes(8 * 1024 * 1024))
    content = b"".join(chunks)
    target = work / "many"
    target.write_bytes(b"old")

    async def body():
        async with Session.connect(daemon) as s:
            return await s.write_file(target, chunks, "Existing")

    assert run(body()) == success(sha1_b64(content))
    assert target.read_bytes() == content


# Files of the daemon may not grow past this; a write beyond it fails with EFBIG.
FILE_SIZE_LIMIT = 1024 * 1024


@pytest.fixture
def limited_daemon(tmp_path):
    """A daemon whose files may not grow past FILE_SIZE_LIMIT (the signal that would kill it ignored)."""
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    wrapper = ("/bin/sh", "-c", 'trap "" XFSZ; exec prlimit --fsize=$0 -- "$@"', str(FILE_SIZE_LIMIT))
    started = Daemon(os.environ["VENDREL_BIN"], tmpdir, wrapper=wrapper)
    yield started
    status, output = started.stop()
    assert status == 0, output


def test_a_write_failing_midway_reports_the_error_and_leaves_the_target_as_it_was(limited_daemon, work):
    target = work / "target"
    target.write_bytes(b"old content")
    chunks = [bytes([i]) * 65536 for i in range(3 * FILE_SIZE_LIMIT // 65536)]

    async def body():
        async with Session.connect(limited_daemon) as s:
            stream, completion = s.new_id("bytes"), s.new_id("done")
            assert await s.call("writeFile", path=protocol_path(target), byteStream=stream, openMode="Create",
                                completion=completion) == {}
            # The daemon stops taking the stream once a write fails: what is left unsent stays so.
            pushing = asyncio.create_task(s.push(stream, chunks))
            outcome = await s.completion(completion)
            pushing.cancel()
            assert target.read_bytes() == b"old content"
            # The daemon goes on serving, and nothing of the failed write holds the file.
            rewritten = await s.write_file(target, [b"new"], "Existing")
            return outcome, rewritten

    outcome, rewritten = run(body())
    assert outcome == failure("Other", f"File too large (os error 27), path: {target}"), outcome
    assert rewritten == success(sha1_b64(b"new"))
    assert sorted(os.listdir(work)) == ["target"]
    assert target.read_bytes() == b"new"


def test_second_writer_waits_for_the_first_writers_lock(daemon, work):
    target = work / "shared"
    target.write_bytes(b"")

    async def body():
        async with Session.connect(daemon) as s:
            first_stream, first_done = s.new_id("bytes"), s.new_id("done")
            second_stream, second_done = s.new_id("bytes"), s.new_id("done")
            mode = {"path": protocol_path(target), "openMode": "Existing"}
            await s.call("writeFile", **mode, byteStream=first_stream, completion=first_done)
            await s.take_credit(first_stream)
            await s.send({"type": "stream_data", "streamId": first_stream, "data": "Zmlyc3Qt"})  # "first-"
            await written_somewhere(work, b"first-")  # under the lock

            await s.call("writeFile", **mode, byteStream=second_stream, completion=second_done)
            await s.push(second_stream, [b"second writer"])
            second = asyncio.create_task(s.completion(second_done))
            await asyncio.sleep(QUIET_WINDOW_S)
            assert not second.done()

            await s.push(first_stream, [b"rest"])
            assert await s.completion(first_done) == success(sha1_b64(b"first-rest"))
            assert await second == success(sha1_b64(b"second writer"))

    run(body())
    assert target.read_bytes() == b"second writer"


def test_create_file(daemon, work):
    async def body():
        async with Session.connect(daemon) as s:
            async def create(path, chunks=None):
                done = s.new_id("done")
                args = {"path": protocol_path(path), "completion": done}
                if chunks is not None:
                    args["byteStream"] = stream = s.new_id("bytes")
                assert await s.call("createFile", **args) == {}
                if chunks is not None:
                    await s.push(stream, chunks)
                return await s.completion(done)

            assert await create(work / "empty") == success({})
            assert (work / "empty").read_bytes() == b""
            assert await create(work / "full", [b"a", b"bc"]) == success({})
            assert (work / "full").read_bytes() == b"abc"
            assert await create(work / "full", [b"x"]) == failure(
                "FileAlreadyExists", f"File exists (os error 17), path: {work}/full")
            assert (work / "full").read_bytes() == b"abc"
            (work / "dangling").symlink_to(work / "nowhere")
            assert (await create(work / "dangling"))["error"]["type"] == "FileAlreadyExists"
            assert not (work / "nowhere").exists()
            assert await create(work / "missing" / "f") == failure(
                "FileNotFound", f"No such file or directory (os error 2), path: {work}/missing/f")

    run(body())

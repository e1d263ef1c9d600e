"""File watching through quenlo.api.WatchApi: events stream to the client until it closes them.

Absence is never proved by waiting: a sentinel file is created last, and whatever did not arrive
before its event never will.
"""

import os
import resource
import shutil
import subprocess

import pytest

from bounds import START_UP_BOUND_S
from fs_client import Session, local_path, protocol_path, run
from vendrel_daemon import BINARY, free_port

pytest_plugins = ["fs_client"]

WATCH = "quenlo.api.WatchApi"


def dirty(path):
    return ("Dirty", str(path))


def deleted(path):
    return ("Deleted", str(path))


class Watch:
    """The event stream of one watch call, with every event it has delivered so far."""

    def __init__(self, session, stream):
        self.session = session
        self.stream = stream
        self.seen = []

    @classmethod
    async def start(cls, session, path, method="watch"):
        stream = session.new_id("events")
        result = await session.call(method, service=WATCH, path=protocol_path(path), stream=stream)
        assert result == {}
        await session.grant(stream, 100000)
        return cls(session, stream)

    async def next(self):
        kind, value = await self.session.next_item(self.stream)
        assert kind == "data", value
        self.seen.append(value)
        return (value["type"], local_path(value["path"]))

    async def until(self, wanted):
        while await self.next() != wanted:
            pass
        return self.seen[-1]

    async def until_sentinel(self, directory):
        """Creates a sentinel file in `directory` and returns every event up to its own."""
        sentinel = directory / f"sentinel-{self.stream}"
        sentinel.write_text("")
        await self.until(dirty(sentinel))
        return self.paths()

    def paths(self):
        return [local_path(event["path"]) for event in self.seen]

    async def close(self):
        await self.session.send({"type": "stream_closed", "streamId": self.stream, "error": None})


def test_flat_and_recursive_watch_of_a_directory(daemon, work):
    logs = ["quenlo.json.log", "quenlo12.json.log.gz", "old-quenlo7xjsonxlogxgz-copy"]

    async def body():
        async with Session.connect(daemon) as s:
            flat = await Watch.start(s, work)
            recursive = await Watch.start(s, work, "watchRecursively")
            both = (flat, recursive)

            (work / "a.txt").write_text("one")
            for w in both:
                assert await w.until(dirty(work / "a.txt")) == {
                    "type": "Dirty", "path": protocol_path(work / "a.txt")}
            with open(work / "a.txt", "a") as appended:
                appended.write("two")
            for w in both:
                await w.until(dirty(work / "a.txt"))

            (work / "sub").mkdir()
            for w in both:
                assert (await w.until(dirty(work / "sub")))["isDirectory"] is True
            (work / "sub" / "nested.txt").write_text("deep")
            await recursive.until(dirty(work / "sub" / "nested.txt"))

            os.rename(work / "a.txt", work / "b.txt")
            for w in both:
                await w.until(dirty(work / "b.txt"))
                assert deleted(work / "a.txt") in [(e["type"], local_path(e["path"])) for e in w.seen]
            (work / "b.txt").unlink()
            for w in both:
                await w.until(deleted(work / "b.txt"))

            for name in logs + ["quenlo.json.log.gz"]:
                (work / name).write_text("record")
            for w in both:
                paths = await w.until_sentinel(work)
                assert str(work / "quenlo.json.log.gz") in paths
                assert not {str(work / name) for name in logs} & set(paths)
            assert str(work / "sub" / "nested.txt") not in flat.paths()

    run(body())


def test_watching_a_path_that_does_not_exist_yet(daemon, work):
    target = work / "x" / "y" / "file.txt"

    async def body():
        async with Session.connect(daemon) as s:
            watch = await Watch.start(s, target)
            target.parent.mkdir(parents=True)
            target.write_text("first")
            assert await watch.next() == dirty(target)
            with open(target, "a") as appended:
                appended.write("more")
            await watch.until(dirty(target))

    run(body())


def test_a_closed_stream_ends_only_its_own_subscription(daemon, work):
    async def body():
        async with Session.connect(daemon) as first, Session.connect(daemon) as second:
            closing = await Watch.start(first, work)
            staying = await Watch.start(second, work)
            (work / "one").write_text("")
            for w in (closing, staying):
                await w.until(dirty(work / "one"))

            await closing.close()
            # A second stream on the closing connection tells when that connection has seen all.
            witness = await Watch.start(first, work)
            (work / "two").write_text("")
            await staying.until(dirty(work / "two"))
            await staying.until_sentinel(work)
            await witness.until_sentinel(work)
            assert first.streams[closing.stream].items.empty()

    run(body())


def test_deleted_and_recreated_directory_can_be_watched_again(daemon, work):
    directory = work / "dir"
    directory.mkdir()

    async def body():
        async with Session.connect(daemon) as s:
            before = await Watch.start(s, directory)
            shutil.rmtree(directory)
            await before.until(deleted(directory))
            directory.mkdir()
            after = await Watch.start(s, directory)
            (directory / "file").write_text("")
            await after.until(dirty(directory / "file"))

    run(body())


def test_symbolic_link_to_a_directory_reports_canonical_paths(daemon, work):
    (work / "real").mkdir()
    (work / "link").symlink_to(work / "real")

    async def body():
        async with Session.connect(daemon) as s:
            watch = await Watch.start(s, work / "link")
            (work / "link" / "file").write_text("")
            await watch.until(dirty(work / "real" / "file"))

    run(body())


@pytest.mark.parametrize("method, args, expected", [
    ("Watch", {"path": protocol_path("/tmp"), "stream": "s"}, "Service quenlo.api.WatchApi has not method Watch"),
    ("watch_recursively", {"path": protocol_path("/tmp"), "stream": "s"},
     "Service quenlo.api.WatchApi has not method watch_recursively"),
    ("watch", {"stream": "s"}, "invalid type: null, expected struct ProtocolPath"),
    ("watch", {"path": protocol_path("/tmp")}, "invalid type: null, expected a string"),
])
def test_bad_calls_fail(daemon, method, args, expected):
    async def body():
        async with Session.connect(daemon) as s:
            assert await s.failure(method, service=WATCH, **args) == expected

    run(body())


@pytest.mark.skipif(bool(os.environ.get("VENDREL_SANITIZE")),
                    reason="the sanitizers' runtime opens descriptors of its own (its memory probes use pipes)")
def test_a_watcher_that_cannot_be_created_stops_the_start_up():
    """With too few descriptors allowed, some limit is the one at which the watcher's turn comes."""
    def limited(descriptors):
        return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    for descriptors in range(4, 64):
        # Standard input stays open: its end would ask for a stop that races the failure.
        stdin, keep_open = os.pipe()
        try:
            daemon = subprocess.Popen([BINARY, "--port", str(free_port()), "--instance", "limited"],
                                      stdin=stdin, stdout=subprocess.PIPE, text=True,
                                      preexec_fn=limited(descriptors))
            os.close(stdin)
            try:
                output, _ = daemon.communicate(timeout=START_UP_BOUND_S)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
                pytest.fail(f"started with {descriptors} descriptors before the watcher failed")
        finally:
            os.close(keep_open)
        if "Failed to create watcher" in output:
            assert daemon.returncode == 101, output
            assert "Too many open files (os error 24)" in output
            return
        assert daemon.returncode != 0, f"started with {descriptors} descriptors before the watcher failed"
    pytest.fail("the watcher was never the one to fail")


def remove_and_create(directory):
    shutil.rmtree(directory)
    directory.mkdir()


def replace_by_rename(directory):
    """The name never goes missing: an empty directory renamed over it takes its place at once."""
    successor = directory.with_name(directory.name + "-successor")
    successor.mkdir()
    os.rename(successor, directory)


def remove_and_create_repeatedly(directory):
    """A wait that has just found the directory may try to watch it while the name is missing."""
    for _ in range(200):
        directory.rmdir()
        directory.mkdir()


ANCESTOR_REPLACEMENTS = {"removed and created": remove_and_create, "replaced by a rename": replace_by_rename,
                         "removed and created repeatedly": remove_and_create_repeatedly}


@pytest.mark.parametrize("replace", ANCESTOR_REPLACEMENTS.values(), ids=ANCESTOR_REPLACEMENTS.keys())
def test_a_missing_path_is_found_after_its_ancestor_is_replaced(daemon, work, replace):
    """The directory under the ancestor's name is another directory (perhaps with the same inode
    number): the wait for the missing path must watch it anew. A witness watch of the work
    directory tells when the daemon has seen the replacement, before the missing path is made."""
    ancestor = work / "mm"
    target = ancestor / "a"

    async def body():
        async with Session.connect(daemon) as s:
            witness = await Watch.start(s, work)
            for round in range(10):
                ancestor.mkdir()
                watch = await Watch.start(s, target)
                replace(ancestor)
                (work / f"seen-{round}").write_text("")
                await witness.until(dirty(work / f"seen-{round}"))
                target.mkdir()
                assert await watch.next() == dirty(target)
                await watch.close()
                shutil.rmtree(ancestor)

    run(body())

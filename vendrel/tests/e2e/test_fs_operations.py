"""File and directory operations, host facts and temporary directories."""

import json
import os
import pwd
import re
import shutil
import socket
import stat
import tempfile

import pytest

from fs_client import INSTANCE, Daemon, Session, failure, local_path, protocol_path, run, sha1_b64, success

pytest_plugins = ["fs_client"]

ENOENT = "No such file or directory (os error 2)"


def call(daemon, method, **args):
    async def body():
        async with Session.connect(daemon) as s:
            return await s.call(method, **args)
    return run(body())


def raw_result(raw_payload):
    """The text of "result" exactly as the daemon wrote it."""
    start = raw_payload.index('"result":') + len('"result":')
    return raw_payload[start:-1]


def sorted_compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def test_missing_path_across_methods(daemon, work):
    missing, other = work / "missing", work / "other"
    p, o = protocol_path(missing), protocol_path(other)
    cases = [
        ("delete", {"path": p}, success({})),
        ("fileHash", {"path": p}, failure("FileNotFound", f"{ENOENT}, path: {missing}")),
        ("copyFile", {"source": p, "target": o, "openMode": "Create"},
         failure("FileNotFound", f"{ENOENT}, copy from {missing} to {other}, open_mode: Create")),
        ("sameFile", {"source": p, "target": o},
         failure("FileNotFound", f"{ENOENT}, source: {missing}, target: {other}")),
        ("moveFile", {"source": p, "target": o, "openMode": "Create"},
         failure("FileNotFound", f"{ENOENT}, source: {missing}, target: {other}, open_mode: Create")),
        ("readSymlink", {"path": p}, failure("FileNotFound", f"{ENOENT}, path: {missing}")),
        ("detectCharset", {"path": p}, failure("FileNotFound", f"{ENOENT}, {ENOENT}")),
        ("copyDirectory", {"source": p, "target": o}, failure("FileNotFound", ENOENT)),
        ("setExecutable", {"path": p, "executable": True}, failure("FileNotFound", f"{ENOENT}, path: {missing}")),
        ("listDirectory", {"path": p, "withAttrs": True}, failure("FileNotFound", f"{ENOENT}, path: {missing}")),
        ("fileAttributes", {"path": p}, failure("FileNotFound", f"{ENOENT}, path: {missing}")),
        ("createDirectoryAll", {"path": protocol_path(work / "file" / "sub")},
         failure("Other", f"Not a directory (os error 20), path: {work}/file/sub")),
    ]
    (work / "file").write_bytes(b"")

    async def body():
        async with Session.connect(daemon) as s:
            for method, args, expected in cases:
                assert await s.call(method, **args) == expected, method
            for method in ("readFile", "readFileWithAttributes"):
                stream = s.new_id("read")
                assert await s.call(method, path=p, byteStream=stream) == \
                    failure("FileNotFound", f"{ENOENT}, path: {missing}"), method
                assert await s.drain(stream) == ([], None)

    run(body())
    assert not other.exists()


def test_dispatch_failures(daemon, work):
    async def body():
        async with Session.connect(daemon) as s:
            assert await s.failure("FileHash", path=protocol_path(work)) == \
                "Service quenlo.api.FsApi has not method FileHash"
            assert await s.failure("fileHash") == "invalid type: null, expected struct ProtocolPath"
            assert await s.failure("readFile", path=protocol_path(work)) == \
                "invalid type: null, expected a string"
            assert await s.failure("fileHash", path={"root": {"type": "/"}, "components": ["a\u0000b"]}) == \
                'invalid value: string "a\\u0000b", expected a path component without NUL characters'

    run(body())


@pytest.fixture
def listing_fixture(work):
    (work / ".hidden").write_bytes(b"h")
    (work / "readonly").write_bytes(b"12345")
    (work / "readonly").chmod(0o444)
    (work / "dir").mkdir()
    (work / "link").symlink_to("dir")
    os.mkfifo(work / "fifo")
    return work


def expected_attributes(path, **flags):
    status = os.lstat(path)
    attributes = {"caseSensitivity": True, "length": status.st_size,
                  "lastModified": status.st_mtime_ns // 1_000_000}
    return attributes | {key: True for key, value in flags.items() if value}


def test_list_directory_and_attributes(daemon, listing_fixture):
    work = listing_fixture
    expected = {
        ".hidden": expected_attributes(work / ".hidden", isHidden=True),
        "readonly": expected_attributes(work / "readonly", isReadonly=True),
        "dir": expected_attributes(work / "dir", isDirectory=True),
        "link": expected_attributes(work / "link", isSymlink=True),
        "fifo": expected_attributes(work / "fifo", isSpecial=True),
    }

    async def body():
        async with Session.connect(daemon) as s:
            message, raw = await s.call_raw("listDirectory", {"path": protocol_path(work), "withAttrs": True})
            result = message["result"]
            assert raw_result(raw) == sorted_compact(result)
            entries = {entry["name"]: entry for entry in result["value"]}
            assert entries == {
                name: {"name": name, "attributes": attributes} | ({"isDirectory": True} if name == "dir" else {})
                for name, attributes in expected.items()}

            plain = await s.call("listDirectory", path=protocol_path(work), withAttrs=False)
            assert sorted(plain["value"], key=lambda e: e["name"]) == [
                {"name": ".hidden"}, {"name": "dir", "isDirectory": True}, {"name": "fifo"},
                {"name": "link"}, {"name": "readonly"}]

            for name, attributes in expected.items():
                message, raw = await s.call_raw("fileAttributes", {"path": protocol_path(work / name)})
                assert message["result"] == success(attributes), name
                assert raw_result(raw) == sorted_compact(message["result"])
            assert await s.call("listDirectory", path=protocol_path(work / "readonly"), withAttrs=False) == \
                failure("Other", f"Not a directory (os error 20), path: {work}/readonly")

    run(body())


@pytest.fixture
def other_file_system(work):
    """A folder on another file system than `work`: /dev/shm, where it is one."""
    if not os.path.isdir("/dev/shm") or os.stat("/dev/shm").st_dev == os.stat(work).st_dev:
        pytest.skip("/dev/shm is not a file system of its own here")
    directory = tempfile.mkdtemp(dir="/dev/shm", prefix="fs-e2e-")
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


def test_copy_move_and_delete(daemon, work):
    def path(name):
        return work / name

    def args(source, target, mode=None):
        a = {"source": protocol_path(source), "target": protocol_path(target)}
        return a | ({"openMode": mode} if mode else {})

    path("src").write_bytes(b"source")
    path("src").chmod(0o640)
    path("existing").write_bytes(b"existing")
    os.link(path("src"), path("hard"))
    path("soft").symlink_to("src")
    path("tree").mkdir()
    (path("tree") / "kept").write_bytes(b"k")
    path("dirlink").symlink_to("tree")
    path("dangling").symlink_to("nowhere")
    copy_ctx = lambda s, t, m: f"copy from {path(s)} to {path(t)}, open_mode: {m}"
    move_ctx = lambda s, t, m: f"source: {path(s)}, target: {path(t)}, open_mode: {m}"
    same = "source and target are the same file"

    cases = [
        ("copyFile", args(path("src"), path("new"), "New"), success({})),
        ("copyFile", args(path("src"), path("existing"), "New"),
         failure("FileAlreadyExists", "entity already exists, " + copy_ctx("src", "existing", "New"))),
        ("copyFile", args(path("src"), path("absent"), "Existing"),
         failure("FileNotFound", "entity not found, " + copy_ctx("src", "absent", "Existing"))),
        ("copyFile", args(path("src"), path("src"), "Create"), failure("Other", f"{same}, " + copy_ctx("src", "src", "Create"))),
        ("copyFile", args(path("src"), path("hard"), "Existing"), failure("Other", f"{same}, " + copy_ctx("src", "hard", "Existing"))),
        ("copyFile", args(path("src"), path("soft"), "Create"), failure("Other", f"{same}, " + copy_ctx("src", "soft", "Create"))),
        ("sameFile", args(path("src"), path("soft")), success(True)),
        ("sameFile", args(path("src"), path("existing")), success(False)),
        ("moveFile", args(path("hard"), path("src"), "New"), success({})),
        ("moveFile", args(path("new"), path("existing"), "New"),
         failure("FileAlreadyExists", "entity already exists, " + move_ctx("new", "existing", "New"))),
        ("moveFile", args(path("new"), path("absent"), "Existing"),
         failure("FileNotFound", "entity not found, " + move_ctx("new", "absent", "Existing"))),
        ("moveFile", args(path("new"), path("moved"), "Create"), success({})),
        ("delete", {"path": protocol_path(path("dirlink"))}, success({})),
        ("delete", {"path": protocol_path(path("dangling"))}, success({})),
        ("delete", {"path": protocol_path(path("existing"))}, success({})),
    ]

    async def body():
        async with Session.connect(daemon) as s:
            for method, a, expected in cases:
                assert await s.call(method, **a) == expected, (method, a)

    run(body())
    assert path("new").exists() is False and path("moved").read_bytes() == b"source"
    assert stat.S_IMODE(path("moved").stat().st_mode) == 0o640
    assert path("src").read_bytes() == b"source" and path("hard").exists()
    assert not os.path.lexists(path("dirlink")) and (path("tree") / "kept").exists()
    assert not os.path.lexists(path("dangling"))
    assert not path("existing").exists()

    assert call(daemon, "delete", path=protocol_path(path("tree"))) == success({})
    assert not path("tree").exists()


def test_a_move_to_another_file_system_fails_and_keeps_the_source(daemon, work, other_file_system):
    source, target = work / "moved", f"{other_file_system}/moved"
    source.write_bytes(b"source")
    moved = call(daemon, "moveFile", source=protocol_path(source), target=protocol_path(target), openMode="Create")
    assert moved == failure("Other", f"Invalid cross-device link (os error 18), source: {source}, "
                                     f"target: {target}, open_mode: Create")
    assert source.read_bytes() == b"source"
    assert not os.path.exists(target)


def snapshot(root):
    """Every entry below root: relative path -> (kind, mode, content)."""
    entries = {}
    for directory, dirs, files in os.walk(root, followlinks=True):
        for name in dirs + files:
            full = os.path.join(directory, name)
            mode = os.stat(full).st_mode
            content = None if stat.S_ISDIR(mode) else open(full, "rb").read()
            entries[os.path.relpath(full, root)] = (stat.S_ISDIR(mode), stat.S_IMODE(mode), content)
    return entries


def test_copy_directory_copies_the_tree(daemon, work):
    source = work / "source"
    (source / "a" / "b").mkdir(parents=True)
    (source / "top.txt").write_bytes(b"top")
    (source / "a" / "script").write_bytes(b"#!/bin/sh\n")
    (source / "a" / "script").chmod(0o755)
    (source / "a" / "b" / "deep").write_bytes(b"deep" * 5000)
    (source / "a" / "b").chmod(0o750)
    (source / "to-file").symlink_to("top.txt")

    assert call(daemon, "copyDirectory", source=protocol_path(source), target=protocol_path(work / "copy")) == \
        success({})
    copied = snapshot(work / "copy")
    assert copied == snapshot(source)
    assert not (work / "copy" / "to-file").is_symlink()
    assert call(daemon, "copyDirectory", source=protocol_path(source), target=protocol_path(work / "copy")) == \
        failure("FileAlreadyExists", "File exists (os error 17)")


def test_create_directory_all(daemon, work):
    (work / "file").write_bytes(b"")
    assert call(daemon, "createDirectoryAll", path=protocol_path(work / "x" / "y")) == success({})
    assert (work / "x" / "y").is_dir()
    assert call(daemon, "createDirectoryAll", path=protocol_path(work / "x")) == success({})
    assert call(daemon, "createDirectoryAll", path=protocol_path(work / "file")) == \
        failure("FileAlreadyExists", f"File exists (os error 17), path: {work}/file")


def test_read_symlink(daemon, work):
    (work / "rel").symlink_to("../x")
    (work / "abs").symlink_to("/etc/hosts")
    (work / "plain").write_bytes(b"")
    assert call(daemon, "readSymlink", path=protocol_path(work / "rel")) == \
        success(protocol_path(f"{work}/../x"))
    assert call(daemon, "readSymlink", path=protocol_path(work / "abs")) == success(protocol_path("/etc/hosts"))
    assert call(daemon, "readSymlink", path=protocol_path(work / "plain")) == \
        failure("Other", f"Invalid argument (os error 22), path: {work}/plain")


def test_set_executable(daemon, work):
    for before, executable, after in [(0o644, True, 0o755), (0o4755, False, 0o644), (0o600, True, 0o711)]:
        target = work / "f"
        target.write_bytes(b"")
        target.chmod(before)
        assert call(daemon, "setExecutable", path=protocol_path(target), executable=executable) == success({})
        assert stat.S_IMODE(target.stat().st_mode) == after, oct(before)


def test_detect_charset(daemon, work):
    cases = [
        (b"", {"type": "Charset", "name": "UTF-8"}),
        (b"plain ascii\ttext\r\n", {"type": "Charset", "name": "UTF-8"}),
        ("z\u00e9bre".encode(), {"type": "Charset", "name": "UTF-8"}),
        (b"\xff\xfeA\x00", {"type": "Charset", "name": "UTF-16LE"}),
        (b"\x00\x00\xfe\xff", {"type": "Charset", "name": "UTF-32BE"}),
        (b"text\x00more", {"type": "Binary"}),
    ]
    for index, (content, expected) in enumerate(cases):
        (work / str(index)).write_bytes(content)
        assert call(daemon, "detectCharset", path=protocol_path(work / str(index))) == success(expected), content


def test_greeting_and_file_hash(daemon, work):
    assert call(daemon, "getGreeting") == {"qrdId": INSTANCE, "hostName": socket.gethostname(),
                                           "caseSensitivity": True, "os": "linux", "roots": [{"type": "/"}]}
    (work / "empty").write_bytes(b"")
    assert call(daemon, "fileHash", path=protocol_path(work / "empty")) == success(sha1_b64(b""))


def test_user_home(tmp_path):
    cases = [
        ({"HOME": "/srv/some home"}, protocol_path("/srv/some home")),
        ({"HOME": ""}, protocol_path(pwd.getpwuid(os.getuid()).pw_dir)),
        ({"HOME": "relative/home"}, "Protocol paths must be absolute: relative/home"),
    ]
    for env, expected in cases:
        daemon = Daemon(os.environ["VENDREL_BIN"], tmp_path, env=env)
        try:
            async def body():
                async with Session.connect(daemon) as s:
                    if isinstance(expected, str):
                        return await s.failure("userHome")
                    return await s.call("userHome")
            assert run(body()) == expected, env
        finally:
            assert daemon.stop()[0] == 0


def test_temporary_directories_are_private_and_gone_after_shutdown(tmp_path):
    tmpdir = tmp_path / "daemon-tmp"
    tmpdir.mkdir()
    daemon = Daemon(os.environ["VENDREL_BIN"], tmpdir)

    async def body():
        async with Session.connect(daemon) as s:
            created = [local_path(await s.call("createTempDir")) for _ in range(2)]
            for directory in created:
                assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
            return created

    try:
        created = run(body())
    finally:
        status, output = daemon.stop()
    assert status == 0, output
    assert created[0] != created[1]
    for directory in created:
        assert re.fullmatch(re.escape(str(tmpdir)) + r"/quenlo-[a-z2-7]{20}", directory), directory
        assert not os.path.exists(directory)


@pytest.fixture
def delete_fixture(work):
    (work / "tree" / "sub").mkdir(parents=True)
    (work / "tree" / "sub" / "file").write_bytes(b"kept")
    (work / "dirlink").symlink_to("tree")
    (work / "dangling").symlink_to("nowhere")
    (work / "loop-a").symlink_to("loop-b")
    (work / "loop-b").symlink_to("loop-a")
    return work


DELETE_CASES = {
    # components below the work directory, answer, entries gone afterwards
    "missing path": (["missing"], success({}), []),
    "dangling link": (["dangling"], success({}), ["dangling"]),
    "link loop": (["loop-a"], success({}), ["loop-a"]),
    "link to a directory": (["dirlink"], success({}), ["dirlink"]),
    "link to a directory, trailing slash": (["dirlink", ""], success({}), ["dirlink"]),
    "link to a directory, trailing dot": (["dirlink", "."], success({}), ["dirlink"]),
    "directory through a dot": (["tree", ".", "sub", ""], success({}), ["tree/sub"]),
    "parent component at the end": (
        ["tree", "sub", ".."],
        failure("Other", 'a path ending in ".." names no entry of its own to delete, path: {work}/tree/sub/..'),
        []),
}


@pytest.mark.parametrize("case", DELETE_CASES.values(), ids=DELETE_CASES.keys())
def test_delete_removes_what_the_path_names(daemon, delete_fixture, case):
    work = delete_fixture
    components, expected, gone = case
    before = {str(p.relative_to(work)) for p in work.rglob("*")}
    path = protocol_path(work)
    path["components"] += components
    if expected["type"] == "failure":
        expected = failure(expected["error"]["type"], expected["error"]["message"].format(work=work))
    assert call(daemon, "delete", path=path) == expected
    after = {str(p.relative_to(work)) for p in work.rglob("*")}
    assert before - after == {name for name in before if any(name == g or name.startswith(g + "/") for g in gone)}


HIDDEN_DIRECTORY_PATHS = {"plain": [".hdir"], "trailing slash": [".hdir", ""], "trailing dot": [".hdir", "."]}


@pytest.mark.parametrize("components", HIDDEN_DIRECTORY_PATHS.values(), ids=HIDDEN_DIRECTORY_PATHS.keys())
def test_a_hidden_directory_is_hidden_however_its_path_ends(daemon, work, components):
    (work / ".hdir").mkdir()
    path = protocol_path(work)
    path["components"] += components

    async def body():
        async with Session.connect(daemon) as s:
            attributes = await s.call("fileAttributes", path=path)
            stream = s.new_id("read")
            opened = await s.call("readFileWithAttributes", path=path, byteStream=stream)
            await s.drain(stream)
            return attributes, opened

    for answer in run(body()):
        assert answer["value"]["isHidden"] is True and answer["value"]["isDirectory"] is True, answer

"""Permission errors, seen by a daemon running as an unprivileged user."""

import os
import shutil
import stat
import tempfile

import pytest

from fs_client import (UNPRIVILEGED, Daemon, Session, failure, protocol_path, reachable_by_every_user_temp_dir,
                       run, sha1_b64, success)

EACCES = "Permission denied (os error 13)"


@pytest.fixture
def shared():
    """A directory tree the unprivileged daemon can reach (pytest's own is private)."""
    if os.geteuid() != 0:
        pytest.skip("running the daemon as another user needs root")
    root = tempfile.mkdtemp(prefix="fs-e2e-perm-", dir=reachable_by_every_user_temp_dir())
    os.chmod(root, 0o755)
    daemon_tmp = os.path.join(root, "daemon-tmp")
    os.mkdir(daemon_tmp)
    os.chmod(daemon_tmp, 0o777)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def daemon(shared):
    # The test's own working folder lies in the private clone.
    daemon = Daemon(os.environ["VENDREL_BIN"], os.path.join(shared, "daemon-tmp"), wrapper=UNPRIVILEGED, cwd=shared)
    yield daemon
    status, output = daemon.stop()
    assert status == 0, output


def make_file(path, content, mode=0o644):
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)
    return path


def test_permission_errors(daemon, shared):
    secret = make_file(os.path.join(shared, "secret"), b"root only", 0o600)
    locked = os.path.join(shared, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o700)
    unreachable = make_file(os.path.join(locked, "inner"), b"out of reach")
    visible = make_file(os.path.join(shared, "visible"), b"readable")

    async def body():
        async with Session.connect(daemon) as s:
            p = protocol_path
            cases = [
                ("fileHash", {"path": p(secret)}, failure("PermissionDenied", f"{EACCES}, path: {secret}")),
                ("setExecutable", {"path": p(secret), "executable": True},
                 failure("PermissionDenied", f"{EACCES}, path: {secret}")),
                ("listDirectory", {"path": p(locked), "withAttrs": False},
                 failure("PermissionDenied", f"{EACCES}, path: {locked}")),
                ("createDirectoryAll", {"path": p(os.path.join(shared, "new-dir"))},
                 failure("PermissionDenied", f"{EACCES}, path: {shared}/new-dir")),
                ("delete", {"path": p(visible)}, failure("PermissionDenied", f"{EACCES}, path: {visible}")),
                ("delete", {"path": p(unreachable)}, failure("PermissionDenied", f"{EACCES}, path: {unreachable}")),
                ("detectCharset", {"path": p(secret)}, failure("PermissionDenied", f"{EACCES}, {EACCES}")),
                ("copyFile", {"source": p(visible), "target": p(os.path.join(shared, "copy")), "openMode": "New"},
                 failure("PermissionDenied",
                         f"{EACCES}, copy from {visible} to {shared}/copy, open_mode: New")),
            ]
            for method, args, expected in cases:
                assert await s.call(method, **args) == expected, method

            stream = s.new_id("read")
            assert await s.call("readFile", path=p(secret), byteStream=stream) == \
                failure("PermissionDenied", f"{EACCES}, path: {secret}")
            assert await s.drain(stream) == ([], None)
            assert await s.write_file(os.path.join(shared, "new-file"), [b"x"]) == \
                failure("PermissionDenied", f"{EACCES}, {EACCES}")
            assert await s.write_file(visible, [b"x"], "Existing") == \
                failure("PermissionDenied", f"{EACCES}, {EACCES}")

    run(body())
    assert open(visible, "rb").read() == b"readable"
    assert open(unreachable, "rb").read() == b"out of reach"
    assert stat.S_IMODE(os.stat(secret).st_mode) == 0o600
    assert not os.path.exists(os.path.join(shared, "new-dir"))


def test_a_writable_file_in_a_directory_the_daemon_cannot_write_is_written_in_place(daemon, shared):
    target = make_file(os.path.join(shared, "writable"), b"old", 0o666)

    async def body():
        async with Session.connect(daemon) as s:
            return await s.write_file(target, [b"new ", b"content"], "Existing", sha1_b64(b"old"))

    assert run(body()) == success(sha1_b64(b"new content"))
    assert open(target, "rb").read() == b"new content"
    assert os.stat(target).st_uid == 0
